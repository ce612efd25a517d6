#pragma once
// What the scan hands over and asks, apart from the scan itself: a hit, the
// sink the hits go to (a group at a time), the stop source asked once per
// batch, and how a scan ended.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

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

// The lines of a sink that can take a run of hits as text made off its own
// thread: the workers of a query that has a hit at every position format the
// lines of their chunk ahead, and the sink takes the text in place of the
// hits where it would have made the same bytes.
class LineFormat {
 public:
  // The most bytes the line of a hit of `queryLength` bytes takes.
  virtual std::size_t maxLineBytes(std::size_t queryLength) const = 0;
  // Writes the lines of the hits at `count` positions from `first` on, hit k
  // at bytes + k, `queryLength` bytes each; returns the end. Called on any
  // thread, many at once.
  virtual char* putRun(char* out, std::int64_t first, const unsigned char* bytes, std::size_t count,
                       std::size_t queryLength) const = 0;

 protected:
  ~LineFormat() = default;
};

class HitSink {
 public:
  // Hits in rising positions, a group at a time; `queryLength` bytes each,
  // valid during the call.
  virtual void hits(std::span<const Hit> hits, std::size_t queryLength) = 0;
  // Every position up to `position` has been searched and its hits pushed.
  virtual void reached(std::int64_t position) = 0;

  // The format a scan may make this sink's lines in off its thread; none by
  // default.
  virtual const LineFormat* lineFormat() const { return nullptr; }
  // The lines of hits at every position `first` to `last`, as lineFormat
  // made them, in place of those hits; false when the sink would not make
  // these bytes now (the hits are pushed instead).
  virtual bool takeLines(std::int64_t /*first*/, std::int64_t /*last*/, std::string_view /*text*/) {
    return false;
  }

 protected:
  ~HitSink() = default;
};

// Hits on their way to a sink, handed over a group at a time, so that a dense
// query costs no call per hit through the sink's interface.
class HitGroup {
 public:
  HitGroup(HitSink& sink, std::size_t queryLength) : sink_(sink), queryLength_(queryLength) {}

  void add(std::int64_t position, const unsigned char* bytes) {
    if (count_ == capacity) pushAll();
    hits_[count_++] = {position, bytes};
  }
  // Hands over the hits added so far.
  void pushAll() {
    if (count_ > 0) sink_.hits(std::span<const Hit>(hits_.data(), count_), queryLength_);
    count_ = 0;
  }

 private:
  static constexpr std::size_t capacity = 256;
  HitSink& sink_;
  std::size_t queryLength_;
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

}  // namespace dg
