#pragma once
// The database writes on a thread of their own, so that the converter reads and
// parses the next batch while the last one goes to the file. One write at a
// time; its outcome comes back to the converter's thread, which shows the
// steps and raises the failure there, as if it had written itself.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "files/RaisingFileOperations.h"

namespace dg {

class WriteBehind {
 public:
  struct Outcome {
    std::size_t stored = 0;      // bytes that reached the file
    std::exception_ptr failure;  // what writeAt raised, if anything
  };

  // Starts the thread with every signal blocked; without one (it could not be
  // created) started() is false and the caller writes itself.
  explicit WriteBehind(RaisingFileOperations& fileOps);
  ~WriteBehind();  // lets the write in progress end
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  bool started() const { return thread_.joinable(); }
  bool busy() const { return busy_; }
  // Hands over `size` bytes at `data`, which stay untouched until wait().
  void write(int fd, const char* data, std::size_t size, std::int64_t offset);
  // Waits for the write handed over last.
  Outcome wait();

 private:
  void work();

  RaisingFileOperations& fileOps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int fd_ = -1;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::int64_t offset_ = 0;
  bool queued_ = false;    // a write waits for the thread
  bool finished_ = false;  // the thread has the outcome of the last one
  bool stopping_ = false;
  Outcome outcome_;
  bool busy_ = false;  // the converter's own view: a write handed over, not yet waited for
  std::thread thread_;
};

}  // namespace dg
