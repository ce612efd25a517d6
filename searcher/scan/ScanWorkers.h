#pragma once
// The search spread over the cores: worker threads take the database's chunks
// in order, read each a block at a time (pread) into a page-aligned buffer of
// their own, search it there and hand the chunk's hits, their bytes copied, to
// the main thread, which pushes them in position order. A fixed number of
// chunks is in flight and a chunk's hit list is bounded, so memory stays
// bounded whatever the database's size and the query.
//
// Chunks are sized from the query's digits, so that on random digits a
// chunk's hit list ends up about three quarters full: a dense query gets
// short chunks, each searched whole by a worker, a sparse one the plan's.
//
// Beyond a full hit list (a query denser than that) the main thread reads and
// searches the rest of that chunk itself, batch by batch, as the one-core
// scan does, and so it does beyond a failed read, which it meets in its place
// as the one-core scan does; a read that came back short (the file shrank)
// ends the hits there.
//
// A query with a hit at every position, for a sink that offers a line format,
// is formatted on the workers: a chunk is read whole into memory of its own,
// its lines made from it, and a batch that covers the chunk hands the sink
// the chunk's text; where the sink declines it, or a batch covers only part
// of the chunk, the hits are pushed from the chunk's bytes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "searcher/scan/BatchHits.h"
#include "searcher/scan/DigitDatabase.h"
#include "searcher/scan/HitFinder.h"
#include "searcher/scan/PageMemory.h"
#include "searcher/scan/ScanPlan.h"
#include "searcher/scan/WindowHits.h"

namespace dg {

class ScanWorkers final : public BatchHits {
 public:
  // Starts the workers; std::system_error when not even one thread starts.
  // `format`: the sink's line format, for a query with a hit at every
  // position; nullptr to push the hits alone.
  ScanWorkers(DigitDatabase& database, const HitFinder& finder, std::string_view query,
              ScanPlan plan, std::int64_t length, const LineFormat* format = nullptr);
  // Stops the workers, waiting for each to finish the chunk in its hands.
  ~ScanWorkers() override;
  ScanWorkers(const ScanWorkers&) = delete;
  ScanWorkers& operator=(const ScanWorkers&) = delete;

  std::int64_t batchEnd(std::int64_t first, std::int64_t last) override;
  void push(std::int64_t first, std::int64_t last, HitSink& sink) override;
  [[noreturn]] void raiseReadFailure() override;

 private:
  // One place for a chunk in flight; place p holds chunks p, p + places,
  // p + 2 * places and so on, each once the one before it is printed. Its
  // stage tells which: 2g, free for the chunk of the g-th round; 2g + 1, that
  // chunk searched and handed to the main thread, which owns it until it sets
  // the next round's free stage. The stage's release and acquire order the
  // rest. Rounds count modulo 2^30, far more than can be in flight.
  //
  // The hand-over, stage by stage:
  // - stage == freeStage(i), seen by the worker that took chunk i: the place
  //   is the worker's; no one else reads or writes its fields.
  // - The worker's release of freeStage(i) + 1: index == i, and offsets and
  //   bytes hold hitCount hits, rising, all the hits at offsets below
  //   `searched`; `beyond` and `readEnd` say why the list ends
  //   there. From the main thread's acquire of that stage (searchedChunk) on
  //   these fields are read by it only; current_ points at the place and
  //   nextHit_ is the first of its hits not yet pushed.
  // - The main thread's release of freeStage(i + places), when the scan
  //   moves on to chunk i + 1: it reads nothing of the place any more, and
  //   the worker that takes chunk i + places may overwrite all of it.
  // - stopping, from the destructor: each worker leaves at its next wait.
  static constexpr std::uint32_t stopping = ~std::uint32_t{0};
  enum class Beyond { nothing, fullHitList, readFailed };
  struct Chunk {
    std::atomic<std::uint32_t> stage = 0;
    std::int64_t index = -1;
    std::unique_ptr<std::uint32_t[]> offsets;  // of the hits in the chunk, rising
    std::unique_ptr<unsigned char[]> bytes;    // each hit's bytes, one after another
    std::size_t hitCount = 0;
    // The hit list is complete for the offsets below `searched`; what lies
    // beyond it, when that is less than the chunk.
    std::size_t searched = 0;
    Beyond beyond = Beyond::nothing;
    // The offset where a short read ended, or none.
    std::int64_t readEnd = -1;
    // With a line format: the chunk's bytes, hit k at raw + k (offsets and
    // bytes stay unused), and the lines of all its hits when `formatted`.
    PageMemory raw;
    std::unique_ptr<char[]> text;
    std::size_t textBytes = 0;
    bool formatted = false;
  };

  void work(unsigned char* block) noexcept;
  void search(Chunk& chunk, unsigned char* block, HitFinder::Carry& carry) noexcept;
  // With a line format: the chunk read whole and its lines made.
  void format(Chunk& chunk) noexcept;
  void pushFormatted(const Chunk& chunk, std::int64_t first, std::int64_t end, HitSink& sink);
  std::uint32_t freeStage(std::int64_t index) const;
  // The first and last position of chunk `index`.
  std::int64_t firstOf(std::int64_t index) const;
  std::int64_t lastOf(std::int64_t index) const;
  // The chunk holding `position`, once a worker has searched it.
  Chunk& searchedChunk(std::int64_t position);

  DigitDatabase& database_;
  const HitFinder& finder_;
  const LineFormat* format_;
  std::size_t hitCapacity_;
  std::int64_t chunkPositions_;
  std::int64_t blockPositions_;
  std::int64_t queryLength_;
  std::int64_t lastPossible_;  // the last position at which the query ends in the database
  std::int64_t chunkCount_;

  std::vector<Chunk> chunks_;
  std::vector<PageMemory> blocks_;  // one per worker, none with a line format
  std::atomic<std::int64_t> nextToTake_ = 0;

  // The main thread's side.
  std::int64_t lastHit_;  // lowered when a read comes back short
  Chunk* current_ = nullptr;
  std::size_t nextHit_ = 0;
  WindowHits rest_;  // beyond a full hit list

  std::vector<std::thread> threads_;  // last: started once all else is set
};

}  // namespace dg
