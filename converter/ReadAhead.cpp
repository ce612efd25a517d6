#include "converter/ReadAhead.h"

#include <algorithm>
#include <system_error>

#include "cpu/SignalsBlocked.h"

namespace dg {

ReadAhead::ReadAhead(RaisingFileOperations& fileOps, int fd, std::size_t blockSize,
                     std::size_t sliceSize)
    : fileOps_(fileOps),
      fd_(fd),
      blockSize_(blockSize),
      sliceSize_(sliceSize),
      storage_(std::make_unique_for_overwrite<char[]>(ringBlocks * (blockSize + padding) + 64)),
      buffers_(storage_.get() + (-reinterpret_cast<std::uintptr_t>(storage_.get()) & 63)) {
  // Signals are the converter's thread's business alone.
  const SignalsBlocked blocked;
  try {
    thread_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // No thread: the converter reads on its own.
    storage_.reset();
  }
}

ReadAhead::~ReadAhead() {
  stop();
}

void ReadAhead::stop() {
  if (!started()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::size_t ReadAhead::next(char*& data) {
  if (sliced_ == blockEnd_) {
    Block block;
    {
      std::unique_lock lock(mutex_);
      givenBack_ = taken_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return read_ > taken_; });
      block = std::move(blocks_[taken_ % ringBlocks]);
    }
    block_ = bufferOf(taken_++);
    if (block.failure) std::rethrow_exception(block.failure);
    blockEnd_ = block.size;
    sliced_ = 0;
  }
  data = block_ + sliced_;
  const std::size_t size = std::min(sliceSize_, blockEnd_ - sliced_);
  sliced_ += size;
  return size;
}

void ReadAhead::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || read_ < givenBack_ + ringBlocks; });
    if (stopping_) return;
    const std::uint64_t at = read_;
    lock.unlock();
    Block block;
    try {
      block.size = fileOps_.read(fd_, bufferOf(at), blockSize_);
    } catch (...) {
      block.failure = std::current_exception();
    }
    // Nothing is read after the physical end or a failure.
    const bool last = block.size == 0 || block.failure;
    lock.lock();
    blocks_[at % ringBlocks] = std::move(block);
    read_ = at + 1;
    changed_.notify_all();
    if (last) return;
  }
}

}  // namespace dg
