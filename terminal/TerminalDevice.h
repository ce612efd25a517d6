#pragma once
// What the terminal does to its descriptors, behind one seam: the real calls
// on the descriptors here, a scripted twin in the tests. The signal handlers'
// own path stays on the raw descriptors: a handler calls no virtual function.

#include <sys/types.h>
#include <termios.h>

#include <cstddef>

namespace dg {

class TerminalDevice {
 public:
  virtual ~TerminalDevice() = default;

  virtual bool isTerminal(int fd) const = 0;
  // The controlling terminal, opened for reading and writing; -1: none.
  virtual int openControlling() = 0;
  virtual void close(int fd) = 0;
  virtual bool getModes(int fd, termios& modes) const = 0;
  virtual void setModes(int fd, const termios& modes) = 0;
  // The window's size on `fd`; false when the terminal tells none.
  virtual bool windowSize(int fd, int& columns, int& rows) const = 0;
  // True when the program's process group owns the terminal on `fd` (or `fd` is none).
  virtual bool inForeground(int fd) const = 0;
  // As write(2) and read(2): the count, or -1 with errno set.
  virtual ssize_t write(int fd, const char* bytes, std::size_t length) = 0;
  virtual ssize_t read(int fd, char* bytes, std::size_t length) = 0;
  // Waits up to `timeoutMs` for `fd` to be readable (or writable): 1 ready,
  // 0 not in time, -1 with errno set (EINTR: a signal came).
  virtual int waitReadable(int fd, int timeoutMs) = 0;
  virtual int waitWritable(int fd, int timeoutMs) = 0;
  // Stops the program by `signal` with its default action, SIGTSTP its whole
  // process group; returns once continued.
  virtual void stopBy(int signal) = 0;
};

// The real device: the calls on the descriptors.
class DescriptorDevice final : public TerminalDevice {
 public:
  bool isTerminal(int fd) const override;
  int openControlling() override;
  void close(int fd) override;
  bool getModes(int fd, termios& modes) const override;
  void setModes(int fd, const termios& modes) override;
  bool windowSize(int fd, int& columns, int& rows) const override;
  bool inForeground(int fd) const override;
  ssize_t write(int fd, const char* bytes, std::size_t length) override;
  ssize_t read(int fd, char* bytes, std::size_t length) override;
  int waitReadable(int fd, int timeoutMs) override;
  int waitWritable(int fd, int timeoutMs) override;
  void stopBy(int signal) override;
};

}  // namespace dg
