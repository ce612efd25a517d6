#include "DigitDatabase.h"

#include <cerrno>

namespace dg {

namespace {
constexpr const char* databaseName = "digits.dat";
}

void DigitDatabase::open() {
  fd_ = files_.openDatabase(databaseName);
}

std::int32_t DigitDatabase::length() {
  return files_.length(fd_);
}

unsigned char DigitDatabase::byteAt(std::int32_t position) {
  unsigned char byte = 0;
  read(position, &byte, 1);
  return byte;
}

std::size_t DigitDatabase::read(std::int32_t first, unsigned char* buffer, std::size_t size) {
  if (first < 1) files_.raise(FileOperation::read, EINVAL);
  return files_.readAt(fd_, reinterpret_cast<char*>(buffer), size, std::int64_t{first} - 1);
}

}  // namespace dg
