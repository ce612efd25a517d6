// Dgpack: turns the digit table digits.txt into the digit database digits.dat.
#include "converter/ConverterFlow.h"
#include "program/Program.h"

int main() {
  dg::Program program("DGPACK  ");
  return program.run(dg::Terminal::KeyboardMode::quiet, [&] { dg::ConverterFlow(program).run(); });
}
