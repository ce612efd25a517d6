#include "searcher/scan/ScanWorkers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "cpu/SignalsBlocked.h"
#include "searcher/scan/ScanWindow.h"

namespace dg {

namespace {
// Chunks in flight per worker: one being searched, the others waiting to be
// printed, so that a worker seldom waits for a place.
constexpr std::size_t chunksPerWorker = 4;
// A worker reads its chunk this much at a time, to search it while it is
// still in the core's cache, in few enough reads that their own cost is small.
constexpr std::size_t blockBytes = std::size_t{256} << 10;
// Bounds of a chunk's hit list; a dense query goes on past them on the main
// thread.
constexpr std::size_t maxHitsPerChunk = std::size_t{1} << 14;
constexpr std::size_t maxHitBytesPerChunk = std::size_t{64} << 10;
constexpr std::int64_t minChunkPositions = 256;
// The text of a chunk formatted on a worker, at its longest.
constexpr std::size_t textBytesPerChunk = std::size_t{512} << 10;
constexpr std::size_t textBytesInFlight = std::size_t{8} << 20;

// The hits a chunk's list holds: bounded in count and in bytes, and never
// more than a quarter of the planned chunk's positions.
std::size_t hitCapacityFor(ScanPlan plan, std::size_t length) {
  return std::max<std::size_t>(
      1, std::min({maxHitsPerChunk, maxHitBytesPerChunk / length, plan.chunkBytes / 4 + 1}));
}

// Positions per chunk: on random digits one position in 10^digits is a hit,
// so that many positions fill about three quarters of the hit list; never
// more than the plan's chunk, nor fewer than a few hundred positions.
std::int64_t chunkPositionsFor(ScanPlan plan, const HitFinder& finder, std::size_t capacity) {
  const auto planned = static_cast<std::int64_t>(plan.chunkBytes);
  std::int64_t positions = static_cast<std::int64_t>(capacity) * 3 / 4;
  for (std::size_t d = 0; d < finder.digitCount() && positions < planned; ++d) positions *= 10;
  return std::min(planned, std::max(minChunkPositions, positions));
}

// Chunks in flight: a few per worker; with a line format no more than the
// text in flight allows, however many the workers.
std::size_t placesFor(ScanPlan plan, const LineFormat* format) {
  const std::size_t places = chunksPerWorker * plan.workers;
  return format ? std::min(places, textBytesInFlight / textBytesPerChunk) : places;
}

// Positions per chunk formatted on a worker: as many lines as its text holds
// at their longest, never more than the plan's chunk.
std::int64_t formattedChunkPositions(ScanPlan plan, const LineFormat& format, std::size_t length) {
  const auto lines = static_cast<std::int64_t>(textBytesPerChunk / format.maxLineBytes(length));
  return std::min(static_cast<std::int64_t>(plan.chunkBytes), std::max(minChunkPositions, lines));
}

}  // namespace

ScanWorkers::ScanWorkers(DigitDatabase& database, const HitFinder& finder, std::string_view query,
                         ScanPlan plan, std::int64_t length, const LineFormat* format)
    : database_(database),
      finder_(finder),
      format_(format),
      hitCapacity_(hitCapacityFor(plan, finder.length())),
      chunkPositions_(format ? formattedChunkPositions(plan, *format, finder.length())
                             : chunkPositionsFor(plan, finder, hitCapacity_)),
      blockPositions_(std::min<std::int64_t>(chunkPositions_, blockBytes)),
      queryLength_(static_cast<std::int64_t>(finder.length())),
      lastPossible_(length - queryLength_ + 1),
      chunkCount_(lastPossible_ > 0 ? (lastPossible_ + chunkPositions_ - 1) / chunkPositions_ : 0),
      chunks_(
          std::min<std::size_t>(placesFor(plan, format),
                                static_cast<std::size_t>(std::max<std::int64_t>(chunkCount_, 1)))),
      lastHit_(lastPossible_),
      rest_(database, finder, query, plan.windowBytes(), length) {
  for (Chunk& chunk : chunks_) {
    if (format_) {
      chunk.raw = allocatePages(static_cast<std::size_t>(chunkPositions_) + finder.length() - 1);
      chunk.text = std::make_unique_for_overwrite<char[]>(
          static_cast<std::size_t>(chunkPositions_) * format_->maxLineBytes(finder.length()));
    } else {
      chunk.offsets = std::make_unique_for_overwrite<std::uint32_t[]>(hitCapacity_);
      chunk.bytes = std::make_unique_for_overwrite<unsigned char[]>(hitCapacity_ * finder.length());
    }
  }
  const auto workers = static_cast<std::size_t>(std::min<std::int64_t>(plan.workers, chunkCount_));
  const std::size_t blockSize = static_cast<std::size_t>(blockPositions_) + finder.length() - 1;
  // A chunk formatted on a worker is read into its own memory: no block.
  if (!format_)
    for (std::size_t i = 0; i < workers; ++i) blocks_.push_back(allocatePages(blockSize));
  // The workers start with every signal blocked, so that the signals reach
  // the main thread and its waits, as when there are no workers.
  threads_.reserve(workers);
  {
    const SignalsBlocked blocked;
    try {
      for (std::size_t i = 0; i < workers; ++i) {
        unsigned char* block = format_ ? nullptr : blocks_[i].get();
        threads_.emplace_back([this, block] { work(block); });
      }
    } catch (const std::system_error&) {
      // Fewer workers then; none, and the caller searches on its own thread.
    }
  }
  if (threads_.empty() && workers > 0) throw std::system_error(EAGAIN, std::generic_category());
}

ScanWorkers::~ScanWorkers() {
  for (Chunk& chunk : chunks_) {
    chunk.stage.store(stopping);
    chunk.stage.notify_all();
  }
  for (std::thread& thread : threads_) thread.join();
}

std::uint32_t ScanWorkers::freeStage(std::int64_t index) const {
  const auto round = static_cast<std::uint64_t>(index) / chunks_.size();
  return static_cast<std::uint32_t>(round % (std::uint64_t{1} << 30)) * 2;
}

std::int64_t ScanWorkers::firstOf(std::int64_t index) const {
  return index * chunkPositions_ + 1;
}

std::int64_t ScanWorkers::lastOf(std::int64_t index) const {
  return std::min(lastPossible_, (index + 1) * chunkPositions_);
}

void ScanWorkers::work(unsigned char* block) noexcept {
  // From one block of the worker's chunks to the next: periodic data stays so.
  HitFinder::Carry carry;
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
    // The place is this worker's until the stage moves on.
    chunk.index = index;
    if (format_)
      format(chunk);
    else
      search(chunk, block, carry);
    // Handed over: the main thread reads the hits from its acquire of
    // free + 1 on. Stopping meanwhile leaves the place stopping.
    std::uint32_t expected = free;
    if (!chunk.stage.compare_exchange_strong(expected, free + 1, std::memory_order_release)) return;
    chunk.stage.notify_all();
  }
}

void ScanWorkers::search(Chunk& chunk, unsigned char* block, HitFinder::Carry& carry) noexcept {
  const std::int64_t first = firstOf(chunk.index);
  const std::int64_t positions = lastOf(chunk.index) - first + 1;
  const std::size_t length = finder_.length();
  chunk.hitCount = 0;
  chunk.searched = static_cast<std::size_t>(positions);
  chunk.beyond = Beyond::nothing;
  chunk.readEnd = -1;
  for (std::int64_t at = 0; at < positions; at += blockPositions_) {
    // The block's positions, and the query's length less one bytes after them.
    const std::int64_t count = std::min(blockPositions_, positions - at);
    const auto want = static_cast<std::size_t>(count + queryLength_ - 1);
    const DigitDatabase::QuietRead read = database_.readQuietly(first - 1 + at, block, want);
    // The hits a few hundred at a time, so that a dense query costs no scan per hit.
    std::array<std::size_t, 256> found;
    for (std::size_t from = 0;;) {
      const std::size_t n = finder_.collect(block, read.bytes, from, found.data(), found.size(),
                                            carry, static_cast<std::uint64_t>(first - 1 + at));
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = found[k];
        if (chunk.hitCount == hitCapacity_) {
          chunk.searched = static_cast<std::size_t>(at) + i;
          chunk.beyond = Beyond::fullHitList;
          return;
        }
        chunk.offsets[chunk.hitCount] =
            static_cast<std::uint32_t>(at + static_cast<std::int64_t>(i));
        std::memcpy(chunk.bytes.get() + chunk.hitCount * length, block + i, length);
        ++chunk.hitCount;
      }
      if (n < found.size()) break;
      from = found[n - 1] + 1;
    }
    if (read.error != 0) {
      // Searched up to the bytes before the one that cannot be read; the
      // main thread reads on from there and meets the failure in its place.
      const auto whole = static_cast<std::int64_t>(read.bytes) - queryLength_ + 1;
      chunk.searched = static_cast<std::size_t>(at + std::clamp<std::int64_t>(whole, 0, count));
      chunk.beyond = Beyond::readFailed;
      return;
    }
    if (read.bytes < want) {
      chunk.readEnd = at + static_cast<std::int64_t>(read.bytes);
      return;
    }
  }
}

void ScanWorkers::format(Chunk& chunk) noexcept {
  const std::int64_t first = firstOf(chunk.index);
  const std::int64_t positions = lastOf(chunk.index) - first + 1;
  const std::size_t length = finder_.length();
  chunk.searched = static_cast<std::size_t>(positions);
  chunk.beyond = Beyond::nothing;
  chunk.readEnd = -1;
  chunk.formatted = false;
  const auto want = static_cast<std::size_t>(positions + queryLength_ - 1);
  const DigitDatabase::QuietRead read = database_.readQuietly(first - 1, chunk.raw.get(), want);
  // Every position whose bytes were read is a hit.
  const auto whole = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(read.bytes) - queryLength_ + 1, 0, positions);
  chunk.hitCount = static_cast<std::size_t>(whole);
  if (read.error != 0) {
    // As search: the main thread reads on from the first position not whole.
    chunk.searched = static_cast<std::size_t>(whole);
    chunk.beyond = Beyond::readFailed;
    return;
  }
  if (read.bytes < want) {
    chunk.readEnd = static_cast<std::int64_t>(read.bytes);
    return;
  }
  chunk.textBytes = static_cast<std::size_t>(
      format_->putRun(chunk.text.get(), first, chunk.raw.get(), chunk.hitCount, length) -
      chunk.text.get());
  chunk.formatted = true;
}

ScanWorkers::Chunk& ScanWorkers::searchedChunk(std::int64_t position) {
  const std::int64_t index = (position - 1) / chunkPositions_;
  if (current_ != nullptr && current_->index == index) return *current_;
  if (current_ != nullptr) {
    // Given back: nothing of that place is read from here on, and the chunk
    // `places` further on may be searched into it.
    current_->stage.store(freeStage(current_->index + static_cast<std::int64_t>(chunks_.size())),
                          std::memory_order_release);
    current_->stage.notify_all();
  }
  // Only chunk `index` can be handed over in its place now.
  Chunk& chunk = chunks_[static_cast<std::size_t>(index) % chunks_.size()];
  const std::uint32_t searched = freeStage(index) + 1;
  for (std::uint32_t stage; (stage = chunk.stage.load(std::memory_order_acquire)) != searched;)
    chunk.stage.wait(stage, std::memory_order_acquire);
  // Taken over: the chunk's hits are this thread's to read, none pushed yet.
  current_ = &chunk;
  nextHit_ = 0;
  if (chunk.readEnd >= 0) {
    // The file shrank meanwhile: no hit beyond the bytes it still had.
    lastHit_ = std::min(lastHit_, firstOf(index) + chunk.readEnd - queryLength_);
  }
  return chunk;
}

std::int64_t ScanWorkers::batchEnd(std::int64_t first, std::int64_t last) {
  // A failed read that rest_ met stands in its place, whatever lies beyond.
  if (rest_.failingPosition() != 0) return rest_.batchEnd(first, last);
  if (first > lastHit_) return last;
  const Chunk& chunk = searchedChunk(first);
  if (first > lastHit_) return last;
  const std::int64_t end = std::min(last, lastOf(chunk.index));
  const std::int64_t beyond = firstOf(chunk.index) + static_cast<std::int64_t>(chunk.searched);
  if (first < beyond) return std::min(end, beyond - 1);
  // A full hit list or a failed read: this thread reads and searches the rest
  // of the chunk; from firstOf(index) + searched on the hits come from rest_
  // alone, and a read that fails there again stands where rest_ says.
  const std::int64_t q = rest_.batchEnd(first, end);
  lastHit_ = std::min(lastHit_, rest_.lastHit());
  return q;
}

void ScanWorkers::raiseReadFailure() {
  rest_.raiseReadFailure();
}

void ScanWorkers::push(std::int64_t first, std::int64_t last, HitSink& sink) {
  const std::int64_t end = std::min(last, lastHit_);
  if (end < first) return;
  const Chunk& chunk = *current_;
  const std::int64_t base = firstOf(chunk.index);
  if (first >= base + static_cast<std::int64_t>(chunk.searched))
    return rest_.push(first, end, sink);
  if (format_) return pushFormatted(chunk, first, end, sink);
  const std::size_t length = finder_.length();
  HitGroup group(sink, length);
  for (; nextHit_ < chunk.hitCount && base + chunk.offsets[nextHit_] <= end; ++nextHit_)
    group.add(base + chunk.offsets[nextHit_], chunk.bytes.get() + nextHit_ * length);
  // Every hit up to `end` pushed; nextHit_ is the chunk's first hit beyond it.
  group.pushAll();
}

void ScanWorkers::pushFormatted(const Chunk& chunk, std::int64_t first, std::int64_t end,
                                HitSink& sink) {
  const std::int64_t base = firstOf(chunk.index);
  // The whole chunk in one batch: its lines as the worker made them.
  if (chunk.formatted && first == base && end == lastOf(chunk.index) &&
      sink.takeLines(first, end, std::string_view(chunk.text.get(), chunk.textBytes))) {
    nextHit_ = chunk.hitCount;
    return;
  }
  HitGroup group(sink, finder_.length());
  for (; nextHit_ < chunk.hitCount && base + static_cast<std::int64_t>(nextHit_) <= end; ++nextHit_)
    group.add(base + static_cast<std::int64_t>(nextHit_), chunk.raw.get() + nextHit_);
  group.pushAll();
}

}  // namespace dg
