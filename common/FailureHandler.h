#pragma once
// How a program ends when an operation fails: the fatal-error report for the
// numbered failures, the untrapped-error report for the rest, and the break.

#include <cstdint>
#include <string_view>

#include "Console.h"
#include "ErrorNumbers.h"
#include "OpenFileTable.h"

namespace dg {

// Carries a raised error number from the failing operation up to the main flow.
struct RaisedError {
  ErrorNumber number;
};

class FailureHandler {
 public:
  // `moduleName` is the eight characters the untrapped-error report names.
  FailureHandler(Console& console, OpenFileTable& files, std::string_view moduleName);
  FailureHandler(const FailureHandler&) = delete;
  FailureHandler& operator=(const FailureHandler&) = delete;

  void installFatalErrorReport();
  [[noreturn]] void raiseError(ErrorNumber number);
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
  std::string_view module_;
  ReportState state_ = ReportState::notInstalled;
};

}  // namespace dg
