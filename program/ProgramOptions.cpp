#include "program/ProgramOptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "files/ErrorNumbers.h"
#include "files/WholeWrite.h"
#include "program/FilterFrame.h"

namespace dg {

namespace {

// What --version says after the program's title: the same for both programs.
constexpr std::string_view licence = R"(DigitTools 1.0
Copyright (c) 2026 the DigitTools authors
MIT License: you may use, copy, modify, merge, publish, distribute,
sublicense and sell copies, provided this notice is kept with them.
It is provided as is, WITHOUT WARRANTY of any kind.
Full text: LICENSE in the sources, /usr/share/doc/dgtools/copyright
when installed from the package.
)";

}  // namespace

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

Route routeOf(int argc, const char* const* argv, bool hasPlain) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") return Route::help;
  if (argc == 2 && std::string_view(argv[1]) == "--version") return Route::version;
  if (hasPlain && argc >= 2 && std::string_view(argv[1]) == "--plain") return Route::plain;
  return Route::described;
}

int answerStandingOption(Route route, const OptionTexts& texts) {
  std::string text;
  if (route == Route::help) {
    text = texts.help;
  } else {
    text = texts.title;
    text += '\n';
    text += licence;
  }
  // A reader that has gone (EPIPE, with SIGPIPE ignored) wanted no more.
  const int failure = writeWhole(1, text);
  if (failure == 0 || failure == EPIPE) return 0;
  // The text did not all go out (a full disk, say): told as a filter tells it.
  return tellFailure(texts.programName, "standard output",
                     errorNumberFor(FileOperation::write, failure));
}

}  // namespace dg
