#pragma once
// Dgfinder --plain QUERY [DATABASE]: the search for scripts and pipelines. The
// same scan with the plain lines as its sink (PlainPrinter) and a stop source
// that never stops; run in the frame of a filter (runFilter), so standard input
// is never read, the terminal never set up and a closed pipe ends it at once.
// Exit status as grep's; a refusal is one line on standard error, and a
// failure goes up to the frame, which tells it the same way, naming the
// database.

#include <string>
#include <string_view>
#include <utility>

#include "program/FilterFrame.h"

namespace dg {

class PlainSearch {
 public:
  static constexpr int found = 0;
  static constexpr int noneFound = 1;
  static constexpr int failed = filterFailed;

  // `commandTail`: the query as the command tail gives it; `database`: the
  // file searched, opened for reading alone and never created.
  PlainSearch(std::string commandTail, std::string database)
      : commandTail_(std::move(commandTail)), database_(std::move(database)) {}

  // The search the command line asks for, --plain first. Two arguments after
  // it are the query and the database; any other number makes up the command
  // tail, and the database is digits.dat of the current directory.
  static PlainSearch fromCommandLine(int argc, char** argv);

  // Searches, and returns the exit status.
  int run();

  // The names the frame tells a failure by.
  FilterNames names() const;

 private:
  int search(std::string_view query);

  std::string commandTail_;
  std::string database_;
};

}  // namespace dg
