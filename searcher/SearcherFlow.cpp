#include "searcher/SearcherFlow.h"

#include "files/RaisedError.h"
#include "searcher/ConsoleScan.h"
#include "searcher/Query.h"
#include "searcher/prompt/LineInput.h"

namespace dg {

SearcherFlow::SearcherFlow(Program& program, std::string commandTail)
    : program_(program),
      console_(program.console()),
      commandTail_(std::move(commandTail)),
      fileOps_(program.openFiles()),
      database_(fileOps_) {}

void SearcherFlow::run() {
  FailureHandler& failures = program_.failures();

  // Every failure from here on ends in the fatal-error report.
  failures.installFatalErrorReport();

  // The database, created empty when missing.
  database_.open();

  // Nothing to search yet.
  if (database_.length() == 0) {
    console_.writeLine("Run Dgpack first..");
    program_.end().exitSequence();
  }

  // The title.
  console_.setColour(Console::brightWhite, Console::black);
  console_.writeLine("Dgfinder v1.1a");

  // The query, from the command tail or the prompt.
  console_.serveKeyboard(keyboard_);
  std::string query = takeQuery();
  if (query.empty()) printUsage();

  // Digits and the match character only.
  if (!isValidQuery(query)) printUsage();

  // The header lines.
  printHeader(query);

  // The scan. An input that ends during it ends the program, nothing more
  // written; otherwise the dots go, then the summary and the exit sequence.
  ConsoleScan scanner(console_, program_.progress(), database_, keyboard_,
                      ScanPlan::forThisProcess());
  const ScanResult result = scanner.scanDatabase(query);
  if (result.outcome.end == ScanOutcome::End::inputEnded) {
    // An input that cannot be read is a failed read, not the end of the keys.
    if (keyboard_.readFailed()) raiseError(error::deviceIoError);
    program_.end().endProgram();
  }
  program_.progress().finish();
  scanner.printSummary(result);
  program_.end().exitSequence();
}

std::string SearcherFlow::takeQuery() {
  std::string query = queryFromTail(commandTail_);
  if (query == "/?") printUsage();
  if (!query.empty()) return query;
  return promptForQuery();
}

std::string SearcherFlow::promptForQuery() {
  LineInput::Outcome typed = LineInput(console_, keyboard_).readQuery("Enter digit sequence");
  switch (typed.end) {
    case LineInput::Outcome::End::line:
      break;
    case LineInput::Outcome::End::breakRequested:
      program_.failures().breakAtPrompt();
    case LineInput::Outcome::End::inputEnded:
      raiseError(error::inputPastEnd);
    case LineInput::Outcome::End::readFailed:
      raiseError(error::deviceIoError);
  }
  return std::move(typed.line);
}

void SearcherFlow::printUsage() {
  console_.writeLine("  Searchs database for random digits.");
  console_.setColour(Console::yellow, Console::black);
  console_.writeLine("Usage:");
  console_.writeLine("  Dgfinder <digits>");
  console_.writeLine("Example:");
  console_.writeLine("  Dgfinder 999999");
  console_.writeLine("Note: Stop with <esc> key,");
  console_.writeLine("  <digits> may include ? match character.");
  program_.end().exitSequence();
}

void SearcherFlow::printHeader(std::string_view query) {
  console_.setColour(Console::yellow, Console::black);
  console_.write("Searching");
  console_.writeNumber(database_.length());
  console_.writeLine("digits.");
  console_.write("Searching for: ");
  console_.writeLine(query);
  console_.writeLine("Press <esc> to quit.");
}

}  // namespace dg
