/*
 * Keeps one descriptor for the digit database and hands it to the file layer; length and reads
 * need a successful open first, as the descriptor starts at -1.
 */
#include "searcher/scan/DigitDatabase.h"

#include <cerrno>
#include <optional>

#include "files/FileNames.h"

namespace dg {

void DigitDatabase::open() {
  fd_ = fileOps_.openDatabase(databaseName);
}

bool DigitDatabase::openExisting(const char* name) {
  const std::optional<int> fd = fileOps_.openExistingDatabase(name);
  // Without such a file the descriptor keeps its earlier value, -1 if nothing was opened.
  if (fd) fd_ = *fd;
  return fd.has_value();
}

std::int32_t DigitDatabase::length() {
  return fileOps_.length(fd_);
}

DigitDatabase::QuietRead DigitDatabase::readQuietly(std::int64_t offset, unsigned char* buffer,
                                                    std::size_t size) const noexcept {
  return RaisingFileOperations::readAtQuietly(fd_, reinterpret_cast<char*>(buffer), size, offset);
}

void DigitDatabase::raiseReadFailure(int errnoValue) {
  fileOps_.raise(FileOperation::read, errnoValue);
}

}  // namespace dg
