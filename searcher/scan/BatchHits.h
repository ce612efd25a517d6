#pragma once
// Where the hits of a scan's batch come from: the workers (ScanWorkers) or
// the scan's own thread (WindowHits).

#include <cstdint>

#include "searcher/scan/ScanVocabulary.h"

namespace dg {

class BatchHits {
 public:
  virtual ~BatchHits() = default;
  // The end of the batch from `first` to at most `last` that the bytes at
  // hand cover; first - 1 when a failed read stands at `first`, which
  // raiseReadFailure then raises.
  virtual std::int64_t batchEnd(std::int64_t first, std::int64_t last) = 0;
  // Pushes the hits among positions first..last, as bounded by batchEnd.
  virtual void push(std::int64_t first, std::int64_t last, HitSink& sink) = 0;
  [[noreturn]] virtual void raiseReadFailure() = 0;
};

}  // namespace dg
