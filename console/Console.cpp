#include "console/Console.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "console/ScreenRoute.h"
#include "console/StreamToFile.h"
#include "console/StreamToTerminal.h"
#include "terminal/InputWait.h"
#include "terminal/Keyboard.h"

namespace dg {

namespace {

bool dumbTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
}

bool coloursWanted() {
  const char* noColour = std::getenv("NO_COLOR");
  return noColour == nullptr || *noColour == '\0';
}

}  // namespace

Console::Console(Terminal& terminal)
    : terminal_(terminal), model_(80, 1 << 30, !(terminal.outputIsTerminal() && !dumbTerminal())) {
  // The route, once: a terminal is drawn on unless it is dumb; a dumb one
  // gets the stream with glyphs, a file or pipe the stream's exact bytes.
  const auto safePoint = [this] { this->safePoint(); };
  if (terminal.outputIsTerminal() && !dumbTerminal()) {
    auto screen = std::make_unique<ScreenRoute>(terminal, model_, coloursWanted(), safePoint);
    screenWriter_ = &screen->writer();
    route_ = std::move(screen);
  } else if (terminal.outputIsTerminal()) {
    route_ = std::make_unique<StreamToTerminal>(terminal, model_, safePoint);
  } else {
    route_ = std::make_unique<StreamToFile>(terminal, model_);
  }
}

void Console::setUp(Terminal::KeyboardMode keyboard) {
  terminal_.setUp(keyboard, route_->drawsScreen());
  // Started in the background: the terminal is set up once in the foreground.
  if (route_->needsTerminal()) {
    for (Terminal::Event event;
         (event = terminal_.nextEvent(true)).kind != Terminal::Event::Kind::none;)
      if (event.kind == Terminal::Event::Kind::stop) terminal_.stop(event.signal);
  }
  if (route_->setUp(typedAhead_)) flush();
}

void Console::setColour(int foreground, int background) {
  if (screenWriter_) screenWriter_->setColour(foreground, background);
}

void Console::write(std::string_view item) {
  if (terminal_.eventsPending()) safePoint();
  if (model_.needsLineEnd(item.size())) doLineEnd();
  route_->put(item);
  maybeFlush();
}

int Console::plainRoom() const {
  return route_->plainRoom();
}

void Console::putPlain(std::string_view bytes, int column) {
  route_->putPlain(bytes, column);
}

void Console::writeSteps(std::string_view steps, int shown) {
  if (route_->bytesAreColumns()) {
    writeEach(steps);
    return;
  }
  // The screen's dots never leave their row: no wrap, no move back into a row
  // above, which a size change on its way may have made another's. A narrow
  // window shows fewer; a size change finds the dots standing where they were.
  for (;;) {
    // A size change first: the room is the new row's.
    if (terminal_.eventsPending()) safePoint();
    const int standing = route_->dotsAtCursor();
    if (standing < shown && route_->roomForDot())
      write(".");
    else if (standing > shown)
      eraseLeft();
    else
      break;
  }
}

void Console::writeEach(std::string_view characters) {
  if (!route_->bytesAreColumns()) {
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
  // Nothing of this program's to erase there: the blank would land on what
  // the terminal shows before the cursor's row.
  if (!route_->canEraseLeft()) return;
  // Three items, each with its own fit check.
  for (char c : eraseItems) write(std::string_view(&c, 1));
}

void Console::showCursor() {
  route_->showCursor();
}

void Console::writeDirect(std::string_view bytes) {
  if (restored_) {
    terminal_.write(bytes);  // the terminal is the shell's again: the bytes alone
    return;
  }
  route_->putDirect(bytes);
  for (char c : bytes) {
    if (c == '\r') {
      model_.place(model_.row(), 1);
    } else if (c == '\n') {
      if (model_.row() < model_.windowBottom()) model_.place(model_.row() + 1, model_.column());
    } else if (model_.column() <= model_.width()) {
      model_.advance();
    }
  }
  flush();
}

void Console::beep() {
  route_->beep();
}

void Console::doLineEnd() {
  route_->lineEnd();
}

void Console::maybeFlush() {
  route_->maybeWriteOut();
}

void Console::flushSoon() {
  if (route_->frameDue()) flush();
}

// The size is checked before every write: output made after a change is made
// for the new size.
void Console::flush() {
  settle();
  writeOut();
}

void Console::settle() {
  bool due = terminal_.eventsPending() || (route_->drawsScreen() && terminal_.sizeChanged());
  // A key is drawn for the size the terminal has, which its pty may not tell
  // yet: the line view draws the whole line again for it.
  if (!due && drawing_ && route_->sizeUnsettled(typedAhead_)) {
    terminal_.noteSizeChange();
    due = true;
  }
  if (due) safePoint();
}

// Everything buffered goes out.
void Console::writeOut() {
  route_->writeOut();
}

// Stops, continues and size changes, between two writes: each event the
// terminal has for it carried out in one place.
void Console::safePoint(bool keyboardWaits) {
  if (inSafePoint_) return;
  inSafePoint_ = true;
  struct Leave {
    bool& busy;
    ~Leave() { busy = false; }
  } leave{inSafePoint_};
  // The row being written is the console's own, unless a drawing of its own
  // (the line view) takes care of itself.
  const int column = model_.column();
  const bool needTerminal = route_->needsTerminal() || keyboardWaits;
  bool rowTakenOff = false;
  bool continued = false;
  bool resized = false;
  route_->writeBeforeEvents();
  for (bool more = true; more;) {
    const Terminal::Event event = terminal_.nextEvent(needTerminal);
    switch (event.kind) {
      case Terminal::Event::Kind::none:
        more = false;
        break;
      case Terminal::Event::Kind::stop:
        // The row goes off the screen for the stop and comes back whole below
        // what the shell writes meanwhile.
        if (!drawing_ && column > 1 && !rowTakenOff) rowTakenOff = route_->takeRowOff();
        writeOut();
        terminal_.stop(event.signal);
        break;
      case Terminal::Event::Kind::continued:
        continued = true;
        break;
      case Terminal::Event::Kind::resized:
        resized = true;
        break;
    }
  }
  route_->bringBack(continued, resized, rowTakenOff, column, drawing_, typedAhead_);
}

void Console::waitForInput(int fd) {
  flush();
  safePoint();
  dg::waitForInput(fd, terminal_.wakeFd(), -1, [this] {
    flush();
    safePoint();
    return false;
  });
}

void Console::serveKeyboard(Keyboard& keyboard) {
  keyboard.addWaiting(takeTypedAhead());
  keyboard.setWaitPoint(
      [this] {
        // The row's owner draws it again within the safe point, the wait
        // going on after.
        flush();
        safePoint(true);
        return takeTypedAhead();
      },
      terminal_.wakeFd());
  if (terminal_.inputIsTerminal()) keyboard.setSuspendKey(terminal_.suspendKey());
}

std::string Console::takeTypedAhead() {
  std::string keys;
  keys.swap(typedAhead_);
  return keys + terminal_.takeTyped();
}

std::size_t Console::outputBudget() const {
  if (!screenWriter_) return std::numeric_limits<std::size_t>::max();
  return terminal_.paceBudget(screenWriter_->rowBytes());
}

void Console::giveBack() {
  flush();
  terminal_.giveBackForGood();
  restored_ = true;
}

}  // namespace dg
