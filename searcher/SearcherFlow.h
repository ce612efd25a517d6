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

 private:
  std::string takeQuery();
  // The query typed at the prompt; any other end of its input is reported.
  std::string promptForQuery();
  [[noreturn]] void printUsage();
  void printHeader(std::string_view query);

  Program& program_;
  Console& console_;
  std::string commandTail_;
  RaisingFileOperations fileOps_;
  DigitDatabase database_;
  Keyboard keyboard_;
};

}  // namespace dg
