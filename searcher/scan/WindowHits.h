#pragma once
// The hits of a batch found on the scan's own thread: the batch's bytes read
// into a window and searched when the batch is pushed. Serves the one-core
// scan, and the rest of a chunk whose hit list a worker filled.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "searcher/scan/BatchHits.h"
#include "searcher/scan/DigitDatabase.h"
#include "searcher/scan/HitFinder.h"
#include "searcher/scan/ScanWindow.h"

namespace dg {

class WindowHits final : public BatchHits {
 public:
  // Reads `windowBytes` at a time, at most up to offset `databaseLength`; `query` is
  // the finder's.
  WindowHits(DigitDatabase& database, const HitFinder& finder, std::string_view query,
             std::size_t windowBytes, std::int64_t databaseLength);

  std::int64_t batchEnd(std::int64_t first, std::int64_t last) override;
  void push(std::int64_t first, std::int64_t last, HitSink& sink) override;
  [[noreturn]] void raiseReadFailure() override;

  // The last position at which the query may still end in the file; lowered
  // when a read comes back short (the file shrank) or fails.
  std::int64_t lastHit() const { return lastHit_; }
  // Where a failed read stands, once met (0: none): the first position at
  // which a comparison byte by byte, stopping at the first query digit that
  // differs, would read the byte that cannot be read.
  std::int64_t failingPosition() const { return failingPosition_; }

 private:
  // The failing position for the bad byte just past the window's bytes, at
  // `first` or after it.
  std::int64_t meetingPosition(std::int64_t first) const;

  DigitDatabase& database_;
  const HitFinder& finder_;
  std::string query_;
  std::int64_t queryLength_;
  std::int64_t lastHit_;
  std::int64_t failingPosition_ = 0;
  ScanWindow window_;
  HitFinder::Carry carry_;  // from one batch to the next
};

}  // namespace dg
