#pragma once
// The frame of a route for scripts (a filter), beside the program frame: the
// standard descriptors opened, then the work, whose result is the exit
// status. A failure is one line on standard error, "Dgfinder: digits.dat: 75
// Path/File access error", and exit status 2. Nothing of the terminal is set
// up, standard input is never read and the signals keep the dispositions the
// program was started with.

#include <functional>
#include <string>
#include <string_view>

#include "files/ErrorNumbers.h"

namespace dg {

inline constexpr int filterFailed = 2;

// Thrown by a filter's work for a failure that is not its files': `subject`
// names what failed ("standard output").
struct FilterFailure {
  std::string subject;
  ErrorNumber number;
};

struct FilterNames {
  std::string_view program;  // "Dgfinder"
  std::string_view files;    // what a raised error failed on: "digits.dat"
  std::string_view work;     // what a failure of no known kind is told of: "search"
};

int runFilter(const FilterNames& names, const std::function<int()>& work);

// The failure line on standard error; returns filterFailed.
int tellFailure(std::string_view programName, std::string_view subject, ErrorNumber number);

}  // namespace dg
