#pragma once
// Where the console's output goes, decided once at the start: the screen
// (ScreenRoute), the stream to a file or pipe (StreamToFile) or the stream to
// a terminal (StreamToTerminal). Each owns its buffer; the console keeps the
// items, the fit rule and the event handling, and hands a route the bytes of
// an item once the fit rule has placed it.

#include <string>
#include <string_view>

#include "console/RowOwner.h"

namespace dg {

class OutputRoute {
 public:
  virtual ~OutputRoute() = default;

  // Whether the route draws the screen: the terminal set up for it, the
  // window's size followed, the screen brought back after a stop.
  virtual bool drawsScreen() const { return false; }
  // Whether every byte of an item takes a column of its own (the stream's
  // count), so that a run of single characters may go as a few items.
  virtual bool bytesAreColumns() const { return true; }
  // Whether the terminal's stops are carried out for it: set up in the
  // foreground, output in the background waiting for the safe point.
  virtual bool needsTerminal() const { return true; }

  // At the start, once the terminal is set up; true when it drew something.
  virtual bool setUp(std::string& /*typedAhead*/) { return false; }

  // An item's bytes where the fit rule placed it.
  virtual void put(std::string_view item) = 0;
  virtual void lineEnd() = 0;
  // Bytes that the terminal places by its own rules ("*Break*", the reports).
  virtual void putDirect(std::string_view bytes) = 0;
  // Whether the character left of the cursor is this program's to erase.
  virtual bool canEraseLeft() const { return true; }
  // The screen's progress dots: how many stand right before the cursor on
  // its row, and whether another fits there before the row's last column.
  virtual int dotsAtCursor() const { return 0; }
  virtual bool roomForDot() const { return false; }
  virtual void showCursor() {}
  virtual void beep() {}

  // The fast path of plain lines: the columns left on the row for bytes that
  // go out as they are; 0 where the route takes none.
  virtual int plainRoom() const { return 0; }
  // Only bytes that plainRoom said fit; the row ends at `column`.
  virtual void putPlain(std::string_view /*bytes*/, int /*column*/) {}

  // After an item: part of what is buffered goes out when it is much.
  virtual void maybeWriteOut() = 0;
  // Everything buffered goes out.
  virtual void writeOut() = 0;
  // At a safe point, before the terminal's events: what may go out now.
  virtual void writeBeforeEvents() { writeOut(); }
  // Whether a frame has passed since the last write (the screen's long loops).
  virtual bool frameDue() const { return false; }

  // A stop: the console's own row goes off the screen; true when it did.
  virtual bool takeRowOff() { return false; }
  // Whether the screen was set up for another size than the terminal's own,
  // which its pty does not tell yet (keys read meanwhile go to `typedAhead`).
  virtual bool sizeUnsettled(std::string& /*typedAhead*/) { return false; }
  // After the events: the screen set up again and the row drawn again by its
  // owner, `drawing` (the line view) while it holds the row, otherwise the
  // console's own.
  virtual void bringBack(bool /*continued*/, bool /*resized*/, bool /*rowTakenOff*/, int /*column*/,
                         RowOwner* /*drawing*/, std::string& /*typedAhead*/) {
    writeOut();
  }
};

}  // namespace dg
