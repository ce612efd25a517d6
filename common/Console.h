#pragma once
// All console output of a program, on one of two routes decided at start: the
// screen (a terminal driven by its own cursor model) or the stream (standard
// output redirected: exactly the bytes of the items, line ends as CR LF).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "OpenFileTable.h"
#include "ScreenModel.h"
#include "Terminal.h"

namespace dg {

// Thrown to leave the program with its exit status once everything is closed.
struct ProgramEnd {
  int status;
};

class Console {
 public:
  static constexpr int brightWhite = 15;
  static constexpr int yellow = 14;
  static constexpr int lightGrey = 7;
  static constexpr int black = 0;

  Console(Terminal& terminal, OpenFileTable& files);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Takes the start position from the terminal and sets the screen up.
  void start(Terminal::KeyboardMode keyboard);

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
  void eraseLeft();
  void showCursor();
  [[noreturn]] void exitSequence();
  [[noreturn]] void endProgram();

  bool isScreen() const { return screen_; }
  bool isStream() const { return !screen_; }
  void beep();
  void flush();
  // On the screen: flushes when the last flush is a frame ago, so that long
  // loops stay visible without a write per step.
  void flushSoon();
  // Puts the screen and the terminal back as they were (all endings).
  void restore();
  // Keys typed while the start position was asked.
  std::string takeTypedAhead() { return std::move(typedAhead_); }

  // The line input's own drawing on the screen: the line is drawn from where
  // it began, wrapping like any output, with a visible cursor at `cursor`.
  void beginLineInput();
  void showLineInput(std::string_view text, std::size_t cursor, bool insertMode);
  void endLineInput(std::string_view text);

 private:
  void putCharacter(unsigned char byte);
  void doLineEnd();
  void syncCursor();
  void syncColour();
  void updateLeaveSequence();
  void findCursorAfterStop();
  void maybeFlush();

  Terminal& terminal_;
  OpenFileTable& files_;
  bool screen_;
  bool colours_;
  ScreenModel model_;
  int foreground_ = lightGrey;
  int background_ = black;
  bool cursorVisible_ = false;
  int termRow_ = 0;  // where the terminal's own cursor is; 0 when unknown
  int termColumn_ = 0;
  int termForeground_ = -1;
  int termBackground_ = -1;
  std::chrono::steady_clock::time_point lastFlush_{};
  std::string out_;
  std::string typedAhead_;
  int lineRow_ = 1;
  int lineColumn_ = 1;
  std::size_t lineDrawn_ = 0;
};

}  // namespace dg
