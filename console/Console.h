#pragma once
// All console output of a program, on one of three routes decided at start
// (OutputRoute): the screen (a terminal driven by its own screen model), the
// stream to a file or pipe, or the stream to a terminal (standard output
// redirected, or TERM=dumb: exactly the bytes of the items, line ends as CR
// LF). The console keeps the items, the fit rule and the safe point.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "console/OutputRoute.h"
#include "console/RowOwner.h"
#include "console/ScreenModel.h"
#include "console/ScreenWriter.h"
#include "terminal/Terminal.h"

namespace dg {

class Keyboard;

class Console {
 public:
  static constexpr int brightWhite = 15;
  static constexpr int yellow = 14;
  static constexpr int lightGrey = 7;
  static constexpr int black = 0;

  explicit Console(Terminal& terminal);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Takes the start position from the terminal and sets the screen up.
  void setUp(Terminal::KeyboardMode keyboard);

  void setColour(int foreground, int background);
  void write(std::string_view item);
  // Each character an item of its own, as one write call per character would
  // give; on the stream without a call per character.
  void writeEach(std::string_view characters);
  void writeLine(std::string_view item);
  void writeNumber(std::int32_t number);
  void writeNumberLine(std::int32_t number);
  static std::string numberText(std::int32_t number);
  void lineEnd();
  // The erase of the character left of the cursor: cursor left, a blank,
  // cursor left, each an item of its own.
  static constexpr std::string_view eraseItems = "\x1d \x1d";
  void eraseLeft();
  void showCursor();
  // Bytes written as they are, outside the fit rule ("*Break*", the reports);
  // the screen model follows them.
  void writeDirect(std::string_view bytes);

  // The fast path of plain lines (the hit lines): the columns left on the
  // row for bytes that go out as they are, on the stream to a file or pipe
  // with no terminal event to carry out; 0 otherwise.
  int plainRoom() const;
  // Bytes that go out as they are, after what the console holds, and end on
  // the row at `column` (1 after a line end); only bytes that plainRoom said
  // fit, so that no item's fit rule would have cut them.
  void putPlain(std::string_view bytes, int column);

  // Whether the output draws the screen (not a stream).
  bool isScreen() const { return route_->drawsScreen(); }
  bool inputIsTerminal() const { return terminal_.inputIsTerminal(); }
  bool outputIsTerminal() const { return terminal_.outputIsTerminal(); }
  void beep();
  void flush();
  // On the screen: flushes when the last flush is a frame ago, so that long
  // loops stay visible without a write per step.
  void flushSoon();
  // Puts the screen and the terminal back as they were, for good (all endings).
  void giveBack();
  // Keys typed while the terminal was asked where its cursor stands.
  std::string takeTypedAhead();
  // The output bytes that may be on their way to the terminal now (the screen's).
  std::size_t outputBudget() const;

  // Hands the output on, then waits until `fd` has bytes to read (or its end),
  // carrying out stops, continues and size changes meanwhile.
  void waitForInput(int fd);
  // The keyboard waits through the console: output handed on before every
  // wait, the terminal's events carried out, keys typed meanwhile kept.
  void serveKeyboard(Keyboard& keyboard);

  int width() const { return model_.width(); }
  int column() const { return model_.column(); }
  // The screen's writer, for a drawing of its own (the line view); none on
  // a stream.
  ScreenWriter* drawing() { return screenWriter_; }
  // The dots of a run of progress steps, `steps` their characters ('.' a dot
  // grown, the erase items one gone): on a stream every step as items of its
  // own; on the screen only where they end, `shown` dots, as many of them as
  // fit on the row before its last column.
  void writeSteps(std::string_view steps, int shown);
  // While a drawing of its own (the line view) holds the row being written, a
  // continue or a size change leaves that row to it: the safe point sets the
  // terminal up again and calls its drawAgain. nullptr: the row is the
  // console's own again.
  void holdRow(RowOwner* drawing) { drawing_ = drawing; }
  // Carries out a size change or a stop noted since the last write now, so
  // that a drawing of its own is made for the terminal as it is.
  void settle();

 private:
  void doLineEnd();
  void safePoint(bool keyboardWaits = false);
  void writeOut();
  void maybeFlush();

  Terminal& terminal_;
  bool inSafePoint_ = false;
  bool restored_ = false;
  ScreenModel model_;
  std::unique_ptr<OutputRoute> route_;
  ScreenWriter* screenWriter_ = nullptr;  // the screen route's, when it is the one
  std::string typedAhead_;
  RowOwner* drawing_ = nullptr;  // the drawing that holds the row, if one does
};

}  // namespace dg
