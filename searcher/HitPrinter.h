#pragma once
// The sink of the scan's hits on the console: before each hit line the dots
// are brought up to its position and erased; between hits the positions
// searched tick the progress indicator. A line with no dot before it on the
// stream to a file or pipe takes the fast path: its bytes are put together by
// HitLine (a line longer than its row with the row breaks the fit rule puts
// between its items) and handed to the console in one go per group of hits.
// The same lines may be made off the printer's thread (lineFormat), and taken
// as text where the fast path would have made them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/Console.h"
#include "console/ProgressIndicator.h"
#include "searcher/HitLine.h"
#include "searcher/scan/ScanVocabulary.h"

namespace dg {

class HitPrinter final : public HitSink {
 public:
  HitPrinter(Console& console, ProgressIndicator& progress)
      : console_(console), progress_(progress), rowLines_(console.width()) {}

  void hits(std::span<const Hit> hits, std::size_t length) override;
  void reached(std::int64_t position) override;
  // On the stream to a file or pipe: the fast path's lines, each from column 1.
  const LineFormat* lineFormat() const override;
  bool takeLines(std::int64_t first, std::int64_t last, std::string_view text) override;

  std::int32_t hits() const { return hits_; }

 private:
  // The fast path's lines, each starting a row of `width` columns.
  class RowLines final : public LineFormat {
   public:
    explicit RowLines(int width) : width_(width) {}
    std::size_t maxLineBytes(std::size_t length) const override;
    char* putRun(char* out, std::int64_t first, const unsigned char* bytes, std::size_t count,
                 std::size_t length) const override;

   private:
    int width_;
  };

  // Which items of a line longer than its row of `width` columns start a new
  // row, the line starting at `column`.
  static HitLine::Breaks breaks(int width, int column, std::size_t length, std::int64_t position);

  // Room for the lines of a group of hits (HitGroup's 256) that fit a row;
  // longer lines are handed over whenever it fills.
  static constexpr std::size_t groupBytes = std::size_t{24} << 10;

  Console& console_;
  ProgressIndicator& progress_;
  std::int64_t ticked_ = 0;  // positions ticked so far
  std::int32_t hits_ = 0;
  RowLines rowLines_;
};

}  // namespace dg
