#pragma once
// The searcher's handle on the open digit database: opened once at start-up,
// read by position, never written.

#include <cstdint>
#include <string_view>

#include "files/RaisingFileOperations.h"

namespace dg {

class DigitDatabase {
 public:
  explicit DigitDatabase(RaisingFileOperations& fileOps) : fileOps_(fileOps) {}

  void open();
  // The file `name` opened for reading alone; false when there is none, which
  // stays so.
  bool openExisting(const char* name);
  std::int32_t length();

  // Up to `size` bytes from file offset `offset` on; fewer at the end of the
  // file. A failure is handed back as its errno value, with every byte before
  // the first that cannot be read, for the main thread to raise
  // (raiseReadFailure) where the scan meets it.
  using QuietRead = RaisingFileOperations::QuietRead;
  QuietRead readQuietly(std::int64_t offset, unsigned char* buffer,
                        std::size_t size) const noexcept;
  [[noreturn]] void raiseReadFailure(int errnoValue);

 private:
  RaisingFileOperations& fileOps_;
  int fd_ = -1;
};

}  // namespace dg
