#include "program/ProgramOptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

int writeWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Nothing taken and no error: as good as a full disk.
    if (n == 0) return ENOSPC;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string failureLine(std::string_view programName, std::string_view subject,
                        ErrorNumber number) {
  std::string line(programName);
  line += ": ";
  line += subject;
  line += ": ";
  line += std::to_string(number);
  line += ' ';
  line += messageText(number);
  line += '\n';
  return line;
}

std::optional<int> answerStandingOption(int argc, const char* const* argv,
                                        const OptionTexts& texts) {
  if (argc != 2) return std::nullopt;
  const std::string_view option = argv[1];
  std::string text;
  if (option == "--help") {
    text = texts.help;
  } else if (option == "--version") {
    text = texts.title;
    text += '\n';
    text += licence;
  } else {
    return std::nullopt;
  }
  // A reader that has gone (EPIPE, with SIGPIPE ignored) wanted no more.
  const int failure = writeWhole(1, text);
  if (failure == 0 || failure == EPIPE) return 0;
  // The text did not all go out (a full disk, say): told as a filter tells it.
  writeWhole(2, failureLine(texts.programName, "standard output",
                            errorNumberFor(FileOperation::write, failure)));
  return 2;
}

}  // namespace dg
