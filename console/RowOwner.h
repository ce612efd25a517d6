#pragma once
// The row being written belongs to one drawing at a time: the console's own
// (its items) or a drawing of its own (the line view). After a continue or a
// size change the safe point sets the screen up again and hands its owner
// what happened; the owner draws the row again, in one place.

#include <string>

namespace dg {

struct Recovery {
  enum class Kind { continued, resized };
  Kind kind;
  // A stop took the console's row off the screen before the continue.
  bool rowTakenOff;
  // The cursor's column on the row before the events.
  int column;
  // Where the terminal answered that its cursor stands, after the set-up
  // (the screen model's cursor).
  int answerRow;
  int answerColumn;
  // Keys read together with the answers to questions the owner asks.
  std::string& typedAhead;
};

class RowOwner {
 public:
  virtual void drawAgain(const Recovery& recovery) = 0;

 protected:
  ~RowOwner() = default;
};

}  // namespace dg
