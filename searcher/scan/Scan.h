#pragma once
// The search of the database for a query, knowing nothing of the console: it
// walks the positions in batches, asks a stop source once per batch, pushes
// every hit to a sink in position order and tells how it ended. The bytes are
// searched on this thread, or ahead of it on worker threads (ScanPlan); the
// sink and the stop source are only ever called from this thread, but for
// the sink's line format, which the workers may use.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "searcher/scan/DigitDatabase.h"
#include "searcher/scan/HitFinder.h"
#include "searcher/scan/ScanPlan.h"
#include "searcher/scan/ScanVocabulary.h"

namespace dg {

class Scan {
 public:
  // Positions per batch: the stop source is asked this often at least.
  static constexpr std::int64_t batchPositions = 1 << 16;

  // The query: digits and '?', not empty.
  Scan(DigitDatabase& database, std::string_view query, ScanPlan plan);

  // The query's digits ('?' not counted): on random digits one position in
  // 10^digitCount() is a hit.
  std::size_t digitCount() const { return finder_.digitCount(); }
  // Searches positions 1 to `databaseLength` (taken before the scan).
  ScanOutcome run(std::int64_t databaseLength, HitSink& sink, StopSource& stop);

 private:
  DigitDatabase& database_;
  HitFinder finder_;
  std::string query_;
  ScanPlan plan_;
};

}  // namespace dg
