// Dgfinder: finds digit sequences in the digit database digits.dat.
#include "program/Program.h"
#include "program/ProgramOptions.h"
#include "searcher/DgfinderTexts.h"
#include "searcher/PlainSearch.h"
#include "searcher/SearcherFlow.h"

int main(int argc, char** argv) {
  // --help and --version, before anything is opened or set up.
  if (auto status = dg::answerStandingOption(argc, argv, dg::dgfinderTexts())) return *status;
  // --plain first: the search for scripts, without the program frame.
  if (dg::PlainSearch::isAskedFor(argc, argv))
    return dg::PlainSearch::fromCommandLine(argc, argv).run();
  dg::Program program("DGFINDER");
  return program.run(dg::Terminal::KeyboardMode::raw,
                     [&] { dg::SearcherFlow(program, dg::commandTail(argc, argv)).run(); });
}
