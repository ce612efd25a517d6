#pragma once
// The one owner of the terminal's state: its modes, the setup the screen route
// needs, and giving everything back as it was on every ending, signals included.

#include <termios.h>

#include <csignal>
#include <optional>
#include <string>
#include <string_view>

namespace dg {

class Terminal {
 public:
  enum class KeyboardMode {
    quiet,  // no echo, lines not collected; signal keys still work
    raw,    // every key arrives as bytes, Ctrl+C and Ctrl+\ included
  };
  struct Size {
    int columns;
    int rows;
  };
  struct Position {
    int row;
    int column;
  };

  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  static bool outputIsTerminal();
  static bool inputIsTerminal();

  // Takes over the terminal: the keyboard (standard input, when it is one) in
  // `mode`, and, for the screen route, the controlling terminal for answers.
  void takeOver(KeyboardMode mode, bool screen);
  Size size() const;
  // Asks the terminal where its cursor stands; bytes typed before the answer
  // are appended to `typedAhead`.
  std::optional<Position> askCursorPosition(std::string& typedAhead);

  // Writes every byte to standard output; bytes the output does not take are dropped.
  static void writeOut(std::string_view bytes);

  // The bytes that give the screen back (and set it up again after a stop);
  // kept current by the console so that a signal can use them.
  void setLeaveSequence(std::string_view leave, std::string_view resume);
  // Gives the terminal back as it was: leave sequence, then the saved modes.
  void restore();
  // Sets the terminal up again after `restore` (after a stop, say).
  void resume();
  // True once after the program was stopped and continued: the cursor may
  // stand elsewhere now.
  bool takeResumed();

 private:
  static void onEndingSignal(int signal);
  static void onStopSignal(int signal);
  void installSignals();

  static constexpr std::size_t sequenceCapacity = 256;
  struct Sequence {
    char bytes[sequenceCapacity];
    std::size_t length = 0;
    void set(std::string_view text);
  };

  int keyboardFd_ = -1;  // whose modes were changed
  int answerFd_ = -1;    // where the cursor report is read
  int ttyFd_ = -1;       // /dev/tty when opened here
  bool modesSaved_ = false;
  bool screen_ = false;
  bool restored_ = true;
  volatile sig_atomic_t resumed_ = 0;
  termios saved_{};
  termios active_{};
  Sequence leave_;
  Sequence resume_;
};

}  // namespace dg
