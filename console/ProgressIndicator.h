#pragma once
// The row of dots that shows a long loop is alive: one step every 1024 ticks,
// growing to 16 dots, shrinking to none, and so on.

#include <cstdint>

namespace dg {

class Console;

class ProgressIndicator {
 public:
  static constexpr int ticksPerStep = 1024;
  static constexpr int maxDots = 16;

  explicit ProgressIndicator(Console& console) : console_(console) {}

  void tick();
  void finish();
  // The same as `ticks` calls of tick(). On the screen only the net change of
  // the dots is drawn; the stream gets every step.
  void advance(std::uint64_t ticks);
  // Ticks until the next step is due (1 to 1024).
  int ticksToNextStep() const { return ticksPerStep - tickCount_; }
  int dotsShown() const { return dotsShown_; }

 private:
  // Moves the counters one step on; returns true for a dot, false for an erase.
  bool countStep();

  Console& console_;
  int tickCount_ = 0;
  int stepCount_ = 0;
  bool shrinking_ = false;  // the row loses a dot at each step
  int dotsShown_ = 0;
};

}  // namespace dg
