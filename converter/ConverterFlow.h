#pragma once
// Dgpack's main flow: digits.txt in, digits.dat out.

#include <cstdint>
#include <string_view>

#include "program/Program.h"

namespace dg {

class DatabaseWriter;
class RaisingFileOperations;
class SourceTextReader;

class ConverterFlow {
 public:
  // `countAtStart` is 0 but for the tests of the highest position.
  explicit ConverterFlow(Program& program, std::int64_t countAtStart = 0)
      : program_(program), countAtStart_(countAtStart) {}
  void run();

 private:
  // The old database deleted, the new one created and held; its descriptor.
  int replaceDatabase(RaisingFileOperations& fileOps);
  void printTitle();
  // Every line of the source text into the database; the digits converted.
  std::int32_t convert(RaisingFileOperations& fileOps, int source, int database);
  void printSummary(std::int32_t count);

  Program& program_;
  std::int64_t countAtStart_;
};

// Drops the first five characters of a line and the blanks at both ends of
// the rest (SourceTextReader::takeLines does the same to the lines it takes).
std::string_view cutAndTrim(std::string_view line);

// Every line of the source text into the database: the plain ones many at a
// time, the others (a NUL in them, a read boundary, a full batch) one by one.
void convertLines(SourceTextReader& reader, DatabaseWriter& writer);

}  // namespace dg
