#include "converter/ReadAhead.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "cpu/SignalsBlocked.h"

namespace dg {

namespace {
// A line of the source text has its CR and its line feed, and most have
// more: the records of a block's lines rarely run out at one per 32 bytes.
constexpr std::size_t bytesPerRecord = 32;
}  // namespace

ReadAhead::ReadAhead(Parse parse, std::size_t chunkSize, const ReadAheadPlan& plan)
    : parse_(std::move(parse)),
      chunkSize_(chunkSize),
      plan_(plan),
      blocks_(plan.depth),
      finished_(plan.depth, false) {
  const std::size_t size = plan.blockSize;
  for (Block& block : blocks_) {
    block.buffer = std::make_unique_for_overwrite<char[]>(size + 128);
    block.data = block.buffer.get() + (-reinterpret_cast<std::uintptr_t>(block.buffer.get()) & 63);
    block.marks = std::make_unique_for_overwrite<WordMarks[]>(size / 64 + 2);
    block.taken.recordLimit = size / bytesPerRecord + 1;
    block.taken.records = std::make_unique_for_overwrite<LineRecord[]>(block.taken.recordLimit);
  }
  // Signals are the converter's thread's business alone.
  const SignalsBlocked blocked;
  try {
    for (unsigned i = 0; i < plan.workers; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer workers do; with none the reader reads for itself.
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  posted_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

ReadAhead::Block& ReadAhead::next() {
  const std::size_t slot = handedOut_ % blocks_.size();
  {
    std::unique_lock lock(mutex_);
    // The block handed out before is free again: the workers may read up to
    // `depth` blocks on from this one (one block more; at the start, all).
    postedCount_ = handedOut_ + blocks_.size();
    if (handedOut_ == 0)
      posted_.notify_all();
    else
      posted_.notify_one();
    done_.wait(lock, [&] { return finished_[slot]; });
    finished_[slot] = false;
  }
  ++handedOut_;
  return blocks_[slot];
}

void ReadAhead::work() {
  const std::size_t size = plan_.blockSize;
  std::unique_lock lock(mutex_);
  for (;;) {
    posted_.wait(lock, [&] { return toRead_ < postedCount_ || stopping_; });
    if (stopping_) return;
    const std::size_t number = toRead_++;
    lock.unlock();
    Block& block = blocks_[number % blocks_.size()];
    // A chunk at a time, as the reader would read: a failed read comes
    // after the bytes of those before it, and after its own bytes that
    // precede the one that cannot be read (a short read, then the failure).
    block.size = 0;
    block.failure = nullptr;
    const auto offset = static_cast<std::int64_t>(number * size);
    while (block.size < size) {
      const std::size_t asked = std::min(chunkSize_, size - block.size);
      std::size_t got = 0;
      try {
        got = plan_.readAt(block.data + block.size, asked,
                           offset + static_cast<std::int64_t>(block.size));
      } catch (...) {
        block.failure = std::current_exception();
        break;
      }
      block.size += got;
      if (got == 0) break;
    }
    block.physicalEnd = !block.failure && block.size < size;
    parse_(block.data, block.size, block.marks.get(), block.taken);
    lock.lock();
    finished_[number % blocks_.size()] = true;
    done_.notify_one();
  }
}

}  // namespace dg
