#include "converter/ConverterFlow.h"

#include <sys/stat.h>

#include <algorithm>

#include "converter/DatabaseWriter.h"
#include "converter/SourceTextReader.h"
#include "cpu/CoresAvailable.h"
#include "cpu/TestWorkers.h"
#include "files/FileNames.h"
#include "files/RaisedError.h"
#include "files/RaisingFileOperations.h"

namespace dg {

namespace {
// The source text is read 128 KiB at a time.
constexpr std::size_t readSize = 1 << 17;
// A file is read and parsed ahead by threads of its own where the cores
// allow two of them beside this thread. More than three gain nothing: the
// write thread is then the slowest, and every busy core slows it down; one
// alone parses no faster than this thread would. A test may ask for any
// number, none included.
constexpr unsigned maxParseWorkers = 3;
unsigned parseWorkers() {
  if (const auto asked = testWorkers()) return *asked;
  const unsigned workers = std::min(coresAvailable() - 1, maxParseWorkers);
  return workers >= 2 ? workers : 0;
}
}  // namespace

std::string_view cutAndTrim(std::string_view line) {
  if (line.size() <= 5) return {};
  line.remove_prefix(5);
  auto first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  auto last = line.find_last_not_of(' ');
  return line.substr(first, last - first + 1);
}

void convertLines(SourceTextReader& reader, DatabaseWriter& writer) {
  while (!reader.atEnd()) {
    writer.addLines(reader);
    if (!reader.atEnd()) writer.addLine(cutAndTrim(reader.readLine()));
  }
}

void ConverterFlow::run() {
  RaisingFileOperations fileOps(program_.openFiles());

  // Every failure from here on ends in the fatal-error report.
  program_.failures().installFatalErrorReport();

  const int source = fileOps.openSourceText(sourceTextName);
  const int database = replaceDatabase(fileOps);
  printTitle();
  const std::int32_t count = convert(fileOps, source, database);
  printSummary(count);

  // The exit sequence closes both files and ends the program.
  program_.end().exitSequence();
}

int ConverterFlow::replaceDatabase(RaisingFileOperations& fileOps) {
  // An old database goes, unless it is marked read-only or another converter
  // is writing it.
  if (auto mode = fileOps.ordinaryFileMode(databaseName)) {
    if ((*mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) raiseError(error::pathFileAccessError);
    fileOps.deleteDatabase(databaseName, *mode);
  }

  // The new database, empty, and this converter's alone while it runs.
  const int database = fileOps.createDatabase(databaseName);
  fileOps.holdDatabase(database, databaseName);
  return database;
}

void ConverterFlow::printTitle() {
  Console& console = program_.console();
  console.setColour(Console::brightWhite, Console::black);
  console.writeLine("Dgpack v1.0a");
  console.setColour(Console::yellow, Console::black);
  console.writeLine("Converting digits.txt to digits.dat:");
  console.flush();
}

std::int32_t ConverterFlow::convert(RaisingFileOperations& fileOps, int source, int database) {
  Console& console = program_.console();
  // Every line: five characters dropped, blanks trimmed, each
  // character ticked, each digit written at the next position.
  DatabaseWriter writer(database, program_.progress(), fileOps, countAtStart_);
  auto flushThenRaise = [&](ErrorNumber number) {
    writer.flush();
    raiseError(number);
  };
  // What was taken so far reaches the file and the screen before a read that
  // may wait for a writer (a pipe, say). A file is read and parsed ahead.
  const bool readsWait = !fileOps.isRegularFile(source);
  auto readSource = [&](char* buffer, std::size_t size) {
    if (readsWait) {
      writer.flush();
      console.waitForInput(source);
    }
    return fileOps.read(source, buffer, size);
  };
  ReadAheadPlan plan;
  if (!readsWait) {
    plan.workers = parseWorkers();
    plan.readAt = [&](char* buffer, std::size_t size, std::int64_t offset) {
      return fileOps.readAt(source, buffer, size, offset);
    };
  }
  {
    // The reader's threads end with it, before the files are closed; the
    // last digits go to the file meanwhile.
    SourceTextReader reader(readSource, flushThenRaise, readSize, InstructionSet::avx512vbmi2,
                            plan);
    // A failed read comes after the lines before it: their digits reach the
    // file and their dots the screen, unless a write fails first, whose
    // failure is then the one reported.
    reader.beforeFailedRead([&] { writer.flush(); });
    convertLines(reader, writer);
    writer.handOver();
  }
  writer.flush();
  return writer.count();
}

void ConverterFlow::printSummary(std::int32_t count) {
  // The dots go, the summary comes in their place.
  Console& console = program_.console();
  program_.progress().finish();
  console.writeLine("Conversion complete.");
  console.write("Converted");
  console.writeNumber(count);
  console.writeLine("digits.");
}

}  // namespace dg
