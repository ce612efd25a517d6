// Dgfinder: finds digit sequences in the digit database digits.dat.
#include "program/FilterFrame.h"
#include "program/Program.h"
#include "program/ProgramOptions.h"
#include "searcher/DgfinderTexts.h"
#include "searcher/PlainSearch.h"
#include "searcher/Query.h"
#include "searcher/SearcherFlow.h"

int main(int argc, char** argv) {
  const dg::Route route = dg::routeOf(argc, argv, /*hasPlain=*/true);
  switch (route) {
    case dg::Route::help:
    case dg::Route::version:
      // Before anything is opened or set up.
      return dg::answerStandingOption(route, dg::dgfinderTexts());
    case dg::Route::plain: {
      // The search for scripts, in the frame of a filter.
      dg::PlainSearch search = dg::PlainSearch::fromCommandLine(argc, argv);
      return dg::runFilter(search.names(), [&] { return search.run(); });
    }
    case dg::Route::described:
      break;
  }
  dg::Program program("DGFINDER");
  return program.run(dg::Terminal::KeyboardMode::raw,
                     [&] { dg::SearcherFlow(program, dg::commandTail(argc, argv)).run(); });
}
