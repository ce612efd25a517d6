#pragma once
// The options a Linux user expects of every program, answered before anything
// else: --help and --version, each only alone on the command line. Nothing is
// opened or set up for them; any other command line is the program's own.

#include <string_view>

namespace dg {

struct OptionTexts {
  std::string_view programName;  // "Dgpack": names the program in a failed write's line
  std::string_view title;        // the first line of --version: "Dgpack v1.0a"
  std::string_view help;         // lines ended by LF
};

// What a command line asks for: --help or --version alone on it, --plain as
// its first argument where the program has that route, or else the run the
// program is there for.
enum class Route { help, version, plain, described };
Route routeOf(int argc, const char* const* argv, bool hasPlain);

// The text of --help or --version (`route`) written to standard output;
// returns the exit status to end with.
int answerStandingOption(Route route, const OptionTexts& texts);

// The standard descriptors 0, 1 and 2 open, on /dev/null where one is closed,
// so that no file of the program can take the place of one.
void openStandardDescriptors();

}  // namespace dg
