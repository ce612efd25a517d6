/*
 * Buffers program output in out_ and sends it either to a controlled screen or, when output is
 * redirected or the terminal is dumb, as plain text with CR LF line ends. On a screen, model_
 * holds where output logically stands while the term fields record what the terminal was last
 * told; cursor and colour codes are added only where the two differ. start must run before screen
 * output, because the constructor's model has a provisional size. Line input goes through
 * beginLineInput, showLineInput for each redraw, then endLineInput.
 */
#include "Console.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CodePage437.h"
#include "TerminalCodes.h"

namespace dg {

namespace {

constexpr std::size_t flushThreshold = 1 << 16;

// An unset TERM still counts as a screen; only the exact value "dumb" rules a terminal out.
bool screenRoute() {
  const char* term = std::getenv("TERM");
  return Terminal::outputIsTerminal() && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

// An empty NO_COLOR counts as unset.
bool coloursWanted() {
  const char* noColour = std::getenv("NO_COLOR");
  return noColour == nullptr || *noColour == '\0';
}

}  // namespace

Console::Console(Terminal& terminal, OpenFileTable& files)
    : terminal_(terminal),
      files_(files),
      screen_(screenRoute()),
      colours_(coloursWanted()),
      model_(80, 1 << 30, !screen_) {}

// Keeps the terminal's last row out of the scrolling window: with 24 rows the window is rows 1 to
// 23. Without a screen only takeOver runs and the constructor's 80-column model stays in use.
void Console::start(Terminal::KeyboardMode keyboard) {
  terminal_.takeOver(keyboard, screen_);
  if (!screen_) return;
  Terminal::Size size = terminal_.size();
  int rows = size.rows;
  int bottom = rows > 1 ? rows - 1 : rows;
  auto position = terminal_.askCursorPosition(typedAhead_);
  // With no answer from the terminal, the bottom row is assumed, which leads to the scroll below
  // and so to a free row.
  Terminal::Position start = position.value_or(Terminal::Position{rows, 1});
  start.row = std::max(1, std::min(start.row, rows));
  start.column = std::max(1, std::min(start.column, size.columns));
  model_ = ScreenModel(size.columns, bottom, false);
  codes::cursorVisible(out_, false);
  codes::autowrap(out_, false);
  if (rows > 1) codes::scrollRegion(out_, 1, bottom);
  if (start.row > bottom) {
    // Started on the bottom row, which never scrolls: move up and make room.
    start.row = bottom;
    codes::moveTo(out_, bottom, start.column);
    syncColour();
    codes::scrollUp(out_);
  }
  model_.place(start.row, start.column);
  // Row 0 matches no model row, so the next syncCursor must send a move.
  termRow_ = 0;
  flush();
}

void Console::setColour(int foreground, int background) {
  foreground_ = foreground;
  background_ = background;
}

// The fit check is made once for the whole item, so callers decide what stays together by what
// they pass in one call.
void Console::write(std::string_view item) {
  if (screen_ && terminal_.takeResumed()) findCursorAfterStop();
  if (model_.needsLineEnd(item.size())) doLineEnd();
  if (!screen_) {
    out_ += item;
    model_.advance(item.size());
  } else {
    for (char c : item) putCharacter(static_cast<unsigned char>(c));
  }
  maybeFlush();
}

void Console::writeEach(std::string_view characters) {
  if (screen_) {
    for (char c : characters) write(std::string_view(&c, 1));
    return;
  }
  while (!characters.empty()) {
    if (model_.needsLineEnd(1)) doLineEnd();
    // The characters that fit in the rest of the row, one column each.
    const auto room = static_cast<std::size_t>(model_.width() - model_.column() + 1);
    // At width 80 and column 75 six characters fit. Column 81 gives a room of 0, and the minimum
    // of 1 keeps the loop moving.
    const std::size_t n = std::min(characters.size(), std::max<std::size_t>(room, 1));
    out_ += characters.substr(0, n);
    model_.advance(n);
    characters.remove_prefix(n);
    maybeFlush();
  }
}

void Console::writeLine(std::string_view item) {
  write(item);
  lineEnd();
}

// A sign or a space comes first: 5 gives " 5" and -5 gives "-5". The value is widened before
// negation because -2147483648 has no positive 32-bit counterpart.
std::string Console::numberText(std::int32_t number) {
  std::string text(1, number < 0 ? '-' : ' ');
  std::int64_t magnitude = number < 0 ? -static_cast<std::int64_t>(number) : number;
  text += std::to_string(magnitude);
  return text;
}

void Console::writeNumber(std::int32_t number) {
  write(numberText(number) + ' ');
}

void Console::writeNumberLine(std::int32_t number) {
  writeNumber(number);
  lineEnd();
}

void Console::lineEnd() {
  if (screen_ && terminal_.takeResumed()) findCursorAfterStop();
  doLineEnd();
  maybeFlush();
}

// On a screen, byte 29 only steps the model left, so this steps back, overwrites with a space and
// steps back again.
void Console::eraseLeft() {
  static constexpr char erase[] = {29, ' ', 29};
  // Three items, each with its own fit check.
  for (char c : erase) write(std::string_view(&c, 1));
}

void Console::showCursor() {
  if (cursorVisible_) return;
  cursorVisible_ = true;
  if (screen_) {
    codes::underlineCursor(out_);
    codes::cursorVisible(out_, true);
  }
}

void Console::exitSequence() {
  setColour(lightGrey, black);
  writeLine("Returning to system.");
  endProgram();
}

// Does not return: the exception carries the exit to whoever catches it. Pending output is sent
// and files are closed before the terminal is given back.
void Console::endProgram() {
  flush();
  files_.closeAll();
  restore();
  throw ProgramEnd{0};
}

void Console::beep() {
  if (screen_) codes::bell(out_);
}

void Console::putCharacter(unsigned char byte) {
  if (byte == 29) {
    model_.cursorLeft();
    return;
  }
  // A character in the last column leaves the model beyond it; the line end is made only when
  // another character follows, so a full row alone causes no scroll.
  if (model_.beyondLastColumn()) doLineEnd();
  syncCursor();
  syncColour();
  appendGlyph(out_, byte);
  // Autowrap is off, so the terminal's cursor stays in the last column after a character is drawn
  // there.
  if (termColumn_ < model_.width()) ++termColumn_;
  model_.advance();
}

// Away from the bottom row a screen needs no output here: the model moves and the next syncCursor
// sends the move.
void Console::doLineEnd() {
  if (!screen_) {
    out_ += "\r\n";
    model_.lineEnd();
    return;
  }
  int row = model_.row();
  if (model_.lineEnd()) {
    // On the window's bottom row: the window scrolls, a blank row in the
    // current colours comes in.
    codes::moveTo(out_, row, 1);
    syncColour();
    codes::scrollUp(out_);
    termRow_ = row;
    termColumn_ = 1;
    // The input line's first row has scrolled up with the rest, so later redraws must start one
    // row higher.
    if (lineRow_ > 1) --lineRow_;
  }
}

void Console::syncCursor() {
  int column = std::min(model_.column(), model_.width());
  if (termRow_ == model_.row() && termColumn_ == column) return;
  codes::moveTo(out_, model_.row(), column);
  termRow_ = model_.row();
  termColumn_ = column;
}

void Console::syncColour() {
  if (!colours_ || (termForeground_ == foreground_ && termBackground_ == background_)) return;
  codes::colour(out_, foreground_, background_);
  termForeground_ = foreground_;
  termBackground_ = background_;
}

void Console::maybeFlush() {
  if (out_.size() >= flushThreshold) flush();
}

// Limits screen flushes to one per 20 ms; text held back waits for a later call or another flush.
void Console::flushSoon() {
  if (!screen_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - lastFlush_ >= std::chrono::milliseconds(20)) flush();
}

void Console::flush() {
  if (screen_) {
    lastFlush_ = std::chrono::steady_clock::now();
    // Runs before the empty check, so a cursor move alone is still sent.
    syncCursor();
    updateLeaveSequence();
  }
  if (out_.empty()) return;
  Terminal::writeOut(out_);
  out_.clear();
}

// After a stop the shell has written on the screen: go on from the row where
// the terminal's cursor stands now, in the column the output had reached.
void Console::findCursorAfterStop() {
  flush();
  std::string typed;
  auto position = terminal_.askCursorPosition(typed);
  // No answer is treated as a cursor below the window, which scrolls in a free row.
  int row = position ? position->row : model_.windowBottom() + 1;
  if (row > model_.windowBottom()) {
    row = model_.windowBottom();
    codes::moveTo(out_, row, 1);
    codes::scrollUp(out_);
  }
  model_.place(std::max(1, row), model_.column());
  // Forgets the recorded cursor and colours, so both are sent again before the next character.
  termRow_ = 0;
  termForeground_ = termBackground_ = -1;
}

// Builds the codes that hand the terminal back and those that take it up again. Each flush renews
// them, so they follow the current cursor, colours and cursor visibility.
void Console::updateLeaveSequence() {
  int column = std::min(model_.column(), model_.width());
  std::string leave;
  codes::fullScrollRegion(leave);
  // Must follow the scroll region reset, which homes the cursor.
  codes::moveTo(leave, model_.row(), column);
  codes::autowrap(leave, true);
  codes::resetAttributes(leave);
  codes::defaultCursorShape(leave);
  codes::cursorVisible(leave, true);
  std::string resume;
  codes::autowrap(resume, false);
  // Setting the scroll region homes the cursor; the shell's position must stay.
  resume +=
      "\x1b"
      "7";
  codes::scrollRegion(resume, 1, model_.windowBottom());
  resume +=
      "\x1b"
      "8";
  // Comes after ESC 8, which also brings back the saved character attributes and would undo a
  // colour set earlier.
  if (colours_) codes::colour(resume, foreground_, background_);
  if (cursorVisible_) codes::underlineCursor(resume);
  codes::cursorVisible(resume, cursorVisible_);
  terminal_.setLeaveSequence(leave, resume);
}

void Console::restore() {
  flush();
  terminal_.restore();
}

void Console::beginLineInput() {
  lineRow_ = model_.row();
  lineColumn_ = model_.column();
  lineDrawn_ = 0;
  if (screen_ && model_.beyondLastColumn()) {
    doLineEnd();
    lineRow_ = model_.row();
    lineColumn_ = 1;
  }
}

// Redraws the whole text from its starting place, then blanks what a longer earlier text left
// behind; lineDrawn_ keeps the greatest length drawn.
void Console::showLineInput(std::string_view text, std::size_t cursor, bool insertMode) {
  if (!screen_) return;
  model_.place(lineRow_, lineColumn_);
  for (char c : text) putCharacter(static_cast<unsigned char>(c));
  for (std::size_t i = text.size(); i < lineDrawn_; ++i) putCharacter(' ');
  lineDrawn_ = std::max(lineDrawn_, text.size());
  // The typing place, on a row of its own when it starts one.
  const int width = model_.width();
  // Starting in column 71 of 80 with the cursor after 10 characters, the offset is 80: one row
  // down, column 1.
  std::size_t offset = static_cast<std::size_t>(lineColumn_ - 1) + cursor;
  int row = lineRow_ + static_cast<int>(offset / static_cast<std::size_t>(width));
  int column = static_cast<int>(offset % static_cast<std::size_t>(width)) + 1;
  // Each line end on the bottom row scrolls the window by one, so the target row moves up with it.
  while (row > model_.windowBottom()) {
    model_.place(model_.windowBottom(), 1);
    doLineEnd();
    --row;
  }
  model_.place(row, column);
  syncCursor();
  if (insertMode)
    codes::blockCursor(out_);
  else
    codes::underlineCursor(out_);
  codes::cursorVisible(out_, true);
  flush();
}

void Console::endLineInput(std::string_view text) {
  if (!screen_) return;
  if (text.empty()) {
    model_.place(lineRow_, lineColumn_);
  } else {
    // Right after the last character, beyond the last column when it filled a row.
    const auto width = static_cast<std::size_t>(model_.width());
    std::size_t last = static_cast<std::size_t>(lineColumn_ - 1) + text.size() - 1;
    int row = lineRow_ + static_cast<int>(last / width);
    // Ten characters from column 71 of 80 give last = 79 and column 81, so the next character
    // written starts a new row.
    model_.place(std::min(row, model_.windowBottom()), static_cast<int>(last % width) + 2);
  }
  // Hides the cursor that showLineInput turned on, unless showCursor has made it permanent.
  if (!cursorVisible_) codes::cursorVisible(out_, false);
  codes::underlineCursor(out_);
}

}  // namespace dg
