#include "searcher/prompt/LineEditor.h"

#include <algorithm>

namespace dg {

namespace {

constexpr std::size_t tabWidth = 8;

}  // namespace

LineEditor::Action LineEditor::apply(Key key) {
  switch (key.code) {
    case KeyCode::character:
      // Control bytes never get into the line: it is echoed to the terminal.
      if (key.ch < 32 || key.ch == 127) return Action::beep;
      return put(static_cast<char>(key.ch)) ? Action::redraw : Action::beep;

    case KeyCode::tab:
      return putTab();

    case KeyCode::enter:
      return Action::done;
    case KeyCode::breakKey:
      return Action::breakRequested;

    case KeyCode::backspace:
      // At the start of the line there is nothing to delete; like a console editor, stay quiet.
      if (cursor_ == 0) return Action::none;
      return eraseRange(cursor_ - 1, cursor_);
    case KeyCode::del:
      return eraseRange(cursor_, std::min(cursor_ + 1, text_.size()));
    case KeyCode::escape:
      return eraseRange(0, text_.size());
    case KeyCode::ctrlEnd:
      return eraseRange(cursor_, text_.size());

    case KeyCode::left:
      return cursor_ > 0 ? moveTo(cursor_ - 1) : Action::none;
    case KeyCode::right:
      return moveTo(std::min(cursor_ + 1, text_.size()));
    case KeyCode::home:
      return moveTo(0);
    case KeyCode::end:
      return moveTo(text_.size());

    case KeyCode::ctrlLeft:
      return moveTo(wordStartBefore());
    case KeyCode::ctrlRight:
      return moveTo(nextWordStart());

    case KeyCode::insert:
      insertMode_ = !insertMode_;
      return Action::redraw;

    case KeyCode::up:
    case KeyCode::down:
    case KeyCode::other:
      return Action::beep;
  }
  return Action::beep;
}

void LineEditor::reset() noexcept {
  text_.clear();
  cursor_ = 0;
  insertMode_ = false;
}

LineEditor::Action LineEditor::putTab() {
  const std::size_t blanks = tabWidth - cursor_ % tabWidth;
  std::size_t placed = 0;
  while (placed < blanks && put(' ')) ++placed;
  return placed > 0 ? Action::redraw : Action::beep;
}

std::size_t LineEditor::wordStartBefore() const noexcept {
  // The start of this word, or of the previous one when already there.
  std::size_t index = cursor_;
  while (index > 0 && text_[index - 1] == ' ') --index;
  while (index > 0 && text_[index - 1] != ' ') --index;
  return index;
}

std::size_t LineEditor::nextWordStart() const noexcept {
  // The start of the next word, or the end of the line.
  std::size_t index = cursor_;
  while (index < text_.size() && text_[index] != ' ') ++index;
  while (index < text_.size() && text_[index] == ' ') ++index;
  return index;
}

bool LineEditor::put(char c) {
  if (!insertMode_ && cursor_ < text_.size()) {
    text_[cursor_++] = c;  // overwriting never lengthens the line
    return true;
  }
  if (text_.size() >= maxLength) return false;
  text_.insert(cursor_, 1, c);
  ++cursor_;
  return true;
}

LineEditor::Action LineEditor::moveTo(std::size_t index) noexcept {
  if (index == cursor_) return Action::none;
  cursor_ = index;
  return Action::redraw;
}

LineEditor::Action LineEditor::eraseRange(std::size_t from, std::size_t to) {
  if (from == to && cursor_ == from) return Action::none;
  text_.erase(from, to - from);
  cursor_ = from;
  return Action::redraw;
}

}  // namespace dg
