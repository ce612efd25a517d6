// Dgpack: turns the digit table digits.txt into the digit database digits.dat.
#include "converter/ConverterFlow.h"
#include "converter/DgpackTexts.h"
#include "program/Program.h"
#include "program/ProgramOptions.h"

int main(int argc, char** argv) {
  // --help and --version, before anything is opened or set up; any other
  // arguments are ignored.
  const dg::Route route = dg::routeOf(argc, argv, /*hasPlain=*/false);
  if (route != dg::Route::described) return dg::answerStandingOption(route, dg::dgpackTexts());
  dg::Program program("DGPACK  ");
  return program.run(dg::Terminal::KeyboardMode::quiet, [&] { dg::ConverterFlow(program).run(); });
}
