#pragma once
// The components every program has, one instance each, alive from start to
// end, and the run that turns every ending into the exit status.

#include <functional>
#include <string_view>

#include "console/Console.h"
#include "console/ProgressIndicator.h"
#include "files/OpenFileTable.h"
#include "program/FailureHandler.h"
#include "program/ProgramEnd.h"
#include "terminal/Terminal.h"

namespace dg {

class Program {
 public:
  explicit Program(std::string_view moduleName);

  Console& console() { return console_; }
  FailureHandler& failures() { return failures_; }
  ProgramEnd& end() { return end_; }
  ProgressIndicator& progress() { return progress_; }
  OpenFileTable& openFiles() { return openFiles_; }

  // Runs the program's main flow; returns its exit status.
  int run(Terminal::KeyboardMode keyboard, const std::function<void()>& mainFlow);

 private:
  // Built before every other part, which relies on what it sets up: the
  // standard descriptors open, and the signals the programs ignore.
  struct PreparedProcess {
    PreparedProcess();
  };

  PreparedProcess prepared_;
  OpenFileTable openFiles_;
  Terminal terminal_;
  Console console_;
  ProgramEnd end_;
  FailureHandler failures_;
  ProgressIndicator progress_;
};

}  // namespace dg
