#pragma once
// How a program ends when an operation fails: the fatal-error report for the
// numbered failures, the untrapped-error report for the rest, and the break.

#include <cstdint>
#include <string_view>

#include "console/Console.h"
#include "files/ErrorNumbers.h"
#include "files/OpenFileTable.h"
#include "files/RaisedError.h"
#include "program/ProgramEnd.h"

namespace dg {

class FailureHandler {
 public:
  // `moduleName` is the eight characters the untrapped-error report names.
  FailureHandler(Console& console, OpenFileTable& files, ProgramEnd& end,
                 std::string_view moduleName);
  FailureHandler(const FailureHandler&) = delete;
  FailureHandler& operator=(const FailureHandler&) = delete;

  // A failing operation calls raiseError (files/RaisedError.h), which the
  // program frame hands to report.
  void installFatalErrorReport();
  // A raised error's report: the fatal-error report once it is installed and
  // while the files are not being closed; the untrapped-error report otherwise.
  [[noreturn]] void report(const RaisedError& raised);
  [[noreturn]] void fatalErrorReport(ErrorNumber number);
  [[noreturn]] void untrappedErrorReport(ErrorNumber number, const void* place);
  // The break at the query prompt, with the cursor already after the typed text.
  [[noreturn]] void breakAtPrompt();

  // "SSSS:OOOO": where in the program the failing operation was called.
  static std::string placeText(const void* place);

 private:
  enum class ReportState { notInstalled, installed, running };
  void closingPrompt();

  Console& console_;
  OpenFileTable& files_;
  ProgramEnd& end_;
  std::string_view module_;
  ReportState state_ = ReportState::notInstalled;
};

}  // namespace dg
