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
  if (fd) fd_ = *fd;
  return fd.has_value();
}

std::int32_t DigitDatabase::length() {
  return fileOps_.length(fd_);
}

std::size_t DigitDatabase::read(std::int32_t first, unsigned char* buffer, std::size_t size) {
  if (first < 1) fileOps_.raise(FileOperation::read, EINVAL);
  return fileOps_.readAt(fd_, reinterpret_cast<char*>(buffer), size, std::int64_t{first} - 1);
}

DigitDatabase::QuietRead DigitDatabase::readQuietly(std::int64_t offset, unsigned char* buffer,
                                                    std::size_t size) const noexcept {
  return RaisingFileOperations::readAtQuietly(fd_, reinterpret_cast<char*>(buffer), size, offset);
}

void DigitDatabase::raiseReadFailure(int errnoValue) {
  fileOps_.raise(FileOperation::read, errnoValue);
}

}  // namespace dg
