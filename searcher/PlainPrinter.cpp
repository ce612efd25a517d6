#include "searcher/PlainPrinter.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "searcher/DecimalText.h"
#include "terminal/CodePage437.h"

namespace dg {

namespace {

constexpr std::size_t positionDigits = 10;  // 2147483647
constexpr std::size_t glyphBytes = 3;       // the longest UTF-8 form of a glyph

}  // namespace

PlainPrinter::PlainPrinter(int fd, std::size_t queryLength, PlainOutput output)
    : fd_(fd),
      writeBytes_(output.writeBytes),
      holdPositions_(output.holdPositions),
      showsGlyphs_(output.glyphs),
      lineBytes_(positionDigits + 1 + (showsGlyphs_ ? glyphBytes : 1) * queryLength + 1),
      buffer_(std::make_unique_for_overwrite<char[]>(writeBytes_ + lineBytes_)) {}

char* PlainPrinter::shown(char* out, const unsigned char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] >= 32 && bytes[i] <= 126) {
      *out++ = static_cast<char>(bytes[i]);
    } else {
      glyph_.clear();
      appendGlyph(glyph_, bytes[i]);
      out = std::copy(glyph_.begin(), glyph_.end(), out);
    }
  }
  return out;
}

void PlainPrinter::hits(std::span<const Hit> hits, std::size_t length) {
  char* const buffer = buffer_.get();
  for (const Hit& hit : hits) {
    // There is room for a whole line behind less than a write's worth.
    char* out = decimal::put(buffer + filled_, static_cast<std::uint32_t>(hit.position));
    *out++ = '\t';
    if (showsGlyphs_) {
      out = shown(out, hit.bytes, length);
    } else {
      std::memcpy(out, hit.bytes, length);
      out += length;
    }
    *out++ = '\n';
    filled_ = static_cast<std::size_t>(out - buffer);
    if (filled_ >= writeBytes_) {
      // Whole writes; what lies beyond the last of them moves to the front.
      std::size_t written = 0;
      for (; filled_ - written >= writeBytes_; written += writeBytes_) {
        writeOut(written, writeBytes_);
      }
      filled_ -= written;
      std::memmove(buffer, buffer + written, filled_);
    }
  }
  hitCount_ += static_cast<std::int64_t>(hits.size());
  if (!hits.empty()) newestHeld_ = hits.back().position;
}

void PlainPrinter::reached(std::int64_t position) {
  if (filled_ > 0 && position - newestHeld_ >= holdPositions_) flush();
}

void PlainPrinter::flush() {
  writeOut(0, filled_);
  filled_ = 0;
}

void PlainPrinter::writeOut(std::size_t from, std::size_t size) {
  const char* data = buffer_.get() + from;
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking output that is full: wait until it takes more.
      pollfd writable{fd_, POLLOUT, 0};
      ::poll(&writable, 1, -1);
      continue;
    }
    if (n <= 0) {
      // Nothing taken and no error: as good as a full disk.
      filled_ = 0;
      throw WriteFailed{n < 0 ? errno : ENOSPC};
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace dg
