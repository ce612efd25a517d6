#pragma once
// The one owner of the terminal's state: its modes, the bytes that give the
// screen back, and what the signals noted. A stop, a continue and a size change
// are carried out here at a safe point, never in the middle of a write.

#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/TerminalSignals.h"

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
  // What the signals brought since the last safe point.
  struct Events {
    bool continued = false;  // stopped (or not) and continued: the cursor may stand elsewhere
    bool resized = false;
  };

  // `inFd` is the keyboard, `outFd` the console output.
  explicit Terminal(int inFd = 0, int outFd = 1);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  bool outputIsTerminal() const;
  bool inputIsTerminal() const;

  // Takes over the terminal: the keyboard (standard input, when it is one) in
  // `mode`, and, for the screen route, the controlling terminal for answers.
  void setUp(KeyboardMode mode, bool screen);
  Size size() const;
  // Asks the terminal where its cursor stands; bytes typed before the answer
  // are appended to `typedAhead`.
  std::optional<Position> askCursorPosition(std::string& typedAhead);

  // Writes every byte to the output, going on after an interruption or a
  // partial write; bytes the output does not take are dropped.
  void write(std::string_view bytes);

  // Where an ending signal leaves the cursor; kept current by the console so
  // that the handler finds the bytes that give the screen back ready. A stop
  // and the end give it back from the main flow, with the cursor already there.
  void leaveCursorAt(int row, int column);

  // True when a safe point has something to carry out.
  bool eventsPending() const { return signals_.pending() || setUpDue_; }
  bool stopPending() const { return signals_.stopPending(); }
  // The safe point: carries out the stops and continues noted (giving the
  // terminal back, stopping, setting it up again in the foreground). With
  // `needTerminal`, a program continued in the background stops again until
  // it is in the foreground.
  Events takeEvents(bool needTerminal);
  // Readable while something waits for the safe point.
  int wakeFd() const { return signals_.wakeFd(); }
  // The keyboard's suspend key (of the settings found at start); -1: none.
  int suspendKey() const;

  // Gives the terminal back as it was, for good (all endings): leave bytes, a
  // late cursor answer taken off, the saved modes.
  void giveBackForGood();

 private:
  int modesFd() const;
  void giveBack();
  static std::string giveBackBytes();
  void stopHere(int signal);
  void drainLateAnswer();
  std::optional<Position> readAnswer(std::chrono::steady_clock::time_point deadline,
                                     std::string& bytes);

  int inFd_;
  int outFd_;
  int keyboardFd_ = -1;  // whose modes were changed
  int answerFd_ = -1;    // where the cursor report is read
  int ttyFd_ = -1;       // /dev/tty when opened here
  bool modesSaved_ = false;
  bool taken_ = false;     // set up by the program now
  bool finished_ = true;   // given back for good, or never taken
  bool setUpDue_ = false;  // continued, not yet set up again
  bool unanswered_ = false;
  std::chrono::steady_clock::time_point askedAt_{};
  termios saved_{};
  termios active_{};
  std::string leave_;  // the bytes with which an ending signal gives the screen back
  int leaveRow_ = 0;
  int leaveColumn_ = 0;
  TerminalSignals signals_;
};

}  // namespace dg
