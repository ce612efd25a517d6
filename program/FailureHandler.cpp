/*
 * Ends the program after a failure or a break: a message goes out, the files are closed and a
 * thrown ExitStatus takes the exit code up to Program::run. Each ending first sets the state to
 * running, so an error raised inside it comes back through report as an untrapped one.
 */
#include "program/FailureHandler.h"

#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace dg {

FailureHandler::FailureHandler(Console& console, OpenFileTable& files, ProgramEnd& end,
                               std::string_view moduleName)
    : console_(console), files_(files), end_(end), module_(moduleName) {
  files_.onCloseFailure(
      [this](ErrorNumber number) { untrappedErrorReport(number, __builtin_return_address(0)); });
}

void FailureHandler::installFatalErrorReport() {
  state_ = ReportState::installed;
}

void FailureHandler::report(const RaisedError& raised) {
  if (raised.number >= 1 && raised.number <= 255 && state_ == ReportState::installed &&
      !files_.closing())
    fatalErrorReport(raised.number);
  untrappedErrorReport(raised.number, raised.place);
}

void FailureHandler::fatalErrorReport(ErrorNumber number) {
  state_ = ReportState::running;
  console_.write("Fatal error;");
  console_.writeNumberLine(number);
  end_.endProgram();
}

void FailureHandler::untrappedErrorReport(ErrorNumber number, const void* place) {
  state_ = ReportState::running;
  console_.giveBack();
  std::string report = "\r\n";
  report += messageText(number);
  report += " in line No line number in module ";
  report += module_;
  report += " at address ";
  report += placeText(place);
  report += "\r\n";
  console_.writeDirect(report);
  // Quietly, since a close failure told to the handler would start this report again.
  files_.closeAllQuietly();
  closingPrompt();
  throw ExitStatus{255};
}

void FailureHandler::breakAtPrompt() {
  state_ = ReportState::running;
  console_.flush();
  if (console_.inputIsTerminal()) tcflush(0, TCIFLUSH);
  // The cursor stays after the message, so that what follows does not cover it.
  console_.writeDirect("*Break*");
  // A close that fails here goes to the constructor's handler, and the program ends with 255
  // instead of 0.
  files_.closeAll();
  console_.giveBack();
  closingPrompt();
  throw ExitStatus{0};
}

void FailureHandler::closingPrompt() {
  if (!console_.inputIsTerminal() || !console_.outputIsTerminal()) return;
  console_.writeDirect("\r\nHit any key to return to system");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // Keys typed during the pause are dropped, so the next reader of the terminal does not get them.
  tcflush(0, TCIFLUSH);
  console_.writeDirect("\r\n");
}

std::string FailureHandler::placeText(const void* place) {
  auto address = reinterpret_cast<std::uintptr_t>(place);
  Dl_info info{};
  // Counted from the module's load base, the place prints the same wherever the module is loaded.
  // A null place lies in no module and gives 0000:0000.
  if (dladdr(place, &info) != 0 && info.dli_fbase != nullptr)
    address -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  char text[16];
  // Only the low 32 bits are shown: offset 0x12345 prints as 0001:2345.
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>((address >> 16) & 0xFFFF),
                static_cast<unsigned>(address & 0xFFFF));
  return text;
}

}  // namespace dg
