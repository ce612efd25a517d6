#pragma once
// Dgpack's main flow: digits.txt in, digits.dat out.

#include "Program.h"

namespace dg {

class Converter {
 public:
  explicit Converter(Program& program) : program_(program) {}
  void run();

 private:
  Program& program_;
};

// Drops the first five characters of a line and the blanks at both ends of the rest.
std::string_view cutAndTrim(std::string_view line);

}  // namespace dg
