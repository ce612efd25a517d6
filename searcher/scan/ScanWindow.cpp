/*
 * Slides a window forward over the database: each refill moves the tail still needed to just
 * before the read area, then reads on from where that tail ends.
 */
#include "searcher/scan/ScanWindow.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dg {

ScanWindow::ScanWindow(DigitDatabase& database, std::size_t queryLength, std::size_t windowBytes,
                       std::int64_t databaseLength)
    : database_(database),
      front_(pagesFor(queryLength)),
      body_(std::max(windowBytes, queryLength)),
      databaseLength_(databaseLength),
      memory_(allocatePages(front_ + body_)) {}

std::size_t ScanWindow::carryOver(std::int64_t offset) {
  const std::int64_t held = end() - offset;
  // With 0, refill reads from `offset` itself, so a tail too long for the front area is read
  // again.
  if (held <= 0 || static_cast<std::size_t>(held) > front_) return 0;
  const auto keep = static_cast<std::size_t>(held);
  // at() needs the old base_ and carried_ here; after a short read the two ranges can overlap,
  // hence memmove.
  std::memmove(memory_.get() + front_ - keep, at(offset), keep);
  return keep;
}

void ScanWindow::refill(std::int64_t offset) {
  carried_ = carryOver(offset);
  // For offset 100 and end() 104, 4 bytes are carried and the read starts at 104.
  const std::int64_t from = offset + static_cast<std::int64_t>(carried_);
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(body_, databaseLength_ - from));
  const DigitDatabase::QuietRead read = database_.readQuietly(from, memory_.get() + front_, want);
  // The carried bytes and the read ones are one run: database offsets
  // `offset` to end() - 1, at(offset) the first of them.
  base_ = offset;
  held_ = static_cast<std::int64_t>(carried_ + read.bytes);
  failure_ = read.error;
}

}  // namespace dg
