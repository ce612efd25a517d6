#pragma once
// The ordinary ends of a program: the exit sequence after the work, and the
// end itself (files closed, the terminal given back), which the reports share.

#include "console/Console.h"
#include "files/OpenFileTable.h"

namespace dg {

// Thrown to leave the program with its exit status once everything is closed.
struct ExitStatus {
  int status;
};

class ProgramEnd {
 public:
  ProgramEnd(Console& console, OpenFileTable& files) : console_(console), files_(files) {}
  ProgramEnd(const ProgramEnd&) = delete;
  ProgramEnd& operator=(const ProgramEnd&) = delete;

  // "Returning to system." in light grey, then endProgram.
  [[noreturn]] void exitSequence();
  // The output handed on, the files closed, the terminal given back; exit status 0.
  [[noreturn]] void endProgram();

 private:
  Console& console_;
  OpenFileTable& files_;
};

}  // namespace dg
