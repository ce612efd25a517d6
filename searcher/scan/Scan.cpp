#include "searcher/scan/Scan.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <system_error>

#include "searcher/scan/BatchHits.h"
#include "searcher/scan/ScanWorkers.h"
#include "searcher/scan/WindowHits.h"

namespace dg {

namespace {
// The positions of a batch of `batch` (at least one) that a round takes:
// 1 to `batch` when the scan goes on, fewer than `batch` when it ends there.
// So every round moves on or ends, whatever a stop source answers.
std::uint64_t roundTaken(const StopSource::Poll& poll, std::uint64_t batch) {
  if (poll.answer == StopSource::Answer::goOn) {
    assert(poll.taken >= 1 && poll.taken <= batch);
    return std::clamp<std::uint64_t>(poll.taken, 1, batch);
  }
  assert(poll.taken < batch);
  return std::min(poll.taken, batch - 1);
}
}  // namespace

Scan::Scan(DigitDatabase& database, std::string_view query, ScanPlan plan)
    : database_(database), finder_(query), query_(query), plan_(plan) {}

ScanOutcome Scan::run(std::int64_t databaseLength, HitSink& sink, StopSource& stop) {
  // Where the hits come from: the workers, or this thread alone. A query of
  // '?' only has nothing to search, every position being a hit: the workers
  // pay then only where they make the sink's lines; otherwise the sink's own
  // thread is as fast as they would be, without their hand-overs.
  const LineFormat* format = finder_.matchesEverywhere() ? sink.lineFormat() : nullptr;
  std::unique_ptr<BatchHits> hits;
  if (plan_.workers > 0 && (!finder_.matchesEverywhere() || format)) {
    try {
      hits =
          std::make_unique<ScanWorkers>(database_, finder_, query_, plan_, databaseLength, format);
    } catch (const std::system_error&) {
      // No thread could start: the search runs on this thread alone.
    }
  }
  if (!hits)
    hits = std::make_unique<WindowHits>(database_, finder_, query_, plan_.windowBytes(),
                                        databaseLength);

  for (std::int64_t p = 1; p <= databaseLength;) {
    // The batch: as far as the bytes at hand reach, then as far as the stop
    // source lets it go; never empty.
    const std::int64_t last = std::min(databaseLength, p + batchPositions - 1);
    const std::int64_t end = hits->batchEnd(p, last);
    if (end < p) {
      // A failed read at p: polled and reached as every position is, and
      // then, its bytes being compared, the failure.
      const StopSource::Poll poll = stop.poll(1);
      if (poll.answer == StopSource::Answer::stop) return {ScanOutcome::End::stopped, p};
      if (poll.answer == StopSource::Answer::inputEnded) return {ScanOutcome::End::inputEnded, p};
      sink.reached(p);
      hits->raiseReadFailure();
    }
    assert(end >= p && end <= last);
    const auto batch = static_cast<std::uint64_t>(std::clamp(end, p, last) - p + 1);
    const StopSource::Poll poll = stop.poll(batch);
    const std::uint64_t taken = roundTaken(poll, batch);
    const std::int64_t q = p + static_cast<std::int64_t>(taken) - 1;
    // Its hits, then its positions reached.
    hits->push(p, q, sink);
    sink.reached(q);
    // On, or the end at the position that met the stop or the input's end.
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
  return {ScanOutcome::End::ranToTheEnd, databaseLength};
}

}  // namespace dg
