#include "searcher/PlainSearch.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "files/ErrorNumbers.h"
#include "files/FileNames.h"
#include "files/OpenFileTable.h"
#include "files/RaisedError.h"
#include "files/RaisingFileOperations.h"
#include "program/ProgramOptions.h"
#include "searcher/PlainPrinter.h"
#include "searcher/SearcherFlow.h"
#include "searcher/scan/DigitDatabase.h"
#include "searcher/scan/Scan.h"
#include "searcher/scan/ScanPlan.h"

namespace dg {

namespace {

constexpr std::string_view programName = "Dgfinder";
// A failure the program does not know, told as the untrapped-error report tells it.
constexpr ErrorNumber unprintableError = 255;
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

bool PlainSearch::isAskedFor(int argc, const char* const* argv) {
  return argc >= 2 && std::string_view(argv[1]) == "--plain";
}

int PlainSearch::run() {
  // No file of the search may take the place of a closed standard descriptor.
  openStandardDescriptors();

  // The query as the command tail gives it, checked before any file is touched.
  const std::string query = SearcherFlow::queryFromTail(commandTail_);
  if (query.empty() || !SearcherFlow::isValidQuery(query)) return tell(usageLine);

  try {
    return search(query);
  } catch (const RaisedError& raised) {
    return tell(failureLine(programName, database_, raised.number));
  } catch (const PlainPrinter::WriteFailed& failure) {
    // A reader that has gone (SIGPIPE ignored) has taken at least one hit.
    if (failure.error == EPIPE) return found;
    return tell(failureLine(programName, "standard output",
                            errorNumberFor(FileOperation::write, failure.error)));
  } catch (const std::bad_alloc&) {
    return tell(failureLine(programName, "memory", error::outOfMemory));
  } catch (...) {
    return tell(failureLine(programName, "search", unprintableError));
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
  Scan(database, query, ScanPlan::forThisProcess()).run(length, printer, neverStop);
  printer.flush();
  return printer.hitCount() > 0 ? found : noneFound;
}

}  // namespace dg
