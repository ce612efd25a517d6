#include "converter/WriteBehind.h"

#include <system_error>

#include "cpu/SignalsBlocked.h"

namespace dg {

WriteBehind::WriteBehind(RaisingFileOperations& fileOps) : fileOps_(fileOps) {
  // Signals are the converter's thread's business alone.
  const SignalsBlocked blocked;
  try {
    thread_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // No thread: the converter writes on its own.
  }
}

WriteBehind::~WriteBehind() {
  if (!started()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::write(int fd, const char* data, std::size_t size, std::int64_t offset) {
  {
    std::lock_guard lock(mutex_);
    fd_ = fd;
    data_ = data;
    size_ = size;
    offset_ = offset;
    queued_ = true;
    finished_ = false;
  }
  busy_ = true;
  changed_.notify_all();
}

WriteBehind::Outcome WriteBehind::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return finished_; });
  finished_ = false;
  busy_ = false;
  return std::move(outcome_);
}

void WriteBehind::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A write handed over before the end still goes to the file.
    changed_.wait(lock, [&] { return queued_ || stopping_; });
    if (!queued_) return;
    queued_ = false;
    const int fd = fd_;
    const char* data = data_;
    const std::size_t size = size_;
    const std::int64_t offset = offset_;
    lock.unlock();
    Outcome outcome{.stored = size, .failure = nullptr};
    try {
      fileOps_.writeAt(fd, data, size, offset,
                       [&](std::size_t stored) { outcome.stored = stored; });
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    lock.lock();
    outcome_ = std::move(outcome);
    finished_ = true;
    changed_.notify_all();
  }
}

}  // namespace dg
