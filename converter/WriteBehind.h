#pragma once
// The database writes on a thread of their own, so that the converter reads and
// parses the next batches while the last ones go to the file. Up to two writes
// wait, so that the thread goes from one to the next without waiting for the
// converter; they are done in order, and none after one that failed. Each
// outcome comes back to the converter's thread, which shows the steps and
// raises the failure there, as if it had written itself.

#include <array>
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
  static constexpr std::size_t maxWrites = 2;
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
  // Before any write, has the thread write to each page of the `size` bytes
  // at `data`, so that their first use later does not wait for the system to
  // give them; the first write() waits for it. Up to maxWrites regions.
  void touchFirst(char* data, std::size_t size);
  // The writes handed over and not yet waited for; the converter's own view.
  std::size_t handedOver() const { return handedOver_; }
  // Hands over `size` bytes at `data`, which stay untouched until the write
  // is waited for; fewer than maxWrites are handed over.
  void write(int fd, const char* data, std::size_t size, std::int64_t offset);
  // Waits for the oldest write handed over.
  Outcome wait();

 private:
  struct Write {
    int fd = -1;
    const char* data = nullptr;
    std::size_t size = 0;
    std::int64_t offset = 0;
    Outcome outcome;
  };
  void work();

  RaisingFileOperations& fileOps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Writes by their number: [finished_, queued_) wait for the thread or are
  // in progress, [waited_, finished_) have their outcome; write n in
  // writes_[n % maxWrites].
  std::array<Write, maxWrites> writes_;
  struct Region {  // given to touchFirst
    char* data = nullptr;
    std::size_t size = 0;
  };
  // toTouch_[touched_, regions_) given and not yet touched.
  std::array<Region, maxWrites> toTouch_;
  std::size_t regions_ = 0;
  std::size_t touched_ = 0;
  std::size_t queued_ = 0;
  std::size_t finished_ = 0;
  std::exception_ptr failure_;  // of a write that failed: those after it are not done, and fail so
  bool stopping_ = false;
  std::size_t waited_ = 0;      // the converter's own
  std::size_t handedOver_ = 0;  // the converter's own
  std::thread thread_;
};

}  // namespace dg
