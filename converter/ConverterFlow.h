#pragma once
// Dgpack's main flow: digits.txt in, digits.dat out.

#include <cstdint>
#include <string_view>

#include "program/Program.h"

namespace dg {

class ConverterFlow {
 public:
  // `countAtStart` is 0 but for the tests of the highest position.
  explicit ConverterFlow(Program& program, std::int64_t countAtStart = 0)
      : program_(program), countAtStart_(countAtStart) {}
  void run();

 private:
  Program& program_;
  std::int64_t countAtStart_;
};

// Drops the first five characters of a line and the blanks at both ends of the rest.
std::string_view cutAndTrim(std::string_view line);

}  // namespace dg
