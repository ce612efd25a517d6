#pragma once
// The search of the database for a query, knowing nothing of the console: it
// walks the positions in batches, asks a stop source once per batch, pushes
// every hit to a sink in position order and tells how it ended. The bytes are
// searched on this thread, or ahead of it on worker threads (ScanPlan); the
// sink and the stop source are only ever called from this thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "searcher/scan/DigitDatabase.h"
#include "searcher/scan/HitFinder.h"
#include "searcher/scan/ScanPlan.h"

namespace dg {

struct ScanOutcome {
  enum class End { ranToTheEnd, stopped, inputEnded };
  End end = End::ranToTheEnd;
  // ranToTheEnd: the last position; stopped: the position at which the stop
  // was taken, which was not searched; inputEnded: the position whose poll met
  // the end of the input.
  std::int64_t position = 0;
};

// A hit: its position and the database bytes there, as many as the query has.
struct Hit {
  std::int64_t position;
  const unsigned char* bytes;
};

class HitSink {
 public:
  // Hits in rising positions, a group at a time; `length` bytes each, valid
  // during the call.
  virtual void hits(std::span<const Hit> hits, std::size_t length) = 0;
  // Every position up to `position` has been searched and its hits pushed.
  virtual void reached(std::int64_t position) = 0;

 protected:
  ~HitSink() = default;
};

// Hits on their way to a sink, handed over a group at a time, so that a dense
// query costs no call per hit through the sink's interface.
class HitGroup {
 public:
  HitGroup(HitSink& sink, std::size_t length) : sink_(sink), length_(length) {}

  void add(std::int64_t position, const unsigned char* bytes) {
    if (count_ == capacity) pushAll();
    hits_[count_++] = {position, bytes};
  }
  // Hands over the hits added so far.
  void pushAll() {
    if (count_ > 0) sink_.hits(std::span<const Hit>(hits_.data(), count_), length_);
    count_ = 0;
  }

 private:
  static constexpr std::size_t capacity = 256;
  HitSink& sink_;
  std::size_t length_;
  std::array<Hit, capacity> hits_;
  std::size_t count_ = 0;
};

class StopSource {
 public:
  enum class Answer { goOn, stop, inputEnded };
  struct Poll {
    Answer answer;
    // goOn: the positions that go on (at least one), all of the batch unless
    // the keys must wait for more; stop / inputEnded: the 0-based index in the
    // batch of the position that met it; the positions before it go on.
    std::uint64_t taken;
  };
  // Asked once per batch, before its `positions` positions are searched.
  virtual Poll poll(std::uint64_t positions) = 0;

 protected:
  ~StopSource() = default;
};

class Scan {
 public:
  // Positions per batch: the stop source is asked this often at least.
  static constexpr std::int64_t batchPositions = 1 << 16;

  // The query: digits and '?', not empty.
  Scan(DigitDatabase& database, std::string_view query, ScanPlan plan);

  // The query's digits ('?' not counted): on random digits one position in
  // 10^digitCount() is a hit.
  std::size_t digitCount() const { return finder_.digitCount(); }
  // Searches positions 1 to `length` (the database length taken before).
  ScanOutcome run(std::int64_t length, HitSink& sink, StopSource& stop);

  // Where the hits of a batch come from.
  class BatchHits {
   public:
    virtual ~BatchHits() = default;
    // The end of the batch from `first` to at most `last` that the bytes at
    // hand cover. A failing read is raised here.
    virtual std::int64_t batchEnd(std::int64_t first, std::int64_t last) = 0;
    // Pushes the hits among positions first..last, as bounded by batchEnd.
    virtual void push(std::int64_t first, std::int64_t last, HitSink& sink) = 0;
  };

 private:
  DigitDatabase& database_;
  HitFinder finder_;
  ScanPlan plan_;
};

}  // namespace dg
