#include "program/Program.h"

#include <csignal>
#include <new>

#include "program/ProgramOptions.h"

namespace dg {

namespace {
// An exception the program does not know: the untrapped-error report, whose
// text for a number without a message is "Unprintable error".
constexpr ErrorNumber unknownFailure = 255;
// A report that fails in turn gets one more try; then the terminal is given back.
constexpr int reportTries = 3;
}  // namespace

Program::Program(std::string_view moduleName)
    : console_(terminal_),
      end_(console_, openFiles_),
      failures_(console_, openFiles_, end_, moduleName),
      progress_(console_) {}

Program::PreparedProcess::PreparedProcess() {
  openStandardDescriptors();
  // Ctrl+C and Ctrl+\ never interrupt the work; a closed pipe or a file-size
  // limit shows as a failing write instead of ending the program.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

int Program::run(Terminal::KeyboardMode keyboard, const std::function<void()>& mainFlow) {
  // The main flow, then the report of whatever it threw, until a step ends the program.
  std::function<void()> step = [&] {
    console_.setUp(keyboard);
    mainFlow();
  };
  for (int tries = 0; tries <= reportTries; ++tries) {
    try {
      step();
      // A main flow always ends through the exit sequence or a report.
      console_.giveBack();
      return 0;
    } catch (const ExitStatus& end) {
      return end.status;
    } catch (const RaisedError& raised) {
      step = [this, raised] { failures_.report(raised); };
    } catch (const std::bad_alloc&) {
      step = [] { raiseError(error::outOfStringSpace); };
    } catch (...) {
      step = [this] { failures_.untrappedErrorReport(unknownFailure, nullptr); };
    }
  }
  console_.giveBack();
  return 255;
}

}  // namespace dg
