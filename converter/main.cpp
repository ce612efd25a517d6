// Dgpack: turns the digit table digits.txt into the digit database digits.dat.
#include "converter/ConverterFlow.h"
#include "converter/DgpackTexts.h"
#include "program/Program.h"
#include "program/ProgramOptions.h"

int main(int argc, char** argv) {
  // --help and --version, before anything is opened or set up; any other
  // arguments are ignored.
  if (auto status = dg::answerStandingOption(argc, argv, dg::dgpackTexts())) return *status;
  dg::Program program("DGPACK  ");
  return program.run(dg::Terminal::KeyboardMode::quiet, [&] { dg::ConverterFlow(program).run(); });
}
