#pragma once
// The source text read on a thread of its own, a few blocks ahead of the
// parse, so that the converter's thread spends its time on the lines and not
// in the reads. The blocks go round a ring of `ringBlocks` buffers: the
// thread fills the free ones in order, the converter takes them in the same
// order and gives each back when it takes the next. A read's failure is kept
// with its place in the ring and raised on the converter's thread when that
// block is taken, after every block read before it, as if it had read itself.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "files/RaisingFileOperations.h"

namespace dg {

class ReadAhead {
 public:
  static constexpr std::size_t ringBlocks = 4;

  // Starts the thread with every signal blocked, reading `fd` from where it
  // stands, `blockSize` bytes at a time, handed out in slices of up to
  // `sliceSize` (a multiple of 64 that divides `blockSize`), which the parse
  // takes while they are still in the core's cache; without a thread (it
  // could not be created) started() is false and the caller reads itself.
  ReadAhead(RaisingFileOperations& fileOps, int fd, std::size_t blockSize, std::size_t sliceSize);
  ~ReadAhead();  // stop()
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  bool started() const { return thread_.joinable(); }
  // Takes the next slice: its bytes at `data`, on a 64-byte boundary, with
  // 64 bytes after them free to be overwritten (those of the next slice are
  // untouched by that: a slice but the last of its block ends on a 64-byte
  // boundary); 0 at the physical end. The block of the slice taken last goes
  // back to the thread once all its slices are taken. Raises the failure of
  // the next block's read. Not called again after the end or a failure.
  std::size_t next(char*& data);
  // Ends the thread: the read in progress ends, none follows. The file may
  // be closed after it.
  void stop();

 private:
  struct Block {
    std::size_t size = 0;
    std::exception_ptr failure;  // what read raised, if anything
  };
  static constexpr std::size_t padding = 64;

  void work();
  char* bufferOf(std::uint64_t block) const {
    return buffers_ + (block % ringBlocks) * (blockSize_ + padding);
  }

  RaisingFileOperations& fileOps_;
  const int fd_;
  const std::size_t blockSize_;
  const std::size_t sliceSize_;
  std::unique_ptr<char[]> storage_;
  char* buffers_;  // in storage_, at its first 64-byte boundary
  std::mutex mutex_;
  std::condition_variable changed_;
  Block blocks_[ringBlocks];
  // Blocks counted from the first read: those read, and those given back.
  // The thread fills block `read_` while it is below `givenBack_ + ringBlocks`.
  std::uint64_t read_ = 0;
  std::uint64_t givenBack_ = 0;
  bool stopping_ = false;
  // The converter's own view: blocks taken, and the bytes of the one taken
  // last, of which those up to `sliced_` have been handed out.
  std::uint64_t taken_ = 0;
  char* block_ = nullptr;
  std::size_t blockEnd_ = 0;
  std::size_t sliced_ = 0;
  std::thread thread_;
};

}  // namespace dg
