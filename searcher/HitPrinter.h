#pragma once
// The sink of the scan's hits on the console: before each hit line the dots
// are brought up to its position and erased; between hits the positions
// searched tick the progress indicator.

#include <cstddef>
#include <cstdint>
#include <span>

#include "console/Console.h"
#include "console/ProgressIndicator.h"
#include "searcher/scan/Scan.h"

namespace dg {

class HitPrinter final : public HitSink {
 public:
  HitPrinter(Console& console, ProgressIndicator& progress)
      : console_(console), progress_(progress) {}

  void hits(std::span<const Hit> hits, std::size_t length) override;
  void reached(std::int64_t position) override;

  std::int32_t hits() const { return hits_; }

 private:
  Console& console_;
  ProgressIndicator& progress_;
  std::int64_t ticked_ = 0;  // positions ticked so far
  std::int32_t hits_ = 0;
};

}  // namespace dg
