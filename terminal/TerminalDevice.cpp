#include "terminal/TerminalDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include "terminal/TerminalSignals.h"

namespace dg {

namespace {

// Poll's count is cut down to 1, 0 or -1; a negative `timeoutMs` waits without limit.
int waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  if (ready <= 0) return ready;
  return (p.revents & events) != 0 ? 1 : 0;
}

}  // namespace

bool DescriptorDevice::isTerminal(int fd) const {
  return ::isatty(fd) == 1;
}

int DescriptorDevice::openControlling() {
  // O_NOCTTY keeps the open from giving the process a controlling terminal; O_CLOEXEC keeps the
  // descriptor out of programs it executes.
  return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void DescriptorDevice::close(int fd) {
  ::close(fd);
}

bool DescriptorDevice::getModes(int fd, termios& modes) const {
  return tcgetattr(fd, &modes) == 0;
}

void DescriptorDevice::setModes(int fd, const termios& modes) {
  tcsetattr(fd, TCSANOW, &modes);
}

bool DescriptorDevice::windowSize(int fd, int& columns, int& rows) const {
  winsize ws{};
  // On failure `columns` and `rows` keep the caller's values.
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return false;
  columns = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

bool DescriptorDevice::inForeground(int fd) const {
  return TerminalSignals::inForeground(fd);
}

ssize_t DescriptorDevice::write(int fd, const char* bytes, std::size_t length) {
  return ::write(fd, bytes, length);
}

ssize_t DescriptorDevice::read(int fd, char* bytes, std::size_t length) {
  return ::read(fd, bytes, length);
}

int DescriptorDevice::waitReadable(int fd, int timeoutMs) {
  return waitFor(fd, POLLIN, timeoutMs);
}

int DescriptorDevice::waitWritable(int fd, int timeoutMs) {
  return waitFor(fd, POLLOUT, timeoutMs);
}

void DescriptorDevice::stopBy(int signal) {
  struct sigaction own {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(signal, &stop, &own);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  // A suspend stops the whole job, so that a wrapper in it (a shell without
  // exec, a script) stops too and the shell sees the job stopped. A stop for
  // the background concerns this program alone.
  if (signal == SIGTSTP)
    ::kill(0, signal);
  else
    ::raise(signal);  // stops here until continued
  sigaction(signal, &own, nullptr);
}

}  // namespace dg
