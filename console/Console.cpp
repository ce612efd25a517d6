#include "console/Console.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "terminal/CodePage437.h"
#include "terminal/InputWait.h"
#include "terminal/Keyboard.h"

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
      model_(80, 1 << 30, !screen_),
      writer_(terminal, model_, coloursWanted()),
      out_(writer_.buffer()),
      streamOut_([&terminal](std::string_view bytes) { terminal.write(bytes); }) {}

void Console::setUp(Terminal::KeyboardMode keyboard) {
  terminal_.setUp(keyboard, screen_);
  // Started in the background: the terminal is set up once in the foreground.
  if (screen_ || glyphs_) {
    for (Terminal::Event event;
         (event = terminal_.nextEvent(true)).kind != Terminal::Event::Kind::none;)
      if (event.kind == Terminal::Event::Kind::stop) terminal_.stop(event.signal);
  }
  if (!screen_) return;
  writer_.setUp(false, typedAhead_);
  flush();
}

void Console::setColour(int foreground, int background) {
  writer_.setColour(foreground, background);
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
    for (char c : item) writer_.put(static_cast<unsigned char>(c));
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
  // Nothing of this program's to erase there: the blank would land on what
  // the terminal shows before the cursor's row.
  if (screen_ && writer_.atFirstCell()) return;
  // Three items, each with its own fit check.
  for (char c : eraseItems) write(std::string_view(&c, 1));
}

void Console::showCursor() {
  if (screen_) writer_.showCursor();
}

void Console::writeDirect(std::string_view bytes) {
  if (restored_) {
    terminal_.write(bytes);  // the terminal is the shell's again: the bytes alone
    return;
  }
  if (screen_)
    writer_.appendDirect(bytes);
  else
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
  flush();
}

void Console::beep() {
  if (screen_) writer_.bell();
}

void Console::doLineEnd() {
  if (screen_) {
    writer_.lineEnd();
    return;
  }
  out_ += "\r\n";
  model_.lineEnd();
}

void Console::maybeFlush() {
  if (screen_) {
    if (out_.size() < flushThreshold) return;
    // The rows ended so far; the row being written waits for its end, so that a
    // size change found now can still draw it for the new size.
    if (terminal_.eventsPending() || terminal_.sizeChanged()) safePoint();
    writer_.writeOut(true);
    return;
  }
  if (glyphs_) {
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
  if (screen_ && writer_.frameDue()) flush();
}

// The size is checked before every write: output made after a change is made
// for the new size.
void Console::flush() {
  settle();
  writeOut();
}

void Console::settle() {
  if (terminal_.eventsPending() || (screen_ && terminal_.sizeChanged())) safePoint();
}

// Everything buffered goes out.
void Console::writeOut() {
  if (screen_) {
    writer_.writeOut();
    return;
  }
  if (!glyphs_) {
    streamOut_.append(out_);
    out_.clear();
    streamOut_.writeAll();
    return;
  }
  if (out_.empty()) return;
  // What a stop in the background left waits here for the safe point.
  out_.erase(0, terminal_.write(out_));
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
  const bool ownRow = screen_ && !ownDrawing_;
  const bool needTerminal = screen_ || glyphs_ || keyboardWaits;
  bool rowTakenOff = false;
  bool continued = false;
  bool resized = false;
  if (screen_)
    writer_.writeOut(true);
  else
    writeOut();
  for (bool more = true; more;) {
    const Terminal::Event event = terminal_.nextEvent(needTerminal);
    switch (event.kind) {
      case Terminal::Event::Kind::none:
        more = false;
        break;
      case Terminal::Event::Kind::stop:
        // The row goes off the screen for the stop and comes back whole below
        // what the shell writes meanwhile.
        if (ownRow && column > 1 && !rowTakenOff) {
          writer_.takeRowOff();
          rowTakenOff = true;
        }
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
  if (!screen_ || !(continued || resized)) {
    if (rowTakenOff) writer_.drawRowAgain(column);
    writeOut();
    return;
  }
  if (resized && !ownDrawing_ && !rowTakenOff) {
    writer_.setUpAfterSizeChange(typedAhead_);
  } else {
    writeOut();
    // The line view draws the whole line again from where the terminal puts
    // the cursor: a window still being dragged is let settle first.
    if (ownDrawing_ && resized) writer_.waitForQuietSize(typedAhead_);
    writer_.setUp(resized, typedAhead_);
    if (ownDrawing_) {
      if (resized || takenBack_ == TakenBack::none)
        takenBack_ = resized ? TakenBack::resized : TakenBack::continued;
    } else {
      writer_.drawRowAgain(column);
    }
  }
  writeOut();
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
      [this, &keyboard] {
        flush();
        safePoint(true);
        // The drawing that holds the row draws it again once the wait ends.
        if (takenBack_ != TakenBack::none) keyboard.wake();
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
