/*
 * Ends the program by throwing ExitStatus; a close-failure handler that throws takes over before
 * the terminal is given back.
 */
#include "program/ProgramEnd.h"

namespace dg {

void ProgramEnd::exitSequence() {
  console_.setColour(Console::lightGrey, Console::black);
  console_.writeLine("Returning to system.");
  endProgram();
}

void ProgramEnd::endProgram() {
  console_.flush();
  files_.closeAll();
  console_.giveBack();
  throw ExitStatus{0};
}

}  // namespace dg
