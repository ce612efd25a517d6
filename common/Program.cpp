#include "Program.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <new>

namespace dg {

Program::Program(std::string_view moduleName)
    : console_(terminal_, openFiles_),
      failures_(console_, openFiles_, moduleName),
      progress_(console_) {}

Program::PreparedProcess::PreparedProcess() {
  // No file of the program may take the place of a closed standard descriptor.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        ::close(opened);
      }
    }
  }
  // Ctrl+C and Ctrl+\ never interrupt the work; a closed pipe or a file-size
  // limit shows as a failing write instead of ending the program.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

int Program::run(Terminal::KeyboardMode keyboard, const std::function<void()>& mainFlow) {
  try {
    try {
      try {
        console_.start(keyboard);
        mainFlow();
      } catch (const std::bad_alloc&) {
        failures_.raiseError(error::outOfStringSpace);
      }
    } catch (const RaisedError& raised) {
      failures_.fatalErrorReport(raised.number);
    }
  } catch (const ProgramEnd& end) {
    return end.status;
  }
  // A main flow always ends through the exit sequence or a report.
  console_.restore();
  return 0;
}

}  // namespace dg
