#include "converter/ConverterFlow.h"

#include <sys/stat.h>

#include "converter/DatabaseWriter.h"
#include "converter/SourceTextReader.h"
#include "files/FileNames.h"
#include "files/RaisedError.h"
#include "files/RaisingFileOperations.h"

namespace dg {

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
  Console& console = program_.console();
  FailureHandler& failures = program_.failures();
  RaisingFileOperations fileOps(program_.openFiles());

  // Every failure from here on ends in the fatal-error report.
  failures.installFatalErrorReport();

  // The source text.
  int source = fileOps.openSourceText(sourceTextName);

  // An old database goes, unless it is marked read-only or another converter
  // is writing it.
  if (auto mode = fileOps.ordinaryFileMode(databaseName)) {
    if ((*mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      failures.raiseError(error::pathFileAccessError);
    fileOps.deleteDatabase(databaseName, *mode);
  }

  // The new database, empty, and this converter's alone while it runs.
  int database = fileOps.openDatabase(databaseName);
  fileOps.holdDatabase(database, databaseName);

  // Title and what is done.
  console.setColour(Console::brightWhite, Console::black);
  console.writeLine("Dgpack v1.0a");
  console.setColour(Console::yellow, Console::black);
  console.writeLine("Converting digits.txt to digits.dat:");
  console.flush();

  // Every line: five characters dropped, blanks trimmed, each
  // character ticked, each digit written at the next position.
  DatabaseWriter writer(database, program_.progress(), failures, fileOps, countAtStart_);
  auto flushThenRaise = [&](ErrorNumber number) {
    writer.flush();
    failures.raiseError(number);
  };
  // What was taken so far reaches the file and the screen before a read that
  // may wait for a writer (a pipe, say).
  const bool readsWait = !fileOps.isRegularFile(source);
  auto readSource = [&](char* buffer, std::size_t size) {
    if (readsWait) {
      writer.flush();
      console.waitForInput(source);
    }
    try {
      return fileOps.read(source, buffer, size);
    } catch (const RaisedError&) {
      // A failed read comes after the lines before it: their digits reach
      // the file and their dots the screen, unless a write fails first,
      // whose failure is then the one reported.
      writer.flush();
      throw;
    }
  };
  SourceTextReader reader(readSource, flushThenRaise);
  convertLines(reader, writer);
  writer.flush();

  // The dots go, the summary comes in their place.
  program_.progress().finish();
  console.writeLine("Conversion complete.");
  console.write("Converted");
  console.writeNumber(writer.count());
  console.writeLine("digits.");

  // The exit sequence closes both files and ends the program.
  program_.end().exitSequence();
}

}  // namespace dg
