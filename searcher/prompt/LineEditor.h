#pragma once

#include <cstddef>
#include <string>

#include "terminal/KeyDecoder.h"

namespace dg {

// The line being typed at the query prompt: its text, the cursor and the insert mode. It only
// models the line; the caller shows it and sounds the beep.
class LineEditor {
 public:
  static constexpr std::size_t maxLength = 255;

  enum class Action {
    none,            // nothing changed (a move at the edge of the line, say)
    redraw,          // text, cursor or insert mode changed: show the line again
    beep,            // key refused, line unchanged
    done,            // Enter: the line is complete
    breakRequested,  // Ctrl+C or Ctrl+Break
  };

  Action apply(Key key);

  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  // 0 .. text().size(): the index of the character the cursor stands on.
  [[nodiscard]] std::size_t cursor() const noexcept { return cursor_; }
  // Off at the start of every line: a typed character overwrites the one at the cursor.
  [[nodiscard]] bool insertMode() const noexcept { return insertMode_; }

  // An empty line, cursor at its start, overwrite mode.
  void reset() noexcept;

 private:
  bool put(char c);
  // Blanks up to the next multiple of eight characters, as many as fit.
  Action putTab();
  // Where Ctrl+Left and Ctrl+Right take the cursor.
  std::size_t wordStartBefore() const noexcept;
  std::size_t nextWordStart() const noexcept;
  Action moveTo(std::size_t index) noexcept;
  Action eraseRange(std::size_t from, std::size_t to);

  std::string text_;
  std::size_t cursor_ = 0;
  bool insertMode_ = false;
};

}  // namespace dg
