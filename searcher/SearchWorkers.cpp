/*
 * Searches the database for a query on several threads while one consumer takes the hits in
 * position order. The positions are cut into chunks that pass through a ring of reusable places;
 * workers claim chunks from a shared counter, read and search them, and keep the hit offsets. For
 * each batch the consumer calls batchEnd, which waits for the chunk and limits the batch to it,
 * then push, which hands the hits to the sink. A place's atomic stage says who may touch its
 * buffers.
 */
#include "SearchWorkers.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "ScanWindow.h"

namespace dg {

namespace {
// Chunks in flight per worker: one being searched, one waiting to be printed.
constexpr std::size_t chunksPerWorker = 2;
// Hits a chunk hands over at most; beyond them a dense query is searched on
// the main thread, whose printing is the slower part then anyway.
constexpr std::size_t maxHitsPerChunk = 1 << 14;
}  // namespace

// Positions count from 1: 10 digits and a query of 3 give a last possible position of 8, which
// chunks of 4 positions cover in 2 chunks. A query longer than the database gives no chunks and no
// threads.
SearchWorkers::SearchWorkers(DigitDatabase& database, const HitFinder& finder, ScanPlan plan,
                             std::int64_t length)
    : database_(database),
      finder_(finder),
      chunkPositions_(static_cast<std::int64_t>(plan.chunkBytes)),
      queryLength_(static_cast<std::int64_t>(finder.length())),
      lastPossible_(length - queryLength_ + 1),
      chunkCount_(lastPossible_ > 0 ? (lastPossible_ + chunkPositions_ - 1) / chunkPositions_ : 0),
      hitCapacity_(std::min(maxHitsPerChunk, plan.chunkBytes / 4 + 1)),
      chunks_(
          std::min<std::size_t>(chunksPerWorker * plan.workers,
                                static_cast<std::size_t>(std::max<std::int64_t>(chunkCount_, 1)))),
      lastHit_(lastPossible_) {
  // The query length less one is added so that a match starting at a chunk's last position lies
  // whole in that chunk's buffer.
  const std::size_t bufferBytes = ScanWindow::roundUp(plan.chunkBytes + finder.length() - 1);
  for (Chunk& chunk : chunks_) {
    chunk.bytes.reset(
        static_cast<unsigned char*>(std::aligned_alloc(ScanWindow::pageBytes, bufferBytes)));
    if (!chunk.bytes) throw std::bad_alloc();
    chunk.hits = std::make_unique_for_overwrite<std::uint32_t[]>(hitCapacity_);
  }
  const auto workers = static_cast<std::size_t>(std::min<std::int64_t>(plan.workers, chunkCount_));
  threads_.reserve(workers);
  try {
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads than planned still take every chunk, as they share one counter.
    if (threads_.empty()) throw;  // the caller searches on its own thread then
  }
}

SearchWorkers::~SearchWorkers() {
  stopping_.store(true);
  for (Chunk& chunk : chunks_) {
    chunk.stage.store(stopping);
    chunk.stage.notify_all();
  }
  for (std::thread& thread : threads_) thread.join();
}

// An even stage means free for a round, the odd one after it searched. With 8 places, chunk 19
// uses place 3 in round 2: free at 4, searched at 5, then free for chunk 27 at 6.
std::uint32_t SearchWorkers::freeStage(std::int64_t index) const {
  const auto round = static_cast<std::uint64_t>(index) / chunks_.size();
  return static_cast<std::uint32_t>(round % (std::uint64_t{1} << 30)) * 2;
}

std::int64_t SearchWorkers::firstOf(std::int64_t index) const {
  return index * chunkPositions_ + 1;
}

std::int64_t SearchWorkers::lastOf(std::int64_t index) const {
  return std::min(lastPossible_, (index + 1) * chunkPositions_);
}

void SearchWorkers::work() noexcept {
  for (;;) {
    // Chunks are taken in order; each waits for its place's round.
    const std::int64_t index = nextToTake_.fetch_add(1);
    if (index >= chunkCount_) return;
    Chunk& chunk = chunks_[static_cast<std::size_t>(index) % chunks_.size()];
    const std::uint32_t free = freeStage(index);
    for (std::uint32_t stage; (stage = chunk.stage.load(std::memory_order_acquire)) != free;) {
      if (stage == stopping) return;
      chunk.stage.wait(stage, std::memory_order_acquire);
    }
    chunk.index = index;
    search(chunk);
    // Stopping meanwhile leaves the place stopping.
    std::uint32_t expected = free;
    if (!chunk.stage.compare_exchange_strong(expected, free + 1, std::memory_order_release)) return;
    // The consumer and a worker waiting for this place's next round can both be asleep here, so
    // all are woken.
    chunk.stage.notify_all();
  }
}

void SearchWorkers::search(Chunk& chunk) noexcept {
  const std::int64_t first = firstOf(chunk.index);
  const auto want = static_cast<std::size_t>(lastOf(chunk.index) - first + queryLength_);
  const DigitDatabase::QuietRead read = database_.readQuietly(first - 1, chunk.bytes.get(), want);
  chunk.got = read.bytes;
  chunk.error = read.error;
  chunk.shortRead = read.bytes < want;
  chunk.hitCount = 0;
  chunk.searched = 0;
  if (read.error != 0) return;
  const unsigned char* data = chunk.bytes.get();
  for (std::size_t i = finder_.next(data, chunk.got, 0); i != HitFinder::npos;
       i = finder_.next(data, chunk.got, i + 1)) {
    if (chunk.hitCount == hitCapacity_) {
      chunk.searched = i;
      return;
    }
    chunk.hits[chunk.hitCount++] = static_cast<std::uint32_t>(i);
  }
  chunk.searched = want;
}

// Chunks must be asked for in ascending order with none skipped: only this method frees a place,
// so a skipped one would block its next round for ever. Moving on lets workers overwrite the
// previous chunk's bytes.
SearchWorkers::Chunk& SearchWorkers::searchedChunk(std::int64_t position) {
  const std::int64_t index = (position - 1) / chunkPositions_;
  if (current_ != nullptr && current_->index == index) return *current_;
  if (current_ != nullptr) {
    current_->stage.store(freeStage(current_->index + static_cast<std::int64_t>(chunks_.size())),
                          std::memory_order_release);
    current_->stage.notify_all();
  }
  Chunk& chunk = chunks_[static_cast<std::size_t>(index) % chunks_.size()];
  const std::uint32_t searched = freeStage(index) + 1;
  for (std::uint32_t stage; (stage = chunk.stage.load(std::memory_order_acquire)) != searched;)
    chunk.stage.wait(stage, std::memory_order_acquire);
  current_ = &chunk;
  nextHit_ = 0;
  return chunk;
}

std::int64_t SearchWorkers::batchEnd(std::int64_t first, std::int64_t last) {
  if (first > lastHit_) return last;
  const Chunk& chunk = searchedChunk(first);
  if (chunk.error != 0) database_.raiseReadFailure(chunk.error);
  // A chunk from position 101 with 50 bytes read and a query of 3 allows hits up to 148, whose
  // last byte is at 150.
  if (chunk.shortRead) {
    // The file shrank meanwhile: no hit beyond the bytes it still had.
    lastHit_ = std::min(lastHit_,
                        firstOf(chunk.index) + static_cast<std::int64_t>(chunk.got) - queryLength_);
  }
  return std::min(last, lastOf(chunk.index));
}

// Relies on batchEnd having made this batch's chunk current. nextHit_ carries over between batches
// of one chunk, so a stored hit is passed on once.
void SearchWorkers::push(std::int64_t first, std::int64_t last, HitSink& sink) {
  const std::int64_t end = std::min(last, lastHit_);
  if (end < first) return;
  const Chunk& chunk = *current_;
  const std::int64_t base = firstOf(chunk.index);
  const unsigned char* data = chunk.bytes.get();
  const std::size_t length = finder_.length();
  for (; nextHit_ < chunk.hitCount && base + chunk.hits[nextHit_] <= end; ++nextHit_) {
    const std::uint32_t i = chunk.hits[nextHit_];
    sink.hit(base + i, data + i, length);
  }
  // Beyond a full hit list: searched here.
  const auto searchedEnd = base + static_cast<std::int64_t>(chunk.searched);
  // If every position matches and the capacity is 16384, offsets 0 to 16383 are stored and the
  // search resumes at 16384. A chunk searched to its end never gets here.
  if (end >= searchedEnd) {
    const auto size = static_cast<std::size_t>(end - base + queryLength_);
    const auto from = static_cast<std::size_t>(std::max(first, searchedEnd) - base);
    for (std::size_t i = finder_.next(data, size, from); i != HitFinder::npos;
         i = finder_.next(data, size, i + 1)) {
      sink.hit(base + static_cast<std::int64_t>(i), data + i, length);
    }
  }
}

}  // namespace dg
