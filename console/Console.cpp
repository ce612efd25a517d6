#include "console/Console.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "terminal/CodePage437.h"
#include "terminal/Keyboard.h"
#include "terminal/TerminalCodes.h"

namespace dg {

namespace {

constexpr std::size_t flushThreshold = 1 << 16;
constexpr std::size_t streamItemBytes = 1 << 14;

bool dumbTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
}

bool coloursWanted() {
  const char* noColour = std::getenv("NO_COLOR");
  return noColour == nullptr || *noColour == '\0';
}

// A byte that would act on a terminal: shown as its glyph there. 29 keeps its
// cursor-left meaning.
bool actsOnTerminal(unsigned char byte) {
  return (byte < 32 || byte > 126) && byte != 29;
}

}  // namespace

Console::Console(Terminal& terminal)
    : terminal_(terminal),
      screen_(terminal.outputIsTerminal() && !dumbTerminal()),
      glyphs_(!screen_ && terminal.outputIsTerminal()),
      colours_(coloursWanted()),
      model_(80, 1 << 30, !screen_),
      streamOut_([&terminal](std::string_view bytes) { terminal.write(bytes); }) {}

void Console::setUp(Terminal::KeyboardMode keyboard) {
  terminal_.setUp(keyboard, screen_);
  // Started in the background: the terminal is set up once in the foreground.
  if (screen_ || glyphs_) terminal_.takeEvents(true);
  if (!screen_) return;
  Terminal::Size size = terminal_.size();
  int rows = size.rows;
  int bottom = rows > 1 ? rows - 1 : rows;
  auto position = terminal_.askCursorPosition(typedAhead_);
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
  termRow_ = 0;
  flush();
}

void Console::setColour(int foreground, int background) {
  foreground_ = foreground;
  background_ = background;
}

void Console::write(std::string_view item) {
  if (terminal_.eventsPending()) safePoint();
  if (model_.needsLineEnd(item.size())) doLineEnd();
  if (!screen_) {
    if (glyphs_ && std::any_of(item.begin(), item.end(), [](char c) {
          return actsOnTerminal(static_cast<unsigned char>(c));
        })) {
      for (char c : item) {
        auto byte = static_cast<unsigned char>(c);
        if (actsOnTerminal(byte))
          appendGlyph(out_, byte);
        else
          out_ += c;
      }
    } else {
      out_ += item;
    }
    model_.advance(item.size());
  } else {
    for (char c : item) putCharacter(static_cast<unsigned char>(c));
  }
  maybeFlush();
}

int Console::plainRoom() const {
  if (screen_ || glyphs_ || terminal_.eventsPending()) return 0;
  return std::max(0, model_.width() - model_.column() + 1);
}

void Console::putPlain(std::string_view bytes, int column) {
  if (!out_.empty()) {
    streamOut_.append(out_);
    out_.clear();
  }
  streamOut_.append(bytes);
  model_.place(model_.row(), column);
  rowUsed_ = 0;
}

void Console::writeEach(std::string_view characters) {
  if (screen_) {
    for (char c : characters) write(std::string_view(&c, 1));
    return;
  }
  while (!characters.empty()) {
    // As many as fit in the rest of the row, a column each: the fit rule
    // breaks the row where it would between single characters.
    const int room = model_.width() - model_.column() + 1;
    const std::size_t n =
        std::min(characters.size(), static_cast<std::size_t>(room > 0 ? room : model_.width()));
    write(characters.substr(0, n));
    characters.remove_prefix(n);
  }
}

void Console::writeLine(std::string_view item) {
  write(item);
  lineEnd();
}

std::string Console::numberText(std::int32_t number) {
  std::string text(1, number < 0 ? '-' : ' ');
  std::int64_t magnitude = number < 0 ? -static_cast<std::int64_t>(number) : number;
  text += std::to_string(magnitude);
  return text;
}

void Console::writeNumber(std::int32_t number) {
  // numberText and the blank, put together in place: a hit line each has one.
  char text[16];
  text[0] = number < 0 ? '-' : ' ';
  const std::int64_t magnitude = number < 0 ? -static_cast<std::int64_t>(number) : number;
  char* end = std::to_chars(text + 1, text + sizeof text - 1, magnitude).ptr;
  *end++ = ' ';
  write(std::string_view(text, static_cast<std::size_t>(end - text)));
}

void Console::writeNumberLine(std::int32_t number) {
  writeNumber(number);
  lineEnd();
}

void Console::lineEnd() {
  if (terminal_.eventsPending()) safePoint();
  doLineEnd();
  maybeFlush();
}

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

void Console::writeDirect(std::string_view bytes) {
  if (restored_) {
    terminal_.write(bytes);  // the terminal is the shell's again: the bytes alone
    return;
  }
  if (screen_) {
    syncCursor();
    syncColour();
  }
  out_ += bytes;
  for (char c : bytes) {
    if (c == '\r') {
      model_.place(model_.row(), 1);
    } else if (c == '\n') {
      if (model_.row() < model_.windowBottom()) model_.place(model_.row() + 1, model_.column());
    } else if (model_.column() <= model_.width()) {
      model_.advance();
    }
  }
  termRow_ = 0;  // the terminal has placed its cursor by its own rules
  flush();
}

void Console::beep() {
  if (screen_) codes::bell(out_);
}

void Console::putCharacter(unsigned char byte) {
  if (byte == 29) {
    model_.cursorLeft();
    return;
  }
  if (model_.beyondLastColumn()) doLineEnd();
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

void Console::putCell(unsigned char byte) {
  putCharacter(byte);
}

void Console::doLineEnd() {
  rowUsed_ = 0;
  if (!screen_) {
    out_ += "\r\n";
    model_.lineEnd();
    return;
  }
  int row = model_.row();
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

void Console::scrollWindowUp() {
  model_.place(model_.windowBottom(), 1);
  doLineEnd();
}

void Console::scrollWindowDown() {
  codes::moveTo(out_, 1, 1);
  syncColour();
  codes::scrollDown(out_);
  termRow_ = 1;
  termColumn_ = 1;
  --scrolls_;
}

void Console::eraseBelow() {
  syncCursor();
  syncColour();
  codes::eraseBelow(out_);
}

void Console::showTypingCursor(bool insertMode) {
  syncCursor();
  if (insertMode)
    codes::blockCursor(out_);
  else
    codes::underlineCursor(out_);
  codes::cursorVisible(out_, true);
  flush();
}

void Console::endTyping() {
  if (!cursorVisible_) codes::cursorVisible(out_, false);
  codes::underlineCursor(out_);
}

void Console::syncCursor() {
  int column = std::min(model_.column(), model_.width());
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

void Console::syncColour() {
  if (!colours_ || (termForeground_ == foreground_ && termBackground_ == background_)) return;
  codes::colour(out_, foreground_, background_);
  termForeground_ = foreground_;
  termBackground_ = background_;
}

void Console::maybeFlush() {
  if (screen_ || glyphs_) {
    if (out_.size() >= flushThreshold) flush();
    return;
  }
  // To a file or pipe: the items' bytes join the page buffer a few pages at a
  // time and take its whole pages out with them, so that items alone (the
  // dots of a long scan) keep it small; the fast lines fill it to the brim.
  if (out_.size() < streamItemBytes) return;
  streamOut_.append(out_);
  out_.clear();
  streamOut_.writePages();
}

void Console::flushSoon() {
  if (!screen_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - lastFlush_ >= std::chrono::milliseconds(20)) flush();
}

void Console::flush() {
  if (terminal_.eventsPending()) safePoint();
  writeOut();
}

// Everything buffered goes out, whole sequences only: a stop never cuts one.
void Console::writeOut() {
  if (screen_) {
    lastFlush_ = std::chrono::steady_clock::now();
    syncCursor();
    // Where a stop or an ending leaves the terminal's cursor: where the output is.
    terminal_.leaveCursorAt(model_.row(), std::min(model_.column(), model_.width()));
  }
  if (!screen_ && !glyphs_) {
    streamOut_.append(out_);
    out_.clear();
    streamOut_.writeAll();
    return;
  }
  if (out_.empty()) return;
  terminal_.write(out_);
  out_.clear();
}

// Stops, continues and size changes, between two writes.
void Console::safePoint(bool keyboardWaits) {
  if (inSafePoint_) return;
  inSafePoint_ = true;
  struct Leave {
    bool& busy;
    ~Leave() { busy = false; }
  } leave{inSafePoint_};
  // The row being written is the console's own, unless a drawing of its own
  // (the line input) takes care of itself.
  const int column = model_.column();
  const bool ownRow = screen_ && !redraw_;
  bool rowTakenOff = false;
  if (ownRow && terminal_.stopPending() && column > 1) {
    // The row goes off the screen for the stop and comes back whole below
    // what the shell writes meanwhile.
    model_.place(model_.row(), 1);
    syncCursor();
    codes::eraseLine(out_);
    rowTakenOff = true;
  }
  writeOut();
  Terminal::Events events = terminal_.takeEvents(screen_ || glyphs_ || keyboardWaits);
  if (screen_ && (events.continued || events.resized)) {
    setUpAgain(events.resized);
    if (redraw_)
      redraw_(events.resized);
    else
      drawRowAgain(column);  // a size change may have cut or moved it
  } else if (rowTakenOff) {
    drawRowAgain(column);
  }
  writeOut();
}

// The screen set up again, the cursor model placed from where the terminal's
// cursor stands: after a stop the shell has written on the screen, and after a
// size change the window has new rows and columns.
void Console::setUpAgain(bool resized) {
  Terminal::Size size = terminal_.size();
  int rows = size.rows;
  int bottom = rows > 1 ? rows - 1 : rows;
  codes::autowrap(out_, false);
  // Setting the scroll region homes the cursor; the shell's position must stay.
  codes::saveCursor(out_);
  if (rows > 1) codes::scrollRegion(out_, 1, bottom);
  codes::restoreCursor(out_);
  codes::underlineCursor(out_);
  codes::cursorVisible(out_, cursorVisible_);
  terminal_.write(out_);
  out_.clear();
  auto position = terminal_.askCursorPosition(typedAhead_);
  int row = position ? position->row : rows;
  // Where the terminal's cursor stands; the console's own row is drawn again
  // from its start.
  int column = position ? std::min(position->column, size.columns) : 1;
  model_ = ScreenModel(size.columns, bottom, false);
  row = std::max(1, std::min(row, rows));
  if (row > bottom) {
    // On the row that never scrolls: what the output left there after a size
    // change goes (the row being written is drawn again), and the window makes room.
    if (resized) {
      codes::moveTo(out_, rows, 1);
      codes::eraseLine(out_);
    }
    row = bottom;
    codes::moveTo(out_, row, 1);
    codes::scrollUp(out_);
    ++scrolls_;
  }
  model_.place(row, std::max(1, column));
  termRow_ = 0;
  termForeground_ = termBackground_ = -1;
}

void Console::drawRowAgain(int column) {
  const int foreground = foreground_;
  const int background = background_;
  model_.place(model_.row(), 1);
  syncCursor();
  codes::eraseLine(out_);
  const int used = std::min(rowUsed_, model_.width());
  for (int i = 0; i < used; ++i) {
    const Cell cell = row_[static_cast<std::size_t>(i)];
    setColour(cell.foreground, cell.background);
    putCharacter(cell.byte);
  }
  setColour(foreground, background);
  model_.place(model_.row(), std::min(column, model_.width() + 1));
}

void Console::waitForInput(int fd) {
  for (;;) {
    flush();
    safePoint();
    pollfd waits[2] = {{fd, POLLIN, 0}, {terminal_.wakeFd(), POLLIN, 0}};
    int ready = ::poll(waits, waits[1].fd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && waits[0].revents != 0) return;
  }
}

void Console::serveKeyboard(Keyboard& keyboard) {
  keyboard.addWaiting(takeTypedAhead());
  keyboard.setWaitPoint(
      [this] {
        flush();
        safePoint(true);
        return takeTypedAhead();
      },
      terminal_.wakeFd());
  if (terminal_.inputIsTerminal()) keyboard.setSuspendKey(terminal_.suspendKey());
}

void Console::giveBack() {
  flush();
  terminal_.giveBackForGood();
  restored_ = true;
}

}  // namespace dg
