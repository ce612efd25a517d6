#pragma once
// Dgfinder's main flow: the database opened, the query taken and checked, the
// header printed, then the scan.

#include <string>
#include <string_view>

#include "files/RaisingFileOperations.h"
#include "program/Program.h"
#include "searcher/scan/DigitDatabase.h"
#include "terminal/Keyboard.h"

namespace dg {

class SearcherFlow {
 public:
  SearcherFlow(Program& program, std::string commandTail);
  void run();

  // The query the command tail gives: leading blanks skipped, up to a carriage
  // return or a NUL, lower-case letters upper-cased, trailing blanks kept.
  static std::string queryFromTail(std::string_view tail);
  static bool isValidQuery(std::string_view query);

 private:
  std::string takeQuery();
  [[noreturn]] void printUsage();
  void printHeader(std::string_view query);

  Program& program_;
  Console& console_;
  std::string commandTail_;
  RaisingFileOperations fileOps_;
  DigitDatabase database_;
  Keyboard keyboard_;
};

// The arguments joined by single blanks.
std::string commandTail(int argc, char** argv);

}  // namespace dg
