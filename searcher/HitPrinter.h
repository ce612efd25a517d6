#pragma once
// The sink of the scan's hits on the console: before each hit line the dots
// are brought up to its position and erased; between hits the positions
// searched tick the progress indicator. A line with no dot before it that
// fits its row (the common case of a dense query) takes the fast path: its
// bytes are put together by HitLine and handed to the console in
// one go per group of hits.

#include <cstddef>
#include <cstdint>
#include <span>

#include "console/Console.h"
#include "console/ProgressIndicator.h"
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
  // Room for the lines of a group of hits (HitGroup's 256) at their longest.
  static constexpr std::size_t groupBytes = std::size_t{24} << 10;

  Console& console_;
  ProgressIndicator& progress_;
  std::int64_t ticked_ = 0;  // positions ticked so far
  std::int32_t hits_ = 0;
};

}  // namespace dg
