#pragma once
// The sink of the scan's hits on the console: before each hit line the dots
// are brought up to its position and erased; between hits the positions
// searched tick the progress indicator. A line with no dot before it on the
// stream to a file or pipe takes the fast path: its bytes are put together by
// HitLine (a line longer than its row with the row breaks the fit rule puts
// between its items) and handed to the console in one go per group of hits.

#include <cstddef>
#include <cstdint>
#include <span>

#include "console/Console.h"
#include "console/ProgressIndicator.h"
#include "searcher/HitLine.h"
#include "searcher/scan/ScanVocabulary.h"

namespace dg {

class HitPrinter final : public HitSink {
 public:
  HitPrinter(Console& console, ProgressIndicator& progress)
      : console_(console), progress_(progress) {}

  void hits(std::span<const Hit> hits, std::size_t length) override;
  void reached(std::int64_t position) override;

  std::int32_t hits() const { return hits_; }

 private:
  // Which items of a line longer than its row start a new row, the line
  // starting at `column`.
  HitLine::Breaks breaks(int column, std::size_t length, std::int64_t position) const;

  // Room for the lines of a group of hits (HitGroup's 256) that fit a row;
  // longer lines are handed over whenever it fills.
  static constexpr std::size_t groupBytes = std::size_t{24} << 10;

  Console& console_;
  ProgressIndicator& progress_;
  std::int64_t ticked_ = 0;  // positions ticked so far
  std::int32_t hits_ = 0;
};

}  // namespace dg
