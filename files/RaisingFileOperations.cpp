#include "files/RaisingFileOperations.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "files/PosixFileCalls.h"

namespace dg {

void RaisingFileOperations::raise(FileOperation operation, int errnoValue) {
  raiseError(errorNumberFor(operation, errnoValue));
}

int RaisingFileOperations::keepUnlessDirectory(int fd, FileOperation opening) {
  struct stat status {};
  if (posix::fstat(fd, &status) != 0) {
    int e = errno;
    posix::close(fd);
    raise(opening, e);
  }
  if (S_ISDIR(status.st_mode)) {
    // Linux opens a directory for reading; for these files it is refused access.
    posix::close(fd);
    raiseError(error::pathFileAccessError);
  }
  openFiles_.add(fd);
  return fd;
}

int RaisingFileOperations::openSourceText(const char* name) {
  int fd = posix::open(name, O_RDONLY);
  if (fd < 0) raise(FileOperation::openSource, errno);
  return keepUnlessDirectory(fd, FileOperation::openSource);
}

int RaisingFileOperations::openDatabase(const char* name) {
  return openDatabase(name, 0);
}

int RaisingFileOperations::createDatabase(const char* name) {
  return openDatabase(name, O_NOFOLLOW);
}

int RaisingFileOperations::openDatabase(const char* name, int linkFlags) {
  int fd = posix::open(name, O_RDWR | linkFlags);
  if (fd < 0 && errno == ENOENT) {
    // Only a new ordinary file is made: never one through a dangling link.
    fd = posix::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) raise(FileOperation::createDatabase, errno);
    if (fd < 0) fd = posix::open(name, O_RDWR | linkFlags);  // made by someone else meanwhile
  }
  // Refused access, a sharing conflict included: try narrower access. A link
  // refused (ELOOP) is none of these, so nothing is opened through it.
  auto refused = [] { return isAccessRefusal(errno) || isSharingConflict(errno); };
  if (fd < 0 && refused()) fd = posix::open(name, O_WRONLY | linkFlags);
  if (fd < 0 && refused()) fd = posix::open(name, O_RDONLY | linkFlags);
  if (fd < 0) raise(FileOperation::openDatabase, errno);
  return keepUnlessDirectory(fd, FileOperation::openDatabase);
}

std::optional<int> RaisingFileOperations::openExistingDatabase(const char* name) {
  // A named pipe in its place opens without waiting for a writer (and then
  // has no length); a terminal device never becomes the controlling one.
  int fd = posix::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0) raise(FileOperation::openDatabase, errno);
  return keepUnlessDirectory(fd, FileOperation::openDatabase);
}

std::optional<mode_t> RaisingFileOperations::ordinaryFileMode(const char* name) {
  struct stat status {};
  if (posix::lstat(name, &status) != 0) {
    if (auto number = existenceTestFailure(errno)) raiseError(*number);
    return std::nullopt;
  }
  if (S_ISDIR(status.st_mode)) return std::nullopt;
  return status.st_mode;
}

// A converter keeps its database under an advisory lock while it runs; the
// searcher takes none, so it reads a database that is being written.
bool RaisingFileOperations::lockAlone(int fd) {
  // Only another holder refuses: a file system without locks holds nothing off.
  return posix::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

void RaisingFileOperations::deleteDatabase(const char* name, mode_t mode) {
  // The old database is locked first, so that the one another converter is
  // writing stays; the lock goes once the file is gone. A file that cannot be
  // opened for that (no permission) is deleted all the same.
  int held = -1;
  if (S_ISREG(mode)) {
    const int flags = O_NOFOLLOW | O_NONBLOCK;
    held = posix::open(name, O_RDONLY | flags);
    if (held < 0 && isAccessRefusal(errno)) held = posix::open(name, O_WRONLY | flags);
    if (held < 0 && errno == ENOENT) return;  // gone meanwhile
    // No free handle: the new database would find none either, so the old
    // one stays. Once it is deleted, its handle is the one the new one takes.
    if (held < 0 && (errno == EMFILE || errno == ENFILE)) raiseError(error::tooManyFiles);
    if (held < 0) {
      if (auto number = failureOfAnyOperation(errno)) raiseError(*number);
    } else if (!lockAlone(held)) {
      posix::close(held);
      raise(FileOperation::deleteDatabase, EWOULDBLOCK);
    } else if (const Naming now = naming(held, name, FileOperation::deleteDatabase);
               now != Naming::same) {
      // Deleted by another converter between the open and the lock: the file
      // under the name now is that one's new database, which stays.
      posix::close(held);
      if (now == Naming::gone) return;
      raise(FileOperation::deleteDatabase, EWOULDBLOCK);
    }
  }
  const bool deleted = posix::unlink(name) == 0 || errno == ENOENT;
  const int e = errno;
  if (held >= 0) posix::close(held);
  if (!deleted) raise(FileOperation::deleteDatabase, e);
}

void RaisingFileOperations::holdDatabase(int fd, const char* name) {
  if (!lockAlone(fd)) raise(FileOperation::openDatabase, EWOULDBLOCK);
  // Between the open and the lock another converter may have deleted this
  // file to make its own; then that one is the converter that runs.
  if (naming(fd, name, FileOperation::openDatabase) != Naming::same)
    raise(FileOperation::openDatabase, EWOULDBLOCK);
}

RaisingFileOperations::Naming RaisingFileOperations::naming(int fd, const char* name,
                                                            FileOperation operation) {
  struct stat opened {};
  struct stat named {};
  if (posix::fstat(fd, &opened) != 0) raise(operation, errno);
  if (posix::lstat(name, &named) != 0) {
    if (errno == ENOENT) return Naming::gone;
    raise(operation, errno);
  }
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino ? Naming::same
                                                                        : Naming::other;
}

bool RaisingFileOperations::isRegularFile(int fd) {
  struct stat status {};
  return posix::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

std::int32_t RaisingFileOperations::length(int fd) {
  struct stat status {};
  if (posix::fstat(fd, &status) != 0) raise(FileOperation::length, errno);
  if (status.st_size > std::numeric_limits<std::int32_t>::max()) raiseError(error::badRecordNumber);
  return static_cast<std::int32_t>(status.st_size);
}

std::size_t RaisingFileOperations::read(int fd, char* buffer, std::size_t size) {
  // A read that fails is made again for half as much, down to one byte, so
  // that the bytes before a bad one come first; the next read meets it.
  for (std::size_t piece = size;; piece = (piece + 1) / 2) {
    const ssize_t n = posix::read(fd, buffer, piece);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (piece <= 1) raise(FileOperation::read, errno);
  }
}

RaisingFileOperations::QuietRead RaisingFileOperations::readAtQuietly(
    int fd, char* buffer, std::size_t size, std::int64_t offset) noexcept {
  // A read that fails is made again in pieces of half its size, down to one
  // byte: the bytes before the first that cannot be read are all read, as
  // reads of one byte at a time would read them.
  QuietRead result;
  std::size_t piece = size;
  while (result.bytes < size) {
    piece = std::min(piece, size - result.bytes);
    const ssize_t n =
        posix::pread(fd, buffer + result.bytes, piece, static_cast<off_t>(offset + result.bytes));
    if (n < 0 && piece > 1) {
      piece = (piece + 1) / 2;
      continue;
    }
    if (n < 0) {
      result.error = errno;
      break;
    }
    if (n == 0) break;
    result.bytes += static_cast<std::size_t>(n);
  }
  return result;
}

std::size_t RaisingFileOperations::readAt(int fd, char* buffer, std::size_t size,
                                          std::int64_t offset) {
  const QuietRead read = readAtQuietly(fd, buffer, size, offset);
  // The bytes before a failure come first; the read from the failing byte on raises.
  if (read.error != 0 && read.bytes == 0) raise(FileOperation::read, read.error);
  return read.bytes;
}

void RaisingFileOperations::writeAt(int fd, const char* data, std::size_t size, std::int64_t offset,
                                    const ShortWrite& beforeRaise) {
  std::size_t stored = 0;
  while (stored < size) {
    ssize_t n = posix::pwrite(fd, data + stored, size - stored,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(stored)));
    if (n <= 0) {
      // Nothing stored and no error: the disk is full all the same.
      int failure = n < 0 ? errno : ENOSPC;
      beforeRaise(stored);
      ErrorNumber number = errorNumberFor(FileOperation::write, failure);
      if (number == error::diskFull) openFiles_.closeQuietly(fd);
      raiseError(number);
    }
    stored += static_cast<std::size_t>(n);
  }
}

}  // namespace dg
