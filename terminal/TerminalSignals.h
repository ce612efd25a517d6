#pragma once
// The signals that concern the terminal. Their handlers only note what came and
// wake a waiting poll; the terminal carries a stop, a continue or a size change
// out at its next safe point. An ending (SIGTERM, SIGHUP) gives the terminal
// back right in the handler, from settings and bytes published for it, without
// waiting long for a stopped output, and then ends the program by the signal.

#include <termios.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <string_view>

namespace dg {

class TerminalSignals {
 public:
  // What an ending gives back: the settings of the start, on `modesFd`, and the
  // bytes of `publishLeave`, on `outFd`.
  struct GiveBack {
    int modesFd = -1;
    int outFd = -1;
    bool modesSaved = false;
    termios saved{};
    termios active{};   // the settings this program set
    termios flowOff{};  // the same without output flow control
  };

  // Whether `fd` still has the settings `active` this program set: another
  // program (a pager on the same terminal) may have set its own meanwhile, and
  // those are left as they are. Async-signal-safe.
  static bool stillOurs(int fd, const termios& active);
  // Whether the settings `now` are still `active` in the bits this program changes.
  static bool sameSettings(const termios& now, const termios& active);

  TerminalSignals();
  ~TerminalSignals();
  TerminalSignals(const TerminalSignals&) = delete;
  TerminalSignals& operator=(const TerminalSignals&) = delete;

  // Installs the handlers; a signal ignored at start stays ignored.
  void install(const GiveBack& giveBack);
  // The bytes that give the screen back; an ending signal may use them at any moment.
  void publishLeave(std::string_view bytes);
  // Whether the terminal is set up by the program now (else an ending leaves it alone).
  void setTaken(bool taken) { taken_ = taken ? 1 : 0; }
  // Whether the main flow is inside a write to the terminal: an ending then finds the
  // row being written cut, and erases it.
  void setWriting(bool writing) { writing_ = writing ? 1 : 0; }
  bool writing() const { return writing_ != 0; }
  // Whether the main flow waits for a cursor answer: an ending takes it off
  // the terminal before the settings go back, so that the shell never reads it.
  void setAsking(bool asking) { asking_ = asking ? 1 : 0; }

  // Readable while something noted waits to be carried out.
  int wakeFd() const { return wakeFd_; }
  bool pending() const { return stop_ != 0 || continued_ != 0 || resized_ != 0; }
  bool stopPending() const { return stop_ != 0; }
  // The stop signal noted (0: none), and whether a continue or a size change came.
  int takeStop();
  bool takeContinued();
  bool takeResized();

  // True when the program's process group owns the terminal on `fd` (or `fd` is none).
  static bool inForeground(int fd);

 private:
  static void onEnding(int signal);
  static void onStop(int signal);
  static void onContinue(int signal);
  static void onResize(int signal);
  static void note(volatile sig_atomic_t TerminalSignals::*flag, int value);
  void wake() const;
  void drainWake() const;
  void giveBackFromHandler() const;

  static constexpr std::size_t leaveCapacity = 512;
  int wakeFd_ = -1;
  GiveBack giveBack_{};
  // Two buffers: the handler reads the one `current_` names while the other is rewritten.
  char leave_[2][leaveCapacity]{};
  std::size_t leaveLength_[2] = {0, 0};
  std::atomic<int> current_{0};
  volatile sig_atomic_t taken_ = 0;
  volatile sig_atomic_t writing_ = 0;
  volatile sig_atomic_t asking_ = 0;
  volatile sig_atomic_t stop_ = 0;
  volatile sig_atomic_t continued_ = 0;
  volatile sig_atomic_t resized_ = 0;
};

}  // namespace dg
