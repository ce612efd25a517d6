#pragma once
// Database bytes read in bounded chunks into a page-aligned area (reads into
// an unaligned buffer are several times slower). The bytes a query window
// still needs from the previous chunk are carried over to just before it.

#include <cstddef>
#include <cstdint>

#include "searcher/scan/DigitDatabase.h"
#include "searcher/scan/PageMemory.h"

namespace dg {

class ScanWindow {
 public:
  // Reads `windowBytes` at a time (at least a query's length), at most up to
  // offset `databaseLength`.
  ScanWindow(DigitDatabase& database, std::size_t queryLength, std::size_t windowBytes,
             std::int64_t databaseLength);

  // The offset just past the bytes held.
  std::int64_t end() const { return base_ + held_; }
  // The bytes from `offset` on, which must be held.
  const unsigned char* at(std::int64_t offset) const {
    return memory_.get() + front_ - carried_ + (offset - base_);
  }
  // Moves on to hold the bytes from `offset` (at least one more than now).
  // A read that fails still holds the bytes before the first that cannot be
  // read, end() then being that byte's offset.
  void refill(std::int64_t offset);
  // The errno value of the read that failed at end(), or 0.
  int failure() const { return failure_; }

 private:
  // The held bytes from `offset` on, moved to end just before the read area;
  // returns how many (none when more than a query window, or none held).
  // Afterwards memory_[front_ - keep, front_) holds the database bytes from
  // `offset` to offset + keep - 1, and the read area's bytes are stale;
  // base_, held_ and carried_ still describe the bytes before the move until
  // refill sets them.
  std::size_t carryOver(std::int64_t offset);

  DigitDatabase& database_;
  std::size_t front_;            // room for the carried-over bytes
  std::size_t body_;             // room for one read
  std::int64_t databaseLength_;  // no read goes past it
  PageMemory memory_;
  // The bytes held: database offsets base_ to end() - 1, from memory_ +
  // front_ - carried_ on, the first carried_ of them carried over.
  std::int64_t base_ = 0;
  std::int64_t held_ = 0;
  std::size_t carried_ = 0;
  int failure_ = 0;
};

}  // namespace dg
