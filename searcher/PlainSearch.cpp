#include "searcher/PlainSearch.h"

#include <unistd.h>

#include <cerrno>

#include "files/ErrorNumbers.h"
#include "files/FileNames.h"
#include "files/OpenFileTable.h"
#include "files/RaisedError.h"
#include "files/RaisingFileOperations.h"
#include "files/WholeWrite.h"
#include "searcher/PlainPrinter.h"
#include "searcher/Query.h"
#include "searcher/scan/DigitDatabase.h"
#include "searcher/scan/Scan.h"
#include "searcher/scan/ScanPlan.h"

namespace dg {

namespace {

constexpr std::string_view programName = "Dgfinder";
constexpr std::string_view usageLine =
    "Dgfinder: usage: Dgfinder --plain QUERY [DATABASE], a QUERY of the digits 0 to 9 and ?\n";

// Nothing stops the plain scan but its end (or a signal).
class NeverStop final : public StopSource {
 public:
  Poll poll(std::uint64_t positions) override { return {Answer::goOn, positions}; }
};

int tell(std::string_view line) {
  writeWhole(2, line);
  return PlainSearch::failed;
}

std::string runDgpackFirst(std::string_view database, std::string_view what) {
  std::string line(programName);
  line += ": ";
  line += database;
  line += ": ";
  line += what;
  line += ", run Dgpack first\n";
  return line;
}

}  // namespace

PlainSearch PlainSearch::fromCommandLine(int argc, char** argv) {
  if (argc == 4) return PlainSearch(argv[2], argv[3]);
  return PlainSearch(commandTail(argc - 1, argv + 1), databaseName);
}

FilterNames PlainSearch::names() const {
  return {.program = programName, .files = database_, .work = "search"};
}

int PlainSearch::run() {
  // The query as the command tail gives it, checked before any file is touched.
  const std::string query = queryFromTail(commandTail_);
  if (query.empty() || !isValidQuery(query)) return tell(usageLine);

  try {
    return search(query);
  } catch (const PlainPrinter::WriteFailed& failure) {
    // A reader that has gone (EPIPE, where the caller left SIGPIPE ignored) has
    // taken at least one hit.
    if (failure.error == EPIPE) return found;
    throw FilterFailure{"standard output", errorNumberFor(FileOperation::write, failure.error)};
  }
}

int PlainSearch::search(std::string_view query) {
  OpenFileTable files;
  RaisingFileOperations fileOps(files);
  DigitDatabase database(fileOps);

  // Opened for reading alone: a missing database stays missing.
  if (!database.openExisting(database_.c_str())) {
    return tell(runDgpackFirst(database_, "not found"));
  }
  const std::int32_t length = database.length();
  if (length == 0) return tell(runDgpackFirst(database_, "empty"));

  PlainPrinter printer(STDOUT_FILENO, query.size(), {.glyphs = ::isatty(STDOUT_FILENO) == 1});
  NeverStop neverStop;
  try {
    Scan(database, query, ScanPlan::forThisProcess()).run(length, printer, neverStop);
  } catch (const RaisedError&) {
    // Every line found before a failed read goes out whole before its
    // failure line; a failing write is then the failure told.
    printer.flush();
    throw;
  }
  printer.flush();
  return printer.hitCount() > 0 ? found : noneFound;
}

}  // namespace dg
