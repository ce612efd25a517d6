#include "searcher/scan/WindowHits.h"

#include <algorithm>
#include <array>

namespace dg {

WindowHits::WindowHits(DigitDatabase& database, const HitFinder& finder, std::string_view query,
                       std::size_t windowBytes, std::int64_t databaseLength)
    : database_(database),
      finder_(finder),
      query_(query),
      queryLength_(static_cast<std::int64_t>(finder.length())),
      lastHit_(databaseLength - queryLength_ + 1),
      window_(database, finder.length(), windowBytes, databaseLength) {}

std::int64_t WindowHits::batchEnd(std::int64_t first, std::int64_t last) {
  if (failingPosition_ == 0 && first <= lastHit_ && first - 1 + queryLength_ > window_.end()) {
    window_.refill(first - 1);
    if (window_.failure() != 0) {
      // No hit reaches the bad byte; the positions before the failing one
      // compare as far as the bytes before it and are no hits either.
      failingPosition_ = meetingPosition(first);
      lastHit_ = std::min(lastHit_, window_.end() - queryLength_ + 1);
    }
  }
  // A batch ends just before the failing position; there it is one of none.
  if (failingPosition_ != 0)
    return first >= failingPosition_ ? first - 1 : std::min(last, failingPosition_ - 1);
  if (std::min(last, lastHit_) < first) return last;
  // The batch ends where the bytes held end, so that the next read carries
  // over only the bytes of one query window.
  if (first - 1 + queryLength_ > window_.end()) {
    lastHit_ = first - 1;  // the file shrank meanwhile
    return last;
  }
  return std::min(last, window_.end() - queryLength_ + 1);
}

std::int64_t WindowHits::meetingPosition(std::int64_t first) const {
  const std::int64_t bad = window_.end() + 1;
  for (std::int64_t p = std::max(first, bad - queryLength_ + 1); p < bad; ++p) {
    const unsigned char* bytes = window_.at(p - 1);
    const auto before = static_cast<std::size_t>(bad - p);
    std::size_t j = 0;
    while (j < before && (query_[j] == '?' || static_cast<unsigned char>(query_[j]) == bytes[j]))
      ++j;
    if (j == before) return p;
  }
  return bad;
}

void WindowHits::raiseReadFailure() {
  database_.raiseReadFailure(window_.failure());
}

void WindowHits::push(std::int64_t first, std::int64_t last, HitSink& sink) {
  const std::int64_t end = std::min(last, lastHit_);
  if (end < first) return;
  const unsigned char* data = window_.at(first - 1);
  const auto size = static_cast<std::size_t>(end - first + queryLength_);
  HitGroup group(sink, finder_.length());
  if (finder_.matchesEverywhere()) {
    for (std::int64_t p = first; p <= end; ++p) group.add(p, data + (p - first));
  } else {
    // The hits a few hundred at a time, so that a dense query costs no scan per hit.
    std::array<std::size_t, 256> found;
    for (std::size_t from = 0;;) {
      const std::size_t n = finder_.collect(data, size, from, found.data(), found.size(), carry_,
                                            static_cast<std::uint64_t>(first - 1));
      for (std::size_t k = 0; k < n; ++k) {
        group.add(first + static_cast<std::int64_t>(found[k]), data + found[k]);
      }
      if (n < found.size()) break;
      from = found[n - 1] + 1;
    }
  }
  group.pushAll();
}

}  // namespace dg
