#pragma once
// The one owner of the terminal's state: its modes, the bytes that give the
// screen back, and what the signals noted. A stop, a continue and a size change
// are carried out here at a safe point, never in the middle of a write.

#include <termios.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/LinkPace.h"
#include "terminal/TerminalDevice.h"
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
  // One thing that happened to the terminal, for the safe point to carry out.
  struct Event {
    enum class Kind {
      none,
      stop,       // a stop is due (`signal`): give the screen back, then stop()
      continued,  // set up again in the foreground: the cursor may stand elsewhere
      resized,    // the window has another size than the one last taken by size()
    };
    Kind kind = Kind::none;
    int signal = 0;
  };

  // `inFd` is the keyboard, `outFd` the console output.
  explicit Terminal(int inFd = 0, int outFd = 1);
  // The same through `device` (a scripted one in the tests), which outlives this.
  Terminal(TerminalDevice& device, int inFd, int outFd);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  bool outputIsTerminal() const;
  bool inputIsTerminal() const;

  // Takes over the terminal: the keyboard (standard input, when it is one) in
  // `mode`, and, for the screen route, the controlling terminal for answers.
  void setUp(KeyboardMode mode, bool screen);
  // The window's size, now taken as the one the output is made for.
  Size size();
  // Whether the window's size differs from the one size() last took (one
  // TIOCGWINSZ, no signal needed).
  bool sizeChanged() const;
  // When a size change was last found (nextEvent, or size() taking another
  // size); none before the first.
  std::chrono::steady_clock::time_point sizeChangeFound() const { return sizeFound_; }
  // The terminal's own answer shows a size its pty does not tell yet: a size
  // change for the next safe point.
  void noteSizeChange() { sizeDue_ = true; }
  // Until the window's size as the pty tells it has held for `hold`, or
  // `most` has passed, a stop is noted or, with `keyEnds`, a key is typed.
  // Keys stay unread.
  void waitForSteadySize(std::chrono::milliseconds hold, std::chrono::milliseconds most,
                         bool keyEnds);
  // Writes `questions` in one write and reads the first `count` cursor reports
  // they ask for, in order; fewer when the terminal does not answer in time.
  std::vector<Position> askCursorPositions(std::string_view questions, int count,
                                           std::string& typedAhead);

  // Writes every byte to the output, going on after an interruption or a
  // partial write; bytes the output does not take are dropped. Returns how
  // many were taken or dropped: fewer than all only when a terminal refuses
  // output to the background (SIGTTOU), the rest then waiting with the caller
  // for the safe point, which carries the stop out. After the end, with no
  // safe point to come, the stop comes inside the write.
  std::size_t write(std::string_view bytes);

  // The output in flight bounded by time, for the screen: before `next` bytes
  // go out, waits until the terminal has shown enough of what is on its way
  // (`floor`: the least that may be in flight, a row). Keys read meanwhile
  // wait in takeTyped().
  void paceOutput(std::size_t next, std::size_t floor);
  // The bytes that may be in flight now (`floor`: a row).
  std::size_t paceBudget(std::size_t floor) const { return pace_.budget(floor); }
  // Keys read while an answer was waited for.
  std::string takeTyped() { return std::move(typed_); }

  // Where an ending signal leaves the cursor; kept current by the console so
  // that the handler finds the bytes that give the screen back ready. A stop
  // and the end give it back from the main flow, with the cursor already there.
  void leaveCursorAt(int row, int column);

  // True when a signal noted something for the safe point.
  bool eventsPending() const { return signals_.pending() || setUpDue_ || sizeDue_; }
  // The next thing for the safe point, taken off the notes: a stop first, then
  // the settings taken again after a continue, then a size change (noted by
  // SIGWINCH or found by sizeChanged()). With `needTerminal`, a program
  // continued in the background gets a stop (SIGTTOU) until it is in the
  // foreground; without, it changes no setting there.
  Event nextEvent(bool needTerminal);
  // Gives the terminal back and stops by `signal`; returns once continued.
  void stop(int signal);
  // Readable while something waits for the safe point.
  int wakeFd() const { return signals_.wakeFd(); }
  // The keyboard's suspend key (of the settings found at start); -1: none.
  int suspendKey() const;

  // Gives the terminal back as it was, for good (all endings): leave bytes, a
  // late cursor answer taken off, the saved modes.
  void giveBackForGood();

 private:
  int modesFd() const;
  Size windowSize() const;
  void giveBack() { handBack(false); }
  // The terminal handed back: the give-back bytes, then the settings; for
  // good, a late answer to a cursor question is drained first.
  void handBack(bool forGood);
  void putBackModes();
  static std::string giveBackBytes();
  // What every give-back ends with: autowrap, the attributes, the cursor's
  // shape and its visibility as the shell has them.
  static void appendShellState(std::string& bytes);
  void leaveCursorWhereItIs();
  void drainLateAnswer();
  bool pacing() const;
  std::optional<Position> readAnswer(std::chrono::steady_clock::time_point deadline,
                                     std::string& bytes);

  std::unique_ptr<TerminalDevice> ownDevice_;  // the real one, unless given
  TerminalDevice& device_;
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
  Size size_{0, 0};  // as size() last took it; 0 x 0 before
  std::chrono::steady_clock::time_point sizeFound_{};
  bool sizeDue_ = false;  // noted by noteSizeChange, for the next safe point
  // The size waitForSteadySize last saw, and since when it has held.
  Size steadySize_{0, 0};
  std::chrono::steady_clock::time_point steadySince_{};
  std::string leave_;  // the bytes with which an ending signal gives the screen back
  int leaveRow_ = 0;
  int leaveColumn_ = 0;
  TerminalSignals signals_;
  LinkPace pace_;
  std::string typed_;  // keys read while an answer was waited for
};

}  // namespace dg
