#include "terminal/TerminalSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace dg {

namespace {

// The one instance, for the handlers.
TerminalSignals* signalTarget = nullptr;

void unblock(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// `restart`: a read or write the signal interrupts goes on by itself. A stop
// from the terminal (SIGTTOU, SIGTTIN) interrupts, so that the writer sees it.
void handle(int signal, void (*handler)(int), bool restart) {
  struct sigaction old {};
  if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = restart ? SA_RESTART : 0;
  sigaction(signal, &action, nullptr);
}

// Writes what a stalled output takes within about 0.2 s; true when every byte
// went out.
bool writeBounded(int fd, const char* bytes, std::size_t length) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  for (int waits = 0; length > 0 && waits < 4;) {
    ssize_t n = ::write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 50);
      ++waits;
    } else {
      break;
    }
  }
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
  return length == 0;
}

// Reads `fd` until a cursor answer has ended (its final R) or about 0.3 s
// have passed; what comes with it goes too.
void takeAnswerOff(int fd) {
  char bytes[64];
  for (int waits = 0; waits < 6;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ++waits;
      continue;
    }
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n <= 0) return;
    if (std::memchr(bytes, 'R', static_cast<std::size_t>(n)) != nullptr) return;
  }
}

}  // namespace

// One descriptor, not a pipe's two: a low limit of open files is left to the
// files themselves.
TerminalSignals::TerminalSignals() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TerminalSignals::~TerminalSignals() {
  if (signalTarget == this) {
    for (int signal : {SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH}) {
      struct sigaction old {};
      if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        std::signal(signal, SIG_DFL);
    }
    signalTarget = nullptr;
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TerminalSignals::install(const GiveBack& giveBack) {
  giveBack_ = giveBack;
  signalTarget = this;
  handle(SIGTERM, onEnding, false);
  handle(SIGHUP, onEnding, false);
  handle(SIGTSTP, onStop, true);
  handle(SIGTTIN, onStop, false);
  handle(SIGTTOU, onStop, false);
  handle(SIGCONT, onContinue, true);
  handle(SIGWINCH, onResize, true);
}

void TerminalSignals::publishLeave(std::string_view bytes) {
  const int next = 1 - current_.load();
  if (bytes.size() > leaveCapacity) bytes = bytes.substr(0, leaveCapacity);
  std::memcpy(leave_[next], bytes.data(), bytes.size());
  leaveLength_[next] = bytes.size();
  current_.store(next);
}

int TerminalSignals::takeStop() {
  int signal = stop_;
  stop_ = 0;
  drainWake();
  return signal;
}

bool TerminalSignals::takeContinued() {
  bool continued = continued_ != 0;
  continued_ = 0;
  drainWake();
  return continued;
}

bool TerminalSignals::takeResized() {
  bool resized = resized_ != 0;
  resized_ = 0;
  drainWake();
  return resized;
}

bool TerminalSignals::inForeground(int fd) {
  if (fd < 0) return true;
  pid_t owner = ::tcgetpgrp(fd);
  return owner < 0 || owner == ::getpgrp();
}

void TerminalSignals::wake() const {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void TerminalSignals::drainWake() const {
  if (wakeFd_ < 0 || pending()) return;
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
  if (pending()) wake();  // noted while draining
}

// Async-signal-safe: a stopped output (XOFF) starts again once its flow control
// is off, so the bytes can go out before the settings of the start come back.
// A terminal that reads nothing at all (a stalled link) has its pending output
// discarded (TCOFLUSH) after about 0.2 s, so that the bytes go out after it.
// Output cut short, by the discard or by the signal inside a write, leaves its
// last row cut where the terminal's cursor stands: that row is erased first.
void TerminalSignals::giveBackFromHandler() const {
  const GiveBack& g = giveBack_;
  const int tty = g.modesFd >= 0 ? g.modesFd : g.outFd;
  if (!inForeground(tty)) return;
  const bool ours = g.modesSaved && stillOurs(g.modesFd, g.active);
  if (ours) ::tcsetattr(g.modesFd, TCSANOW, &g.flowOff);
  if (g.outFd >= 0) {
    ::tcflow(g.outFd, TCOON);
    const int index = current_.load();
    // A cut row would show a cut position: the CAN ends a cut sequence, and the row
    // the terminal's cursor stands on is the one that was being written.
    static constexpr char eraseCutRow[] = "\x18\r\x1b[K";
    const std::size_t eraseLength = sizeof eraseCutRow - 1;
    const bool cut = writing_ != 0;
    const bool sent = (!cut || writeBounded(g.outFd, eraseCutRow, eraseLength)) &&
                      writeBounded(g.outFd, leave_[index], leaveLength_[index]);
    if (!sent) {
      ::tcflush(g.outFd, TCOFLUSH);
      writeBounded(g.outFd, eraseCutRow, eraseLength);
      writeBounded(g.outFd, leave_[index], leaveLength_[index]);
    }
  }
  if (asking_ != 0 && g.modesFd >= 0) takeAnswerOff(g.modesFd);
  if (ours) ::tcsetattr(g.modesFd, TCSANOW, &g.saved);
}

bool TerminalSignals::stillOurs(int fd, const termios& active) {
  termios now{};
  return ::tcgetattr(fd, &now) == 0 && sameSettings(now, active);
}

bool TerminalSignals::sameSettings(const termios& now, const termios& active) {
  // The bits this program changes, and the byte counts of its reads.
  const tcflag_t lflags = ECHO | ICANON | ISIG | IEXTEN;
  const tcflag_t iflags = ICRNL | INLCR | IGNCR;
  return (now.c_lflag & lflags) == (active.c_lflag & lflags) &&
         (now.c_iflag & iflags) == (active.c_iflag & iflags) &&
         now.c_cc[VMIN] == active.c_cc[VMIN] && now.c_cc[VTIME] == active.c_cc[VTIME];
}

void TerminalSignals::onEnding(int signal) {
  if (signalTarget != nullptr && signalTarget->taken_ != 0) {
    signalTarget->taken_ = 0;
    signalTarget->giveBackFromHandler();
  }
  std::signal(signal, SIG_DFL);
  unblock(signal);
  ::raise(signal);
}

// What the handlers that only notify share: the flag set, the waiting poll
// woken, errno left as the interrupted code had it.
void TerminalSignals::note(volatile sig_atomic_t TerminalSignals::*flag, int value) {
  int saved = errno;
  if (signalTarget != nullptr) {
    signalTarget->*flag = value;
    signalTarget->wake();
  }
  errno = saved;
}

void TerminalSignals::onStop(int signal) {
  note(&TerminalSignals::stop_, signal);
}

void TerminalSignals::onContinue(int) {
  note(&TerminalSignals::continued_, 1);
}

void TerminalSignals::onResize(int) {
  note(&TerminalSignals::resized_, 1);
}

}  // namespace dg
