// Dgpack: turns the digit table digits.txt into the digit database digits.dat.
#include "Converter.h"
#include "Program.h"

int main() {
  dg::Program program("DGPACK  ");
  return program.run(dg::Terminal::KeyboardMode::quiet, [&] { dg::Converter(program).run(); });
}
