// Dgfinder: finds digit sequences in the digit database digits.dat.
#include "program/Program.h"
#include "searcher/SearcherFlow.h"

int main(int argc, char** argv) {
  dg::Program program("DGFINDER");
  return program.run(dg::Terminal::KeyboardMode::raw,
                     [&] { dg::SearcherFlow(program, dg::commandTail(argc, argv)).run(); });
}
