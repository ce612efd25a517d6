#pragma once
// The sink of the scan's hits for scripts: one line per hit, its position in
// decimal, a tab, its digits and LF. The lines gather in one large buffer
// that goes to the output in whole writes of `writeBytes` (a multiple of the
// page size); what is held is handed on early only when the scan has gone on
// `holdPositions` past the newest line held, so that the reader of a sparse
// search gets each hit soon after the scan passes it (`| head -1` ends then).
// A non-blocking output that is full is waited for, as a blocking one is.
// On a terminal a byte outside 32 to 126 is shown as its glyph, so that no
// byte of a file acts on the terminal; a file or a pipe gets every byte.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "searcher/scan/ScanVocabulary.h"

namespace dg {

// How the lines go out.
struct PlainOutput {
  std::size_t writeBytes = std::size_t{1} << 20;
  std::int64_t holdPositions = std::int64_t{1} << 20;
  bool glyphs = false;  // the output is a terminal
};

class PlainPrinter final : public HitSink {
 public:
  // A write to the output failed; `error` is its errno value (EPIPE: the
  // reader has gone). What was not written is dropped.
  struct WriteFailed {
    int error;
  };

  // Lines of hits `queryLength` bytes long, to descriptor `fd`.
  PlainPrinter(int fd, std::size_t queryLength, PlainOutput output = {});

  void hits(std::span<const Hit> hits, std::size_t length) override;
  void reached(std::int64_t position) override;
  // The lines without glyphs, made as hits() makes them.
  const LineFormat* lineFormat() const override;
  bool takeLines(std::int64_t first, std::int64_t last, std::string_view text) override;
  // Hands on every line held.
  void flush();

  std::int64_t hitCount() const { return hitCount_; }

 private:
  // The hit's bytes at `out`, as glyphs where they would act on a terminal;
  // returns the end of them.
  char* shown(char* out, const unsigned char* bytes, std::size_t length);
  // Writes `size` bytes from `data` on, resuming partial writes.
  void writeOut(const char* data, std::size_t size);

  class Lines final : public LineFormat {
   public:
    std::size_t maxLineBytes(std::size_t length) const override {
      return positionDigits + 1 + length + 1;
    }
    char* putRun(char* out, std::int64_t first, const unsigned char* bytes, std::size_t count,
                 std::size_t length) const override;
  };
  static constexpr std::size_t positionDigits = 10;  // 2147483647

  int fd_;
  std::size_t writeBytes_;
  std::int64_t holdPositions_;
  bool showsGlyphs_;
  std::size_t lineBytes_;  // the longest line: ten digits, tab, the hit, LF
  std::string glyph_;      // one glyph's UTF-8 bytes
  // writeBytes_ + lineBytes_: a line always fits behind less than a write's worth.
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0;
  std::int64_t newestHeld_ = 0;  // the position of the newest line held
  std::int64_t hitCount_ = 0;
  Lines lines_;
};

}  // namespace dg
