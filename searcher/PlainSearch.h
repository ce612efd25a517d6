#pragma once
// Dgfinder --plain QUERY: the search for scripts and pipelines. The same scan
// with the plain lines as its sink (PlainPrinter) and a stop source that never
// stops; outside the program frame, so standard input is never read, the
// terminal never set up and the signals keep the dispositions the program was
// started with (a closed pipe ends it at once). Exit status as grep's; a
// failure or a refusal is one line on standard error.

#include <string>
#include <string_view>

namespace dg {

class PlainSearch {
 public:
  static constexpr int found = 0;
  static constexpr int noneFound = 1;
  static constexpr int failed = 2;

  // `commandTail`: the arguments after --plain, joined as the command tail is.
  explicit PlainSearch(std::string commandTail) : commandTail_(std::move(commandTail)) {}

  // Searches, and returns the exit status.
  int run();

  // True when the command line asks for it: --plain first.
  static bool isAskedFor(int argc, const char* const* argv);

 private:
  int search(std::string_view query);

  std::string commandTail_;
};

}  // namespace dg
