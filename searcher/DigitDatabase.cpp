/*
 * Reads the digit database by positions that count from 1; open stores the descriptor that length
 * and read then use, so it comes first.
 */
#include "DigitDatabase.h"

#include <cerrno>

namespace dg {

namespace {
constexpr const char* databaseName = "digits.dat";
}

void DigitDatabase::open() {
  fd_ = fileOps_.openDatabase(databaseName);
}

std::int32_t DigitDatabase::length() {
  return fileOps_.length(fd_);
}

std::size_t DigitDatabase::read(std::int32_t first, unsigned char* buffer, std::size_t size) {
  // Position 1 is file offset 0, so anything smaller would give a negative offset.
  if (first < 1) fileOps_.raise(FileOperation::read, EINVAL);
  return fileOps_.readAt(fd_, reinterpret_cast<char*>(buffer), size, std::int64_t{first} - 1);
}

}  // namespace dg
