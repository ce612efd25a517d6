#pragma once
// The hits of a batch found on the scan's own thread: the batch's bytes read
// into a window and searched when the batch is pushed. Serves the one-core
// scan, and the rest of a chunk whose hit list a worker filled.

#include <cstddef>
#include <cstdint>

#include "searcher/scan/BatchHits.h"
#include "searcher/scan/DigitDatabase.h"
#include "searcher/scan/HitFinder.h"
#include "searcher/scan/ScanWindow.h"

namespace dg {

class WindowHits final : public BatchHits {
 public:
  // Reads `windowBytes` at a time, at most up to offset `databaseLength`.
  WindowHits(DigitDatabase& database, const HitFinder& finder, std::size_t windowBytes,
             std::int64_t databaseLength);

  std::int64_t batchEnd(std::int64_t first, std::int64_t last) override;
  void push(std::int64_t first, std::int64_t last, HitSink& sink) override;

  // The last position at which the query may still end in the file; lowered
  // when a read comes back short (the file shrank).
  std::int64_t lastHit() const { return lastHit_; }

 private:
  const HitFinder& finder_;
  std::int64_t queryLength_;
  std::int64_t lastHit_;
  ScanWindow window_;
};

}  // namespace dg
