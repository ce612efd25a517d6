/*
 * Decides how a failure ends the program. While the fatal-error report is installed, a raised
 * number travels as a RaisedError exception to the main flow, which then asks for that report;
 * before that, or once a report is running, the untrapped-error report is written on the spot. The
 * endings written out here throw ProgramEnd with the exit status, so the stack unwinds before the
 * program leaves.
 */
#include "FailureHandler.h"

#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace dg {

FailureHandler::FailureHandler(Console& console, OpenFileTable& files, std::string_view moduleName)
    : console_(console), files_(files), module_(moduleName) {
  // The callback keeps this object's address, so the handler must stay in place while the table
  // can still report a failed close.
  files_.onCloseFailure(
      [this](ErrorNumber number) { untrappedErrorReport(number, __builtin_return_address(0)); });
}

void FailureHandler::installFatalErrorReport() {
  state_ = ReportState::installed;
}

void FailureHandler::raiseError(ErrorNumber number) {
  // Throwing needs a main flow ready to catch and report. A failure while files are closing or a
  // report is running goes to the untrapped report instead, so one report cannot start another of
  // its own kind.
  if (number >= 1 && number <= 255 && state_ == ReportState::installed && !files_.closing())
    throw RaisedError{number};
  untrappedErrorReport(number, __builtin_return_address(0));
}

void FailureHandler::raiseInternal(InternalFailure failure) {
  const void* place = __builtin_return_address(0);
  if (state_ == ReportState::notInstalled) {
    // Before the first step nothing is set up: the text alone, then the usual end.
    console_.restore();
    Terminal::writeOut(internalText(failure));
    files_.closeAllQuietly();
    throw ProgramEnd{0};
  }
  untrappedErrorReport(failure, place);
}

void FailureHandler::fatalErrorReport(ErrorNumber number) {
  // Set before any output, so a failure during the report is no longer thrown as RaisedError.
  state_ = ReportState::running;
  console_.write("Fatal error;");
  console_.writeNumberLine(number);
  console_.endProgram();
}

void FailureHandler::untrappedErrorReport(ErrorNumber number, const void* place) {
  untrapped(messageText(number), true, true, place);
}

void FailureHandler::untrappedErrorReport(InternalFailure failure, const void* place) {
  bool bookkeeping =
      failure == InternalFailure::stringSpaceCorrupt || failure == InternalFailure::outOfStackSpace;
  untrapped(internalText(failure), bookkeeping, bookkeeping, place);
}

void FailureHandler::untrapped(std::string_view text, bool withPlace, bool prompt,
                               const void* place) {
  state_ = ReportState::running;
  // The terminal goes back first, because the report bypasses the console and is written directly.
  console_.restore();
  std::string report = "\r\n";
  report += text;
  if (withPlace) {
    report += " in line No line number in module ";
    report += module_;
    report += " at address ";
    report += placeText(place);
  }
  report += "\r\n";
  Terminal::writeOut(report);
  // Quiet closing ignores further failures, which would otherwise start a second report inside
  // this one.
  files_.closeAllQuietly();
  if (prompt) closingPrompt();
  throw ProgramEnd{255};
}

void FailureHandler::breakAtPrompt() {
  state_ = ReportState::running;
  // Buffered console output must leave before the direct write below, or "*Break*" would appear
  // ahead of it.
  console_.flush();
  if (Terminal::inputIsTerminal()) tcflush(0, TCIFLUSH);
  Terminal::writeOut("*Break*");
  // A close failure reported through the callback ends the program with 255 and skips the steps
  // below.
  files_.closeAll();
  console_.restore();
  closingPrompt();
  throw ProgramEnd{0};
}

void FailureHandler::closingPrompt() {
  if (!Terminal::inputIsTerminal() || !Terminal::outputIsTerminal()) return;
  Terminal::writeOut("\r\nHit any key to return to system");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  tcflush(0, TCIFLUSH);
  Terminal::writeOut("\r\n");
}

std::string_view FailureHandler::internalText(InternalFailure failure) {
  switch (failure) {
    case InternalFailure::stringSpaceCorrupt:
      return "String space corrupt";
    case InternalFailure::outOfStackSpace:
      return "Out of stack space";
    case InternalFailure::memoryArenaError:
      return "DOS memory-arena error";
    case InternalFailure::farHeapCorrupt:
      return "Far heap corrupt";
  }
  return "String space corrupt";
}

// Subtracting the load base makes the place the same in every run, wherever the module is loaded.
// Offset 0x12345 gives "0001:2345"; bits above the low 32 are dropped.
std::string FailureHandler::placeText(const void* place) {
  auto address = reinterpret_cast<std::uintptr_t>(place);
  Dl_info info{};
  if (dladdr(place, &info) != 0 && info.dli_fbase != nullptr)
    address -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>((address >> 16) & 0xFFFF),
                static_cast<unsigned>(address & 0xFFFF));
  return text;
}

}  // namespace dg
