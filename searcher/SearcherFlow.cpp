#include "searcher/SearcherFlow.h"

#include "searcher/ConsoleScan.h"
#include "searcher/prompt/LineInput.h"

namespace dg {

std::string commandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

SearcherFlow::SearcherFlow(Program& program, std::string commandTail)
    : program_(program),
      console_(program.console()),
      commandTail_(std::move(commandTail)),
      fileOps_(program.openFiles()),
      database_(fileOps_) {}

std::string SearcherFlow::queryFromTail(std::string_view tail) {
  std::size_t start = tail.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  std::string query;
  for (char c : tail.substr(start)) {
    if (c == '\r' || c == '\0') break;
    query += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return query;
}

bool SearcherFlow::isValidQuery(std::string_view query) {
  for (char c : query)
    if ((c < '0' || c > '9') && c != '?') return false;
  return true;
}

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
    if (keyboard_.readFailed()) failures.raiseError(error::deviceIoError);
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
  return LineInput(console_, keyboard_, program_.failures()).readQuery("Enter digit sequence");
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
