/*
 * Turns digits, handed over in pieces of any size, into numbered lines in a memory buffer that
 * goes to the descriptor in large writes. Digits short of a full line wait in partial_, so the
 * piece sizes do not show in the table. finish must come once, after the last add: no destructor
 * writes what is still buffered, and later digits would follow the short line.
 */
#include "tools/TableWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/WholeWrite.h"

namespace dg {

namespace {

constexpr std::size_t groupLength = 5;
// Number, digits, one blank per group and CR LF: 5 + 50 + 10 + 2 = 67 bytes for a full line.
constexpr std::size_t lineBytes =
    5 + TableWriter::digitsPerLine + TableWriter::digitsPerLine / groupLength + 2;
constexpr std::size_t linesPerWrite = 16384;  // about 1 MiB of table per write

}  // namespace

TableWriter::TableWriter(int fd) : fd_(fd), text_(linesPerWrite * lineBytes) {}

bool TableWriter::add(const char* digits, std::size_t count) {
  // With 30 digits carried and 45 arriving, 20 complete the line and 25 are kept for the next
  // call.
  if (partialCount_ > 0) {
    const std::size_t taken = std::min(count, digitsPerLine - partialCount_);
    std::memcpy(partial_.data() + partialCount_, digits, taken);
    partialCount_ += taken;
    digits += taken;
    count -= taken;
    if (partialCount_ < digitsPerLine) return true;
    partialCount_ = 0;
    if (!putLine(partial_.data(), digitsPerLine)) return false;
  }
  // Nothing carried now: whole lines straight from `digits`, the rest kept.
  for (; count >= digitsPerLine; digits += digitsPerLine, count -= digitsPerLine) {
    if (!putLine(digits, digitsPerLine)) return false;
  }
  std::memcpy(partial_.data(), digits, count);
  partialCount_ = count;
  return true;
}

bool TableWriter::finish() {
  if (partialCount_ > 0) {
    const std::size_t count = partialCount_;
    partialCount_ = 0;
    if (!putLine(partial_.data(), count)) return false;
  }
  return flush();
}

bool TableWriter::putLine(const char* digits, std::size_t count) {
  if (textUsed_ + lineBytes > text_.size() && !flush()) return false;
  char* p = text_.data() + textUsed_;
  auto number = static_cast<std::uint32_t>(line_ % 100000);
  for (int i = 4; i >= 0; --i) {
    p[i] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  p += 5;
  for (std::size_t done = 0; done < count; done += groupLength) {
    const std::size_t group = std::min(groupLength, count - done);
    *p++ = ' ';
    std::memcpy(p, digits + done, group);
    p += group;
  }
  *p++ = '\r';
  *p++ = '\n';
  textUsed_ = static_cast<std::size_t>(p - text_.data());
  ++line_;
  return true;
}

bool TableWriter::flush() {
  const bool written = writeWhole(fd_, {text_.data(), textUsed_}) == 0;
  // Emptied even after a failed write, so that text is dropped and not retried.
  textUsed_ = 0;
  return written;
}

}  // namespace dg
