// Dgfinder: finds digit sequences in the digit database digits.dat.
#include "Program.h"
#include "Searcher.h"

int main(int argc, char** argv) {
  dg::Program program("DGFINDER");
  return program.run(dg::Terminal::KeyboardMode::raw,
                     [&] { dg::Searcher(program, dg::commandTail(argc, argv)).run(); });
}
