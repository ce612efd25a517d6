#include "DatabaseWriter.h"

#include <cerrno>
#include <limits>

#include "SystemCalls.h"

namespace dg {

std::size_t extractDigits(std::string_view characters, char* out) {
  std::size_t n = 0;
  for (char c : characters) {
    out[n] = c;
    n += static_cast<unsigned char>(c - '0') < 10;
  }
  return n;
}

namespace {
std::size_t countDigits(std::string_view characters) {
  std::size_t n = 0;
  for (char c : characters) n += static_cast<unsigned char>(c - '0') < 10;
  return n;
}
}  // namespace

DatabaseWriter::DatabaseWriter(int fd, ProgressIndicator& progress, FailureHandler& failures,
                               FileTable& files, std::int64_t count)
    : fd_(fd),
      progress_(progress),
      failures_(failures),
      files_(files),
      written_(count),
      digits_(std::make_unique<char[]>(capacity)),
      firstStep_(static_cast<std::uint64_t>(progress.ticksToNextStep())) {
  marks_.reserve(maxMarks + 64);
}

void DatabaseWriter::addLine(std::string_view characters) {
  if (used_ + characters.size() > capacity || marks_.size() >= maxMarks) flush();
  constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
  std::int64_t room = highest - written_ - static_cast<std::int64_t>(used_);
  if (static_cast<std::int64_t>(characters.size()) > room &&
      static_cast<std::int64_t>(countDigits(characters)) > room) {
    // The count would pass the highest position: the digits up to there are
    // written, the next one is ticked and refused.
    std::size_t cut = 0;
    for (std::int64_t seen = 0; cut < characters.size(); ++cut) {
      if (static_cast<unsigned char>(characters[cut] - '0') < 10 && ++seen > room) break;
    }
    take(characters.substr(0, cut + 1));
    used_ -= 1;
    flush();
    failures_.raiseError(error::badRecordNumber);
  }
  take(characters);
}

void DatabaseWriter::take(std::string_view characters) {
  // The steps that fall on this line, with the digits taken before each.
  std::uint64_t next = firstStep_ + marks_.size() * ProgressIndicator::ticksPerStep;
  while (next <= ticks_ + characters.size()) {
    std::size_t before = static_cast<std::size_t>(next - ticks_ - 1);
    marks_.push_back(static_cast<std::uint32_t>(used_ + countDigits(characters.substr(0, before))));
    next += ProgressIndicator::ticksPerStep;
  }
  used_ += extractDigits(characters, digits_.get() + used_);
  ticks_ += characters.size();
}

void DatabaseWriter::flush() {
  std::size_t stored = 0;
  int failure = 0;
  while (stored < used_) {
    ssize_t n = sys::pwrite(fd_, digits_.get() + stored, used_ - stored,
                            static_cast<off_t>(written_ + static_cast<std::int64_t>(stored)));
    if (n <= 0) {
      failure = n < 0 ? errno : ENOSPC;
      break;
    }
    stored += static_cast<std::size_t>(n);
  }
  if (stored < used_) {
    // Show the steps that came before the digit that did not fit, then fail.
    std::size_t steps = 0;
    while (steps < marks_.size() && marks_[steps] <= stored) ++steps;
    if (steps > 0) progress_.advance(firstStep_ + (steps - 1) * ProgressIndicator::ticksPerStep);
    ErrorNumber number = errorNumberFor(FileOperation::write, failure);
    if (number == error::diskFull) files_.closeQuietly(fd_);
    failures_.raiseError(number);
  }
  progress_.advance(ticks_);
  written_ += static_cast<std::int64_t>(used_);
  used_ = 0;
  ticks_ = 0;
  marks_.clear();
  firstStep_ = static_cast<std::uint64_t>(progress_.ticksToNextStep());
}

}  // namespace dg
