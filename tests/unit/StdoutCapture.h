#pragma once
// Runs console work on the stream route and hands back the bytes it wrote:
// standard output goes to a temporary file for the duration, so the console
// built inside sees no terminal.

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "console/Console.h"
#include "files/OpenFileTable.h"
#include "program/ProgramEnd.h"
#include "terminal/Terminal.h"

namespace dg {

class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = ::dup(1);
    if (file_ == nullptr || saved_ < 0 || ::dup2(::fileno(file_), 1) < 0)
      throw std::runtime_error("cannot redirect standard output");
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  ~StdoutCapture() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    std::fclose(file_);
  }

  // Everything written to standard output so far.
  std::string bytes() const {
    std::string out;
    char chunk[65536];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(::fileno(file_), chunk, sizeof chunk, at)) > 0; at += n)
      out.append(chunk, static_cast<std::size_t>(n));
    return out;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// What a console needs, built after standard output has been redirected.
struct StreamConsole {
  OpenFileTable files;
  Terminal terminal;
  Console console{terminal};
  ProgramEnd end{console, files};
};

// The stream bytes of `work`, flushed; standard output is back when it returns.
inline std::string streamOutput(const std::function<void(StreamConsole&)>& work) {
  StdoutCapture capture;
  StreamConsole stream;
  if (stream.console.isScreen()) throw std::logic_error("console is not on the stream route");
  work(stream);
  stream.console.flush();
  return capture.bytes();
}

}  // namespace dg
