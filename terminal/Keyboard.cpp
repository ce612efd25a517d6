#include "terminal/Keyboard.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "terminal/InputWait.h"

namespace dg {

namespace {

constexpr std::size_t readAheadSize = 64 * 1024;
constexpr unsigned char escapeByte = 27;

bool isZeroDevice(const struct stat& status) noexcept {
  return S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 5);
}

}  // namespace

Keyboard::Keyboard(int fd) : fd_(fd) {
  if (::isatty(fd_) == 1) {
    source_ = Source::terminal;
    return;
  }
  struct stat status {};
  if (::fstat(fd_, &status) == 0) {
    if (isZeroDevice(status)) source_ = Source::zeroDevice;
    seekable_ = S_ISREG(status.st_mode);
  }
}

Keyboard::~Keyboard() {
  rewindUnread();
}

std::optional<Key> Keyboard::readKey() {
  if (source_ == Source::terminal) {
    while (waiting_.empty()) {
      if (ended_) return std::nullopt;
      fillFromTerminal(true);
    }
    const Key key = waiting_.front();
    waiting_.pop_front();
    return key;
  }
  // An endless run of ignored bytes (/dev/zero) never gives a key: that is what such input means.
  for (;;) {
    if (bufferPos_ == bufferEnd_ && !refill()) return std::nullopt;
    if (auto key = streamByteKey(buffer_[bufferPos_++])) return key;
  }
}

Keyboard::Poll Keyboard::pollKeys(std::uint64_t positions) {
  // Only input that may wait hands the output on first: /dev/zero and a file
  // never wait, and a scan polls them every batch.
  if (source_ == Source::terminal || (source_ == Source::stream && !seekable_)) atWaitPoint();
  std::uint64_t done = 0;
  switch (source_) {
    case Source::terminal:
      while (done < positions) {
        if (waiting_.empty()) {
          fillFromTerminal(false);
          if (waiting_.empty()) break;  // nothing typed: the rest of the batch takes nothing
        }
        const Key key = waiting_.front();
        waiting_.pop_front();
        if (key.code == KeyCode::escape) return {Answer::stop, done};
        ++done;
      }
      return {Answer::goOn, positions};

    case Source::zeroDevice:
      return {Answer::goOn, positions};

    case Source::stream:
      while (done < positions) {
        // Input that may wait for its writer: the positions taken go on first, so that
        // their hits and dots are out before the wait.
        if (bufferPos_ == bufferEnd_ && done > 0 && !seekable_) return {Answer::goOn, done};
        if (bufferPos_ == bufferEnd_ && !refill()) return {Answer::inputEnded, done};
        const std::size_t available = bufferEnd_ - bufferPos_;
        const std::uint64_t wanted = positions - done;
        const std::size_t span = wanted < available ? static_cast<std::size_t>(wanted) : available;
        const unsigned char* start = buffer_.data() + bufferPos_;
        if (const void* hit = std::memchr(start, escapeByte, span)) {
          const auto index =
              static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - start);
          bufferPos_ += index + 1;
          return {Answer::stop, done + index};
        }
        bufferPos_ += span;
        done += span;
      }
      return {Answer::goOn, positions};
  }
  return {Answer::goOn, positions};
}

void Keyboard::addWaiting(std::string_view bytes) {
  if (source_ != Source::terminal) return;
  feedTerminal(bytes);
}

void Keyboard::setWaitPoint(std::function<std::string()> waitPoint, int wakeFd) {
  waitPoint_ = std::move(waitPoint);
  wakeFd_ = wakeFd;
}

void Keyboard::atWaitPoint() {
  if (!waitPoint_) return;
  std::string typed = waitPoint_();
  if (!typed.empty()) addWaiting(typed);
}

bool Keyboard::waitReadable(int timeoutMs) {
  return waitForInput(fd_, wakeFd_, timeoutMs, [this] {
    atWaitPoint();
    // Keys typed while the terminal answered end the wait.
    return source_ == Source::terminal && !waiting_.empty();
  });
}

void Keyboard::rewindUnread() noexcept {
  if (!seekable_ || bufferPos_ == bufferEnd_) return;
  const auto unread = static_cast<off_t>(bufferEnd_ - bufferPos_);
  if (::lseek(fd_, -unread, SEEK_CUR) != -1) bufferPos_ = bufferEnd_ = 0;
}

Keyboard::ReadOutcome Keyboard::readTerminal(int timeoutMs) {
  pollfd request{fd_, POLLIN, 0};
  if (timeoutMs == 0) {
    int ready = 0;
    do {
      ready = ::poll(&request, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return ReadOutcome::ended;
    if (ready == 0) return ReadOutcome::timeout;
  } else {
    if (!waitReadable(timeoutMs)) return ReadOutcome::timeout;
    ::poll(&request, 1, 0);
  }
  if ((request.revents & POLLIN) == 0) return ReadOutcome::ended;  // hang-up or error

  std::array<char, 256> bytes{};
  ssize_t got = 0;
  do {
    got = ::read(fd_, bytes.data(), bytes.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::timeout;
  if (got < 0) failed_ = true;  // EIO (a hang-up ignored), say
  if (got <= 0) return ReadOutcome::ended;

  feedTerminal(std::string_view(bytes.data(), static_cast<std::size_t>(got)));
  return ReadOutcome::data;
}

void Keyboard::feedTerminal(std::string_view bytes) {
  // The suspend key stops the program where the next safe point is, as SIGTSTP does.
  for (std::size_t at; suspendKey_ >= 0 && (at = bytes.find(static_cast<char>(suspendKey_))) !=
                                               std::string_view::npos;) {
    decoder_.feed(bytes.substr(0, at), events_);
    decoder_.flushPending(events_);
    bytes.remove_prefix(at + 1);
    ::raise(SIGTSTP);
  }
  decoder_.feed(bytes, events_);
  takeEvents();
}

void Keyboard::fillFromTerminal(bool block) {
  if (ended_) return;
  if (block) {
    atWaitPoint();
    if (!waiting_.empty()) return;
  }
  ReadOutcome outcome = readTerminal(block ? -1 : 0);
  // An ESC may be the first byte of a sequence whose rest is still on its way.
  while (outcome != ReadOutcome::ended && decoder_.hasPending()) {
    outcome = readTerminal(escapeWaitMs);
    if (outcome == ReadOutcome::timeout) {
      decoder_.flushPending(events_);
      takeEvents();
    }
  }
  if (outcome == ReadOutcome::ended) {
    ended_ = true;
    decoder_.flushPending(events_);
    takeEvents();
  }
}

void Keyboard::takeEvents() {
  // Cursor reports arriving now are late answers to the start-position query: not keys.
  for (const KeyEvent& event : events_) {
    if (const Key* key = std::get_if<Key>(&event)) waiting_.push_back(*key);
  }
  events_.clear();
}

bool Keyboard::refill() {
  if (ended_) return false;
  if (buffer_.empty()) buffer_.resize(readAheadSize);
  bufferPos_ = bufferEnd_ = 0;
  // A pipe, a FIFO or a device may wait for its writer: the output goes out first.
  if (!seekable_) {
    atWaitPoint();
    waitReadable(-1);
  }
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      bufferEnd_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Input left non-blocking by whoever started us: wait as a blocking read would.
      pollfd request{fd_, POLLIN, 0};
      ::poll(&request, 1, -1);
      continue;
    }
    // EOF, or a read error (EBADF under nohup, EIO): no more bytes either way,
    // but an error is told as one.
    if (got < 0) failed_ = true;
    ended_ = true;
    return false;
  }
}

}  // namespace dg
