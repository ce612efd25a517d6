// Dgpack for the program tests: its count starts at DG_COUNT_START, so that the
// positions near the highest one are reached without gigabytes of digits.
#include <cstdlib>

#include "converter/ConverterFlow.h"
#include "program/Program.h"

int main() {
  const char* start = std::getenv("DG_COUNT_START");
  dg::Program program("DGPACK  ");
  return program.run(dg::Terminal::KeyboardMode::quiet, [&] {
    dg::ConverterFlow(program, start != nullptr ? std::atoll(start) : 0).run();
  });
}
