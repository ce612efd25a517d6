#include "DatabaseSearch.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "ScanWindow.h"
#include "SearchWorkers.h"

namespace dg {

namespace {

// One core: the batch's bytes read into a window on this thread and searched
// when the batch is pushed.
class WindowHits final : public DatabaseSearch::BatchHits {
 public:
  WindowHits(DigitDatabase& database, const HitFinder& finder, std::size_t chunkBytes,
             std::int64_t length)
      : finder_(finder),
        length_(static_cast<std::int64_t>(finder.length())),
        lastHit_(length - length_ + 1),
        window_(database, finder.length(), chunkBytes, length) {}

  std::int64_t batchEnd(std::int64_t first, std::int64_t last) override {
    if (std::min(last, lastHit_) < first) return last;
    // The batch ends where the bytes held end, so that the next read carries
    // over only the bytes of one query window.
    if (first - 1 + length_ > window_.end()) window_.refill(first - 1);
    if (first - 1 + length_ > window_.end()) {
      lastHit_ = first - 1;  // the file shrank meanwhile
      return last;
    }
    return std::min(last, window_.end() - length_ + 1);
  }

  void push(std::int64_t first, std::int64_t last, HitSink& sink) override {
    const std::int64_t end = std::min(last, lastHit_);
    if (end < first) return;
    const unsigned char* data = window_.at(first - 1);
    const auto size = static_cast<std::size_t>(end - first + length_);
    for (std::size_t i = finder_.next(data, size, 0); i != HitFinder::npos;
         i = finder_.next(data, size, i + 1)) {
      sink.hit(first + static_cast<std::int64_t>(i), data + i, finder_.length());
    }
  }

 private:
  const HitFinder& finder_;
  std::int64_t length_;   // the query's
  std::int64_t lastHit_;  // the last position at which the query may still end in the file
  ScanWindow window_;
};

}  // namespace

DatabaseSearch::DatabaseSearch(DigitDatabase& database, std::string_view query, ScanPlan plan)
    : database_(database), finder_(query), plan_(plan) {}

ScanOutcome DatabaseSearch::run(std::int64_t length, HitSink& sink, StopSource& stop) {
  std::unique_ptr<BatchHits> hits;
  if (plan_.workers > 0) {
    try {
      hits = std::make_unique<SearchWorkers>(database_, finder_, plan_, length);
    } catch (const std::system_error&) {
      // No thread could start: the search runs on this thread alone.
    }
  }
  if (!hits) hits = std::make_unique<WindowHits>(database_, finder_, plan_.chunkBytes, length);

  for (std::int64_t p = 1; p <= length;) {
    std::int64_t q = hits->batchEnd(p, std::min(length, p + batchPositions - 1));
    const StopSource::Poll poll = stop.poll(static_cast<std::uint64_t>(q - p + 1));
    q = p + static_cast<std::int64_t>(poll.taken) - 1;
    hits->push(p, q, sink);
    sink.reached(q);
    switch (poll.answer) {
      case StopSource::Answer::goOn:
        p = q + 1;
        break;
      case StopSource::Answer::stop:
        return {ScanOutcome::End::stopped, q + 1};
      case StopSource::Answer::inputEnded:
        return {ScanOutcome::End::inputEnded, q + 1};
    }
  }
  return {ScanOutcome::End::ranToTheEnd, length};
}

}  // namespace dg
