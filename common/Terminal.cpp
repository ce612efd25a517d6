/*
 * Takes over the terminal's input modes and gives them back on every way out, including ending and
 * stopping signals. takeOver saves the old modes and installs the handlers, which reach the object
 * through one global pointer. restore and resume then swap between the program's state and the
 * user's, with one flag keeping either from running twice in a row. The leave and resume sequences
 * lie ready in fixed buffers, so a handler need not build them.
 */
#include "Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace dg {

namespace {

// The one terminal of the program, for the signal handlers.
Terminal* signalTarget = nullptr;

// A signal is blocked while its own handler runs; without this, raising it again there would only
// leave it pending.
void unblock(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Restarts interrupted reads and writes, but not poll, whose callers must allow for EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// Finds a cursor-position report (ESC [ row ; column R) in `bytes`.
bool findPositionReport(const std::string& bytes, std::size_t& start, std::size_t& end,
                        Terminal::Position& position) {
  // For "ab", ESC, "[12;40Rc" this gives start 2, end 10 and position 12, 40, so the caller can
  // keep "ab" and "c" as typed keys. An incomplete report gives false, and the caller scans again
  // once more bytes have come.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != '\x1b' || bytes[i + 1] != '[') continue;
    std::size_t j = i + 2;
    int numbers[2] = {0, 0};
    int index = 0;
    bool digits = false;
    for (; j < bytes.size(); ++j) {
      char c = bytes[j];
      if (c >= '0' && c <= '9') {
        numbers[index] = numbers[index] * 10 + (c - '0');
        digits = true;
      } else if (c == ';' && index == 0 && digits) {
        index = 1;
        digits = false;
      } else {
        break;
      }
    }
    if (j < bytes.size() && bytes[j] == 'R' && index == 1 && digits) {
      start = i;
      end = j + 1;
      position = {numbers[0], numbers[1]};
      return true;
    }
  }
  return false;
}

}  // namespace

void Terminal::Sequence::set(std::string_view text) {
  // Zero length during the copy makes a restore from a signal handler write nothing rather than
  // half-replaced bytes.
  length = 0;
  if (text.size() > sequenceCapacity) text = text.substr(0, sequenceCapacity);
  std::memcpy(bytes, text.data(), text.size());
  length = text.size();
}

Terminal::~Terminal() {
  restore();
  // Cleared so that a later signal cannot reach the destroyed object.
  if (signalTarget == this) signalTarget = nullptr;
  if (ttyFd_ >= 0) ::close(ttyFd_);
}

bool Terminal::outputIsTerminal() {
  return ::isatty(1) == 1;
}
bool Terminal::inputIsTerminal() {
  return ::isatty(0) == 1;
}

void Terminal::takeOver(KeyboardMode mode, bool screen) {
  screen_ = screen;
  if (inputIsTerminal()) {
    keyboardFd_ = 0;
  } else if (screen) {
    // With input redirected, the controlling terminal is opened just to receive the answer to the
    // cursor question.
    ttyFd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    keyboardFd_ = ttyFd_;
    mode = KeyboardMode::quiet;  // the keyboard is not read; only answers are
  }
  answerFd_ = screen ? keyboardFd_ : -1;
  if (keyboardFd_ >= 0 && tcgetattr(keyboardFd_, &saved_) == 0) {
    modesSaved_ = true;
    active_ = saved_;
    active_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    if (mode == KeyboardMode::raw) {
      // Ctrl+C and similar keys arrive as bytes instead of signals, Enter stays CR, and Ctrl+S and
      // Ctrl+Q no longer stop the output.
      active_.c_lflag &= ~static_cast<tcflag_t>(ISIG | IEXTEN);
      active_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    }
    // A read waits for at least one byte, with no time limit.
    active_.c_cc[VMIN] = 1;
    active_.c_cc[VTIME] = 0;
    tcsetattr(keyboardFd_, TCSANOW, &active_);
  }
  // Must come before the handlers are installed, or a signal would find nothing to restore.
  restored_ = false;
  installSignals();
}

void Terminal::installSignals() {
  signalTarget = this;
  handle(SIGTERM, onEndingSignal);
  handle(SIGHUP, onEndingSignal);
  handle(SIGTSTP, onStopSignal);
  handle(SIGTTIN, onStopSignal);
  handle(SIGTTOU, onStopSignal);
}

Terminal::Size Terminal::size() const {
  winsize ws{};
  // A terminal reporting zero rows or columns counts as unknown and gets 80 by 25.
  if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
    return {ws.ws_col, ws.ws_row};
  return {80, 25};
}

std::optional<Terminal::Position> Terminal::askCursorPosition(std::string& typedAhead) {
  if (answerFd_ < 0) return std::nullopt;
  writeOut("\x1b[6n");
  std::string bytes;
  int waited = 0;
  constexpr int timeoutMs = 500;
  constexpr int stepMs = 10;
  while (waited < timeoutMs) {
    pollfd p{answerFd_, POLLIN, 0};
    int ready = ::poll(&p, 1, stepMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      char chunk[256];
      ssize_t n = ::read(answerFd_, chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0, end = 0;
      Position position{};
      if (findPositionReport(bytes, start, end, position)) {
        typedAhead += bytes.substr(0, start);
        typedAhead += bytes.substr(end);
        return position;
      }
    } else {
      // Only polls without input use up the time: 50 of them at 10 ms make the 500 ms limit.
      waited += stepMs;
    }
  }
  // Without an answer everything read is handed on as typed keys, so none are lost.
  typedAhead += bytes;
  return std::nullopt;
}

void Terminal::writeOut(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n > 0) {
      // A write may take only part of the bytes; the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{1, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return;  // the output takes no more: the rest is lost
    }
  }
}

void Terminal::setLeaveSequence(std::string_view leave, std::string_view resume) {
  leave_.set(leave);
  resume_.set(resume);
}

void Terminal::restore() {
  if (restored_) return;
  // Set before the work, so a signal arriving in the middle, or the destructor later, does not
  // repeat it.
  restored_ = true;
  if (leave_.length > 0) writeOut(std::string_view(leave_.bytes, leave_.length));
  if (modesSaved_) tcsetattr(keyboardFd_, TCSANOW, &saved_);
}

void Terminal::resume() {
  if (!restored_) return;
  restored_ = false;
  // The reverse of restore: the modes first, then the screen sequence.
  if (modesSaved_) tcsetattr(keyboardFd_, TCSANOW, &active_);
  if (resume_.length > 0) writeOut(std::string_view(resume_.bytes, resume_.length));
}

bool Terminal::takeResumed() {
  // Tells the caller once that the program was stopped and continued, so it can redraw.
  if (resumed_ == 0) return false;
  resumed_ = 0;
  return true;
}

void Terminal::onEndingSignal(int signal) {
  if (signalTarget != nullptr) signalTarget->restore();
  // With the default action back, raising the signal again ends the process by that signal, which
  // its parent can see in the wait status.
  std::signal(signal, SIG_DFL);
  unblock(signal);
  ::raise(signal);
}

void Terminal::onStopSignal(int signal) {
  // The interrupted code may be about to read errno, which the calls below can change.
  int saved = errno;
  if (signalTarget != nullptr) signalTarget->restore();
  // The default action is needed for the raise below to stop the process; execution goes on after
  // it when the process is continued.
  std::signal(signal, SIG_DFL);
  unblock(signal);
  ::raise(signal);
  // Continued: take the terminal over again.
  handle(signal, onStopSignal);
  if (signalTarget != nullptr) {
    signalTarget->resume();
    signalTarget->resumed_ = 1;
  }
  errno = saved;
}

}  // namespace dg
