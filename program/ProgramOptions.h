#pragma once
// The options a Linux user expects of every program, answered before anything
// else: --help and --version, each only alone on the command line. Nothing is
// opened or set up for them; any other command line is the program's own.

#include <optional>
#include <string>
#include <string_view>

#include "files/ErrorNumbers.h"

namespace dg {

struct OptionTexts {
  std::string_view programName;  // "Dgpack": names the program in a failed write's line
  std::string_view title;        // the first line of --version: "Dgpack v1.0a"
  std::string_view help;         // lines ended by LF
};

// `--help` or `--version` alone on the command line: its text written to
// standard output, and the exit status to end with. Nothing for any other
// command line.
std::optional<int> answerStandingOption(int argc, const char* const* argv,
                                        const OptionTexts& texts);

// The standard descriptors 0, 1 and 2 open, on /dev/null where one is closed,
// so that no file of the program can take the place of one.
void openStandardDescriptors();

// Writes all of `text` to descriptor `fd`, resuming an interrupted or partial
// write; 0, or the errno value of the write that failed.
int writeWhole(int fd, std::string_view text);

// The line a filter writes to standard error for a failure: "Dgfinder:
// digits.dat: 75 Path/File access error" and LF; `subject` names what failed.
std::string failureLine(std::string_view programName, std::string_view subject, ErrorNumber number);

}  // namespace dg
