#include "console/ScreenWriter.h"

#include <algorithm>

#include "terminal/CodePage437.h"
#include "terminal/TerminalCodes.h"

namespace dg {

ScreenWriter::ScreenWriter(Terminal& terminal, ScreenModel& model, bool colours)
    : terminal_(terminal), model_(model), colours_(colours), foreground_(7), background_(0) {}

void ScreenWriter::setUp(bool resized, std::string& typedAhead) {
  const Terminal::Size size = terminal_.size();
  const int rows = size.rows;
  const int bottom = rows > 1 ? rows - 1 : rows;
  codes::autowrap(out_, false);
  // Setting the scroll region homes the cursor; the shell's position must stay.
  codes::saveCursor(out_);
  if (rows > 1) codes::scrollRegion(out_, 1, bottom);
  codes::restoreCursor(out_);
  codes::underlineCursor(out_);
  codes::cursorVisible(out_, cursorVisible_);
  terminal_.write(out_);
  out_.clear();
  // Without an answer: column 1 of the bottom row.
  const auto position = terminal_.askCursorPosition(typedAhead);
  int row = std::clamp(position ? position->row : rows, 1, rows);
  const int column = std::clamp(position ? position->column : 1, 1, size.columns);
  model_ = ScreenModel(size.columns, bottom, false);
  termRow_ = 0;
  termForeground_ = termBackground_ = -1;
  if (row > bottom) {
    // On the row that never scrolls: what the output left there after a size
    // change goes (the row being written is drawn again), and the window makes
    // room above it.
    if (resized) {
      codes::moveTo(out_, rows, 1);
      codes::eraseLine(out_);
    }
    row = bottom;
    codes::moveTo(out_, row, 1);
    syncColour();
    codes::scrollUp(out_);
    ++scrolls_;
  }
  model_.place(row, column);
}

void ScreenWriter::setColour(int foreground, int background) {
  foreground_ = foreground;
  background_ = background;
}

void ScreenWriter::put(unsigned char byte) {
  if (byte == 29) {
    model_.cursorLeft();
    return;
  }
  if (model_.beyondLastColumn()) lineEnd();
  syncCursor();
  syncColour();
  appendGlyph(out_, byte);
  if (termColumn_ < model_.width()) ++termColumn_;
  const int column = model_.column();
  if (static_cast<std::size_t>(column) > row_.size()) row_.resize(static_cast<std::size_t>(column));
  row_[static_cast<std::size_t>(column - 1)] = {byte, foreground_, background_};
  rowUsed_ = std::max(rowUsed_, column);
  model_.advance();
}

void ScreenWriter::lineEnd() {
  rowUsed_ = 0;
  const int row = model_.row();
  if (model_.lineEnd()) {
    // On the window's bottom row: the window scrolls, a blank row in the
    // current colours comes in.
    if (termRow_ == row)
      codes::moveToColumn(out_, 1);
    else
      codes::moveTo(out_, row, 1);
    syncColour();
    codes::scrollUp(out_);
    termRow_ = row;
    termColumn_ = 1;
    ++scrolls_;
  }
}

void ScreenWriter::scrollWindowUp() {
  model_.place(model_.windowBottom(), 1);
  lineEnd();
}

void ScreenWriter::scrollWindowDown() {
  codes::moveTo(out_, 1, 1);
  syncColour();
  codes::scrollDown(out_);
  termRow_ = 1;
  termColumn_ = 1;
  --scrolls_;
}

void ScreenWriter::eraseBelow() {
  syncCursor();
  syncColour();
  codes::eraseBelow(out_);
}

void ScreenWriter::takeRowOff() {
  model_.place(model_.row(), 1);
  syncCursor();
  codes::eraseLine(out_);
}

void ScreenWriter::drawRowAgain(int column) {
  const int foreground = foreground_;
  const int background = background_;
  model_.place(model_.row(), 1);
  syncCursor();
  codes::eraseLine(out_);
  const int used = std::min(rowUsed_, model_.width());
  for (int i = 0; i < used; ++i) {
    const Cell cell = row_[static_cast<std::size_t>(i)];
    setColour(cell.foreground, cell.background);
    put(cell.byte);
  }
  setColour(foreground, background);
  model_.place(model_.row(), std::min(column, model_.width() + 1));
}

void ScreenWriter::showCursor() {
  if (cursorVisible_) return;
  cursorVisible_ = true;
  codes::underlineCursor(out_);
  codes::cursorVisible(out_, true);
}

void ScreenWriter::bell() {
  codes::bell(out_);
}

void ScreenWriter::showTypingCursor(bool insertMode) {
  syncCursor();
  if (insertMode)
    codes::blockCursor(out_);
  else
    codes::underlineCursor(out_);
  codes::cursorVisible(out_, true);
  writeOut();
}

void ScreenWriter::endTyping() {
  if (!cursorVisible_) codes::cursorVisible(out_, false);
  codes::underlineCursor(out_);
}

void ScreenWriter::appendDirect(std::string_view bytes) {
  syncCursor();
  syncColour();
  out_ += bytes;
  termRow_ = 0;  // the terminal places its cursor by its own rules
}

void ScreenWriter::syncCursor() {
  const int column = std::min(model_.column(), model_.width());
  if (termRow_ == model_.row() && termColumn_ == column) return;
  // On the same row the move names no row: output already on its way when the
  // window changes size still lands on the row the cursor stands on.
  if (termRow_ == model_.row())
    codes::moveToColumn(out_, column);
  else
    codes::moveTo(out_, model_.row(), column);
  termRow_ = model_.row();
  termColumn_ = column;
}

void ScreenWriter::syncColour() {
  if (!colours_ || (termForeground_ == foreground_ && termBackground_ == background_)) return;
  codes::colour(out_, foreground_, background_);
  termForeground_ = foreground_;
  termBackground_ = background_;
}

bool ScreenWriter::frameDue() const {
  return std::chrono::steady_clock::now() - lastWrite_ >= std::chrono::milliseconds(20);
}

// Whole sequences only: a stop never cuts one.
void ScreenWriter::writeOut() {
  lastWrite_ = std::chrono::steady_clock::now();
  syncCursor();
  // Where a stop or an ending leaves the terminal's cursor: where the output is.
  terminal_.leaveCursorAt(model_.row(), std::min(model_.column(), model_.width()));
  if (out_.empty()) return;
  terminal_.write(out_);
  out_.clear();
}

}  // namespace dg
