#include "converter/WriteBehind.h"

#include <system_error>

#include "cpu/SignalsBlocked.h"

namespace dg {

namespace {
constexpr std::size_t pageSize = 4096;
}  // namespace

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

void WriteBehind::touchFirst(char* data, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    toTouch_[regions_++] = {.data = data, .size = size};
  }
  changed_.notify_all();
}

void WriteBehind::write(int fd, const char* data, std::size_t size, std::int64_t offset) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return touched_ == regions_; });
    writes_[queued_ % maxWrites] =
        Write{.fd = fd, .data = data, .size = size, .offset = offset, .outcome = {}};
    ++queued_;
  }
  ++handedOver_;
  changed_.notify_all();
}

WriteBehind::Outcome WriteBehind::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return finished_ > waited_; });
  --handedOver_;
  return std::move(writes_[waited_++ % maxWrites].outcome);
}

void WriteBehind::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The writes handed over before the end still go to the file.
    changed_.wait(lock, [&] { return queued_ > finished_ || touched_ < regions_ || stopping_; });
    if (touched_ < regions_) {
      // A page is given at its first write; a byte of each will do. Regions
      // given meanwhile go after these.
      const std::size_t count = regions_;
      lock.unlock();
      for (std::size_t i = touched_; i < count; ++i)
        for (std::size_t at = 0; at < toTouch_[i].size; at += pageSize) toTouch_[i].data[at] = 0;
      lock.lock();
      touched_ = count;
      changed_.notify_all();
      continue;
    }
    if (queued_ == finished_) return;
    Write& write = writes_[finished_ % maxWrites];
    Outcome outcome{.stored = 0, .failure = failure_};
    if (!failure_) {
      lock.unlock();
      outcome.stored = write.size;
      try {
        fileOps_.writeAt(write.fd, write.data, write.size, write.offset,
                         [&](std::size_t stored) { outcome.stored = stored; });
      } catch (...) {
        outcome.failure = std::current_exception();
      }
      lock.lock();
      failure_ = outcome.failure;
    }
    write.outcome = std::move(outcome);
    ++finished_;
    changed_.notify_all();
  }
}

}  // namespace dg
