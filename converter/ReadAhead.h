#pragma once
// The source text read and parsed ahead of its reader, when it is a file:
// worker threads (every signal blocked) each take the next block of the text,
// read it at its place and mark it and take its plain lines, while the reader
// goes through the blocks before it, in order. A failed read is kept with its
// block and raised only when the reader comes to it. Memory stays bounded:
// `depth` blocks, the one handed out among them.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "converter/SourceTextReader.h"

namespace dg {

class ReadAhead {
 public:
  struct Block {
    std::unique_ptr<char[]> buffer;
    char* data = nullptr;  // in buffer, at a 64-byte boundary, a word of room after the block
    std::size_t size = 0;
    bool physicalEnd = false;    // the text ends after these bytes
    std::exception_ptr failure;  // a read of the block failed after these bytes
    std::unique_ptr<WordMarks[]> marks;
    TakenAhead taken;
  };

  // Marks the `size` bytes read at `data` and takes their plain lines; called
  // on the workers, several at once.
  using Parse =
      std::function<void(char* data, std::size_t size, WordMarks* marks, TakenAhead& taken)>;

  // A block is read `chunkSize` bytes at a time, as the reader would read.
  // No thread could be started: started() is false.
  ReadAhead(Parse parse, std::size_t chunkSize, const ReadAheadPlan& plan);
  ~ReadAhead();  // lets the reads and parses in progress end
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  bool started() const { return !workers_.empty(); }
  // The next block, read, marked and taken; the one handed out before is
  // given up, and the workers may go on to the blocks that follow.
  Block& next();

 private:
  void work();

  const Parse parse_;
  const std::size_t chunkSize_;
  const ReadAheadPlan plan_;
  std::vector<Block> blocks_;  // block n of the text in blocks_[n % depth]
  std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable done_;
  // Blocks by their number: [0, handedOut_) handed to the reader, the last
  // of them still in its hands; [handedOut_, postedCount_) for the workers, from
  // toRead_ on not yet taken by one; finished_ by slot.
  std::size_t handedOut_ = 0;
  std::size_t postedCount_ = 0;
  std::size_t toRead_ = 0;
  std::vector<bool> finished_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace dg
