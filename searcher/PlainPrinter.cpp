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

constexpr std::size_t glyphBytes = 3;  // the longest UTF-8 form of a glyph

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
      // The same string is reused for each glyph, so it must be emptied before the next one is
      // appended.
      glyph_.clear();
      appendGlyph(glyph_, bytes[i]);
      out = std::copy(glyph_.begin(), glyph_.end(), out);
    }
  }
  return out;
}

char* PlainPrinter::Lines::putRun(char* out, std::int64_t first, const unsigned char* bytes,
                                  std::size_t count, std::size_t length) const {
  for (std::size_t k = 0; k < count; ++k) {
    out = decimal::put(out, static_cast<std::uint64_t>(first) + k);
    *out++ = '\t';
    std::memcpy(out, bytes + k, length);
    out += length;
    *out++ = '\n';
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
        writeOut(buffer + written, writeBytes_);
      }
      filled_ -= written;
      std::memmove(buffer, buffer + written, filled_);
    }
  }
  hitCount_ += static_cast<std::int64_t>(hits.size());
  if (!hits.empty()) newestHeld_ = hits.back().position;
}

const LineFormat* PlainPrinter::lineFormat() const {
  return showsGlyphs_ ? nullptr : &lines_;
}

bool PlainPrinter::takeLines(std::int64_t first, std::int64_t last, std::string_view text) {
  // The writes end where they would have ended line by line: at every whole
  // write's worth, the buffer's part first, then the text's own from where
  // it lies.
  char* const buffer = buffer_.get();
  if (filled_ + text.size() >= writeBytes_) {
    const std::size_t head = writeBytes_ - filled_;
    std::memcpy(buffer + filled_, text.data(), head);
    text.remove_prefix(head);
    writeOut(buffer, writeBytes_);
    filled_ = 0;
    for (; text.size() >= writeBytes_; text.remove_prefix(writeBytes_))
      writeOut(text.data(), writeBytes_);
  }
  std::memcpy(buffer + filled_, text.data(), text.size());
  filled_ += text.size();
  hitCount_ += last - first + 1;
  newestHeld_ = last;
  return true;
}

// Measured from the newest held hit, not the oldest, so each further hit restarts the wait.
void PlainPrinter::reached(std::int64_t position) {
  if (filled_ > 0 && position - newestHeld_ >= holdPositions_) flush();
}

void PlainPrinter::flush() {
  writeOut(buffer_.get(), filled_);
  filled_ = 0;
}

void PlainPrinter::writeOut(const char* data, std::size_t size) {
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
