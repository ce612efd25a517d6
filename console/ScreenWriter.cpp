#include "console/ScreenWriter.h"

#include <algorithm>
#include <thread>

#include "terminal/CodePage437.h"
#include "terminal/TerminalCodes.h"

namespace dg {

namespace {

// A multiplexer tells the pty of a new size at most every quarter second
// (tmux): a size the pty has held a little longer holds on the screen too.
constexpr auto steadyHold = std::chrono::milliseconds(300);
// The longest the prompt asks the terminal again for a window being dragged.
constexpr auto mostWait = std::chrono::seconds(1);
// The longest a wait for the pty's size to hold goes on (a window dragged for
// long).
constexpr auto mostSteadyWait = std::chrono::seconds(5);
// A short write answered later than this after it went out was on its way
// long enough for a size change to land between its bytes; a terminal on the
// same machine answers within a fraction of it.
constexpr auto slowTrip = std::chrono::microseconds(500);

// What is left of a wait until `deadline`.
std::chrono::milliseconds left(std::chrono::steady_clock::time_point deadline) {
  const auto now = std::chrono::steady_clock::now();
  return now >= deadline ? std::chrono::milliseconds(0)
                         : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

}  // namespace

ScreenWriter::ScreenWriter(Terminal& terminal, ScreenModel& model, bool colours)
    : terminal_(terminal), model_(model), colours_(colours), foreground_(7), background_(0) {}

void ScreenWriter::setUp(bool resized, std::string& typedAhead) {
  const auto deadline = std::chrono::steady_clock::now() + mostSteadyWait;
  // The answer may come from a later size than the one taken before the
  // question (a window dragged): then the screen is set up again for that one.
  // An answer outside the size taken tells the same: the terminal has the new
  // size before its TIOCGWINSZ does, a moment later.
  for (int tries = 0; tries < 20; ++tries) {
    // Behind a slow link the set-up's own moves away from the cursor and back
    // are on their way long enough for a size change to land between them, in
    // whatever pieces the link hands them on: a change moves the rows and the
    // cursor, not the place saved, nor the rows the cursor's excursion put
    // below it, which a shorter window drops. They go once the window holds.
    // A key ends the wait, so that Escape stops a scan promptly; the prompt's
    // keys wait in waitForQuietSize, whose wait this one then takes as done.
    if (resized && cornerTrip_ > slowTrip)
      terminal_.waitForSteadySize(steadyHold, left(deadline), true);
    if (setUpOnce(resized, typedAhead) && !terminal_.sizeChanged()) break;
    resized = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!probed_) probeUtf8(typedAhead);
}

void ScreenWriter::probeUtf8(std::string& typedAhead) {
  probed_ = true;
  // Only from a known place well inside the row: the character must not wrap.
  const int column = model_.column();
  if (termRow_ == 0 || column + 2 > model_.width()) return;
  syncCursor();
  out_ += "\xc3\xa9";
  codes::askCursorPosition(out_);
  const auto answer = terminal_.askCursorPositions(out_, 1, typedAhead);
  out_.clear();
  // Without an answer, or with one that tells neither, the glyphs stay.
  eightBit_ = answer.size() == 1 && answer[0].row == model_.row() && answer[0].column == column + 2;
  codes::moveToColumn(out_, column);
  codes::eraseRowEnd(out_);
  termColumn_ = column;
}

void ScreenWriter::waitForQuietSize(std::string& typedAhead) {
  using Clock = std::chrono::steady_clock;
  // Behind a slow link the questions below are at risk while the window
  // changes (as the set-up's are): the pty's size is let hold first.
  if (cornerTrip_ > slowTrip) terminal_.waitForSteadySize(steadyHold, mostSteadyWait, false);
  const auto deadline = Clock::now() + mostWait;
  std::optional<Terminal::Size> last;
  for (;;) {
    const auto asked = askPlaceAndSize(typedAhead);
    // A terminal that does not answer cannot tell: nothing to wait for.
    if (!asked) return;
    // Held when asked twice a moment apart, and the pty tells the same.
    const Terminal::Size size = asked->size;
    const Terminal::Size pty = terminal_.size();
    const bool same = asked->held && last && last->rows == size.rows &&
                      last->columns == size.columns && pty.rows == size.rows &&
                      pty.columns == size.columns;
    if (same || Clock::now() > deadline) return;
    last = size;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
}

bool ScreenWriter::sizeUnsettled(std::string& typedAhead) {
  if (setUpSize_.columns == 0 ||
      std::chrono::steady_clock::now() - terminal_.sizeChangeFound() >= steadyHold)
    return false;
  writeOut();
  const auto asked = askPlaceAndSize(typedAhead);
  // A terminal that does not answer cannot tell; it is not asked again until
  // the next set-up, so that no key waits for the answer.
  if (!asked) {
    setUpSize_ = {0, 0};
    return false;
  }
  return !asked->held || asked->size.columns != setUpSize_.columns ||
         asked->size.rows != setUpSize_.rows;
}

bool ScreenWriter::setUpOnce(bool resized, std::string& typedAhead) {
  // The window's size as the pty tells it, taken as the one later checks
  // compare with; the output is made for the size the terminal itself has. A
  // terminal in a window may change its screen well before its pty's size
  // follows (tmux tells the pty at most every quarter second), and a scroll
  // region or a window bottom of the pty's older size would leave the cursor
  // below the region, where a line end scrolls nothing and every row lands on
  // the last one.
  Terminal::Size size = terminal_.size();
  // The terminal's own wrapping stays on: a row on its way when the window
  // narrows is wrapped, not cut. The model wraps by its own rules before the
  // last column is passed, so a still screen shows the same.
  codes::autowrap(out_, true);
  const auto asked = askPlaceAndSize(typedAhead);
  std::optional<Terminal::Position> position;
  if (asked) {
    position = asked->place;
    size = asked->size;
  }
  const int rows = size.rows;
  // A region of one row is none to a terminal: with two rows or fewer the
  // window is the whole screen.
  const int bottom = rows > 2 ? rows - 1 : rows;
  // One column beyond the last: the terminal waits to wrap after a character
  // written in the last column.
  const bool inSize = !position || (position->row <= rows && position->column <= size.columns + 1);
  int row = std::clamp(position ? position->row : rows, 1, rows);
  const int column = std::clamp(position ? position->column : 1, 1, size.columns + 1);
  model_ = ScreenModel(size.columns, bottom, false);
  setUpSize_ = asked ? size : Terminal::Size{0, 0};
  setRegion(rows, bottom);
  // Without an answer the terminal's cursor is unknown. With one it stands on
  // the answered row, and the moves from there name no row: a size change
  // while they are on their way moves the cursor along with the rows. Its
  // column is taken as unknown, the answer not telling whether the terminal
  // waits to wrap after a character in the last column.
  termRow_ = position ? row : 0;
  termColumn_ = 0;
  termForeground_ = termBackground_ = -1;
  const bool below = row > bottom;
  if (below) {
    if (!position) codes::moveTo(out_, rows, 1);
    comeIntoWindow(resized, bottom);
    row = bottom;
    termRow_ = position ? row : 0;
    ++scrolls_;
  }
  // Asked again after the region and the moves: the set-up holds only when
  // the terminal still has that size with the cursor where the moves put it,
  // no change having come between the answers and the region.
  bool still = true;
  if (position) {
    // A line feed may have ended in column 1 (the output's own settings).
    still = answersAgain({row, below ? 0 : position->column}, size, typedAhead);
  } else {
    terminal_.write(out_);
  }
  out_.clear();
  model_.place(row, column);
  firstRow_ = row;
  return inSize && still && (!asked || asked->held);
}

void ScreenWriter::setRegion(int rows, int bottom) {
  // Setting the scroll region homes the cursor; the shell's position must stay.
  codes::saveCursor(out_);
  if (rows > 2)
    codes::scrollRegion(out_, 1, bottom);
  else
    codes::fullScrollRegion(out_);
  codes::restoreCursor(out_);
  codes::underlineCursor(out_);
  codes::cursorVisible(out_, cursorVisible_);
}

void ScreenWriter::comeIntoWindow(bool resized, int bottom) {
  if (resized) {
    // The row below the window may hold the row that was on its way: the
    // whole screen scrolls up once (a line feed on the last row, the cursor
    // kept around the scroll regions, which home it), so that it comes into
    // the window's bottom row, and the output goes on from there.
    codes::saveCursor(out_);
    codes::fullScrollRegion(out_);
    codes::restoreCursor(out_);
    syncColour();
    out_ += '\n';
    codes::saveCursor(out_);
    codes::scrollRegion(out_, 1, bottom);
    codes::restoreCursor(out_);
    codes::cursorUp(out_);
  } else {
    // On the row that never scrolls (the shell's, at the start or after a
    // stop): the window makes room above it.
    codes::cursorUp(out_);
    syncColour();
    codes::scrollUp(out_);
  }
}

bool ScreenWriter::answersAgain(Terminal::Position place, Terminal::Size size,
                                std::string& typedAhead) {
  const auto again = askPlaceAndSize(typedAhead);
  return again && again->held && again->place.row == place.row &&
         (place.column == 0 || again->place.column == place.column) &&
         again->size.columns == size.columns && again->size.rows == size.rows;
}

std::optional<ScreenWriter::PlaceAndSize> ScreenWriter::askPlaceAndSize(std::string& typedAhead) {
  // Where the cursor stands, asked behind the output still on its way; the far
  // corner only once that answer has come, all of it shown. A slow link hands
  // a long write on in pieces, and a size change between saving the cursor
  // and restoring it puts the cursor back where the rows no longer are (a
  // terminal moves its rows and its cursor, not the one saved); the short
  // write on an empty link goes on whole unless the link hands on a few bytes
  // at a time (then setUp lets the window hold first). A change between the
  // two writes moves the cursor with the rows, away from the place answered,
  // which the question after the region finds; the place asked again behind
  // the corner finds one put back where a smaller window no longer has it.
  codes::askCursorPosition(out_);
  const auto place = terminal_.askCursorPositions(out_, 1, typedAhead);
  out_.clear();
  if (place.size() != 1) return std::nullopt;
  askSize();
  codes::askCursorPosition(out_);
  const auto sent = std::chrono::steady_clock::now();
  const auto corner = terminal_.askCursorPositions(out_, 2, typedAhead);
  out_.clear();
  if (corner.size() != 2) return std::nullopt;
  cornerTrip_ = std::chrono::steady_clock::now() - sent;
  const bool held = corner[1].row == place[0].row && corner[1].column == place[0].column;
  return PlaceAndSize{place[0], {corner[0].column, corner[0].row}, held};
}

void ScreenWriter::askSize() {
  codes::saveCursor(out_);
  codes::moveTo(out_, 9999, 9999);
  codes::askCursorPosition(out_);
  codes::restoreCursor(out_);
}

void ScreenWriter::holdRowForNewSize() {
  // The row being written has not gone out unless a flush sent part of it (the
  // dots, say): its bytes were made for the old size and go, its cells stay.
  out_.resize(rowStart_);
  // Blanks from the cursor on (dots erased) hold nothing: the row ends at the
  // cursor, so that the dots go on where the terminal left them.
  const int column = model_.column();
  int used = rowUsed_;
  while (used > 0 && used >= column && row_[static_cast<std::size_t>(used - 1)].byte == ' ') --used;
  held_ = {std::vector<Cell>(row_.begin(), row_.begin() + used), column, std::min(rowSent_, used)};
}

void ScreenWriter::drawHeldRow(std::string& typedAhead) {
  const std::vector<Cell> cells = std::move(held_.cells);
  const int column = held_.column;
  const int sent = held_.sent;
  const int used = static_cast<int>(cells.size());
  const int width = model_.width();
  // A terminal that wraps its rows again for the new width (tmux does) keeps
  // the cursor after the cells sent: then they stand, and the rest of the row
  // goes on from the cursor, nothing drawn twice and nothing erased. An answer
  // in the last column cannot tell a cursor waiting to wrap after a cell
  // written there from one on a blank cell: the cell is taken as written, so
  // that nothing written after it overwrites it.
  ScreenModel::RewrapCursor after;
  after.lastColumnWaits = true;
  const ScreenModel::Rewrap rewrap = ScreenModel::rewrapped(sent, model_.column(), width, after);
  // The cells of the row before the terminal's cursor.
  const int before = rewrap.waits ? width : model_.column() - 1;
  const bool dots =
      used > 0 && column == used + 1 &&
      std::all_of(cells.begin(), cells.end(), [](const Cell& c) { return c.byte == '.'; });
  if (dots && sent > 0) {
    // A row of dots: erased where the terminal shows it, on the rows it wrapped
    // them onto above the cursor too, and drawn again from its first cell, as
    // many as fit before the last column, so that no row of them is left
    // behind and the dots never stand on two rows. Where they begin the
    // terminal tells: a backspace in column 1 goes into the row above only
    // where that row wraps into this one (a terminal that wraps rows again for
    // a new width); elsewhere it stays, and no row above is written.
    const auto answers = askAfterBackspaces(sent / width + 1, typedAhead);
    // The last answer is where the backspaces took the cursor, in the rows as
    // they stand now: a size change during the probe moves the rows and the
    // cursor with them, so an earlier answer may name a row that holds other
    // text by then (the title rows).
    const int first = answers.empty() ? model_.row() : answers.back().row;
    model_.place(first, 1);
    syncCursor();
    syncColour();
    codes::eraseBelow(out_);
    rowUsed_ = rowSent_ = 0;
    rowStart_ = out_.size();
    const int shown = std::min(used, width - 1);
    putCells(std::span<const Cell>(cells).first(static_cast<std::size_t>(std::max(0, shown))));
    return;
  }
  if (column == used + 1 && rewrap.kept) {
    row_.assign(cells.begin() + (sent - before), cells.begin() + sent);
    rowUsed_ = rowSent_ = before;
    rowStart_ = out_.size();
    model_.place(model_.row(), before + 1);
    putCells(std::span<const Cell>(cells).subspan(static_cast<std::size_t>(sent)));
    return;
  }
  // Otherwise the row at the cursor stays as the terminal shows it (moved or
  // cut by the change), and the row being written is drawn whole on a fresh
  // row below it. At one column the answer cannot tell a cell written there
  // from none.
  row_.assign(cells.begin(), cells.end());
  const bool rowInPlace = model_.column() == sent + 1 && width > 1;
  if (!rowInPlace && (model_.column() > 1 || width == 1)) lineEnd();
  rowUsed_ = used;
  if (used > 0) drawRowAgain(column);
}

std::vector<Terminal::Position> ScreenWriter::askAfterBackspaces(int count, std::string& typedAhead,
                                                                 int rowsUp) {
  std::string probe;
  codes::cursorRows(probe, rowsUp);
  for (int i = 0; i < count; ++i) {
    probe += "\r\b";
    codes::askCursorPosition(probe);
  }
  out_ += probe;
  auto answers = terminal_.askCursorPositions(out_, count, typedAhead);
  out_.clear();
  if (answers.empty()) {
    termRow_ = 0;
  } else {
    termRow_ = answers.back().row;
    termColumn_ = answers.back().column;
  }
  return answers;
}

void ScreenWriter::setColour(int foreground, int background) {
  foreground_ = foreground;
  background_ = background;
}

void ScreenWriter::put(unsigned char byte) {
  if (byte == 29) {
    if (!atFirstCell()) model_.cursorLeft();
    return;
  }
  const int width = model_.width();
  // After this program's character in the last column the terminal waits to
  // wrap: it wraps by itself into the next row, marking the row as going on
  // there, so that a terminal that wraps its rows again for another width
  // keeps the two together. The model's own wrap is the same on a still screen.
  const bool waits = termRow_ != 0 && termColumn_ == width + 1 && width > 1;
  if (model_.beyondLastColumn()) lineEnd(waits && termRow_ == model_.row());
  if (waits && model_.column() == 1 && model_.row() == termRow_ + 1) {
    termRow_ = model_.row();
    termColumn_ = 1;
  }
  syncCursor();
  syncColour();
  if (eightBit_ && (byte < 32 || byte > 126))
    out_ += '?';
  else
    appendGlyph(out_, byte);
  // After the last column the terminal waits to wrap (width + 1 here): the
  // next character there needs a move first, which ends the wait.
  ++termColumn_;
  const int column = model_.column();
  if (static_cast<std::size_t>(column) > row_.size()) row_.resize(static_cast<std::size_t>(column));
  row_[static_cast<std::size_t>(column - 1)] = {byte, foreground_, background_};
  rowUsed_ = std::max(rowUsed_, column);
  model_.advance();
}

int ScreenWriter::dotsAtCursor() const {
  int column = model_.column();
  // A cursor beyond the row's cells has none of them before it.
  if (column - 1 > rowUsed_) return 0;
  int dots = 0;
  while (column > 1 && row_[static_cast<std::size_t>(column - 2)].byte == '.') {
    --column;
    ++dots;
  }
  return dots;
}

void ScreenWriter::lineEnd(bool terminalWraps) {
  rowUsed_ = 0;
  const int row = model_.row();
  const bool scrolled = model_.lineEnd();
  if (terminalWraps) {
    termRow_ = model_.row();
    termColumn_ = 1;
  } else if (termRow_ != 0) {
    // From the terminal's cursor, naming no row: a line end already on its
    // way when the window changes size still goes one row down from where the
    // output stands. At the window's bottom the window scrolls, a blank row in
    // the current colours coming in.
    codes::cursorRows(out_, termRow_ - row);
    codes::moveToColumn(out_, 1);
    syncColour();
    codes::scrollUp(out_);
    termRow_ = model_.row();
    termColumn_ = 1;
  } else if (scrolled) {
    codes::moveTo(out_, row, 1);
    syncColour();
    codes::scrollUp(out_);
    termRow_ = row;
    termColumn_ = 1;
  }
  if (scrolled) {
    ++scrolls_;
    --firstRow_;
  }
  rowStart_ = out_.size();
  rowSent_ = 0;
}

void ScreenWriter::scrollWindowUp() {
  model_.place(model_.windowBottom(), 1);
  lineEnd();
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
  const std::vector<Cell> cells(row_.begin(), row_.begin() + rowUsed_);
  model_.place(model_.row(), 1);
  syncCursor();
  codes::eraseLine(out_);
  // Every cell, wrapping by the model's rules when the window is narrower now.
  putCells(cells);
  if (static_cast<int>(cells.size()) <= model_.width())
    model_.place(model_.row(), std::min(column, model_.width() + 1));
}

void ScreenWriter::putCells(std::span<const Cell> cells) {
  const int foreground = foreground_;
  const int background = background_;
  for (const Cell& cell : cells) {
    setColour(cell.foreground, cell.background);
    put(cell.byte);
  }
  setColour(foreground, background);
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
  // From a known row the move names no row: output already on its way when
  // the window changes size still lands relative to where the cursor stands,
  // and an absolute row would be the old size's.
  const int back = termColumn_ - column;
  if (termRow_ == model_.row() && back >= 1 && back <= 2 && termColumn_ <= model_.width()) {
    // A cell or two back on the row (an erase) names no column either: a row
    // the terminal wrapped again for a width not told yet keeps the cells
    // before the cursor where they were.
    out_.append(static_cast<std::size_t>(back), '\b');
  } else if (termRow_ != 0) {
    codes::cursorRows(out_, termRow_ - model_.row());
    codes::moveToColumn(out_, column);
  } else {
    codes::moveTo(out_, model_.row(), column);
  }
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
void ScreenWriter::writeOut(bool wholeRows) {
  lastWrite_ = std::chrono::steady_clock::now();
  if (wholeRows) {
    // The row being written stays behind, to be drawn for a new size should
    // one come before it is whole; the terminal's cursor is at its start.
    if (rowStart_ == 0) return;
    terminal_.leaveCursorAt(model_.row(), 1);
    terminal_.paceOutput(rowStart_, rowBytes());
    // A stop in the background may leave rows behind, for the safe point.
    const std::size_t sent = terminal_.write(std::string_view(out_).substr(0, rowStart_));
    out_.erase(0, sent);
    rowStart_ -= sent;
    return;
  }
  syncCursor();
  // Where a stop or an ending leaves the terminal's cursor: where the output is.
  terminal_.leaveCursorAt(model_.row(), std::min(model_.column(), model_.width()));
  rowSent_ = rowUsed_;
  if (!out_.empty()) terminal_.paceOutput(out_.size(), rowBytes());
  const std::size_t sent = out_.empty() ? 0 : terminal_.write(out_);
  out_.erase(0, sent);
  rowStart_ = sent >= rowStart_ ? 0 : rowStart_ - sent;
}

}  // namespace dg
