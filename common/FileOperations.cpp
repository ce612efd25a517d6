/*
 * Opens, measures, reads and deletes files through the sys wrappers, turning each reported errno
 * into a raised error number that depends on the operation. Raising does not return, so the code
 * after a check can rely on success. An opened descriptor joins the file table only after the
 * directory check, and from then on the table is responsible for closing it.
 */
#include "FileOperations.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "SystemCalls.h"

namespace dg {

void FileOperations::raise(FileOperation operation, int errnoValue) {
  failures_.raiseError(errorNumberFor(operation, errnoValue));
}

int FileOperations::keepUnlessDirectory(int fd) {
  struct stat status {};
  if (sys::fstat(fd, &status) != 0) {
    // Saved because close may overwrite errno; the descriptor is not in the table yet, so it must
    // be closed here.
    int e = errno;
    sys::close(fd);
    raise(FileOperation::openDatabase, e);
  }
  if (S_ISDIR(status.st_mode)) {
    // Linux opens a directory for reading; for these files it is refused access.
    sys::close(fd);
    failures_.raiseError(error::pathFileAccessError);
  }
  files_.add(fd);
  return fd;
}

int FileOperations::openSourceText(const char* name) {
  int fd = sys::open(name, O_RDONLY);
  if (fd < 0) raise(FileOperation::openSource, errno);
  return keepUnlessDirectory(fd);
}

int FileOperations::openDatabase(const char* name) {
  int fd = sys::open(name, O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL separates creating the file from finding one made meanwhile: EEXIST leads to a plain
    // open. A dangling link also gives EEXIST, then ENOENT, and ends as 53.
    fd = sys::open(name, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST) raise(FileOperation::createDatabase, errno);
    if (fd < 0) fd = sys::open(name, O_RDWR);  // made by someone else meanwhile
  }
  // Refused access, a sharing conflict included: try narrower access.
  auto refused = [] { return isAccessRefusal(errno) || isSharingConflict(errno); };
  // Each test reads the errno of the latest open. A file with read permission alone fails twice
  // with EACCES and is then opened by the third try.
  if (fd < 0 && refused()) fd = sys::open(name, O_WRONLY);
  if (fd < 0 && refused()) fd = sys::open(name, O_RDONLY);
  if (fd < 0) raise(FileOperation::openDatabase, errno);
  return keepUnlessDirectory(fd);
}

std::optional<mode_t> FileOperations::ordinaryFileMode(const char* name) {
  struct stat status {};
  // lstat judges a symbolic link itself, so a link to a directory counts as an entry. The mode
  // returned includes the file type bits.
  if (sys::lstat(name, &status) != 0) {
    if (ErrorNumber number = errorNumberFor(FileOperation::existenceTest, errno))
      failures_.raiseError(number);
    return std::nullopt;
  }
  if (S_ISDIR(status.st_mode)) return std::nullopt;
  return status.st_mode;
}

void FileOperations::deleteFile(const char* name) {
  if (sys::unlink(name) != 0) raise(FileOperation::deleteDatabase, errno);
}

bool FileOperations::isRegularFile(int fd) {
  struct stat status {};
  return sys::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

std::int32_t FileOperations::length(int fd) {
  struct stat status {};
  if (sys::fstat(fd, &status) != 0) raise(FileOperation::length, errno);
  // 2147483647 bytes is the longest length accepted; one more raises 63 instead of wrapping in the
  // cast.
  if (status.st_size > std::numeric_limits<std::int32_t>::max())
    failures_.raiseError(error::badRecordNumber);
  return static_cast<std::int32_t>(status.st_size);
}

std::size_t FileOperations::read(int fd, char* buffer, std::size_t size) {
  // One call only, so fewer bytes than asked for do not yet mean the end.
  ssize_t n = sys::read(fd, buffer, size);
  if (n < 0) raise(FileOperation::read, errno);
  return static_cast<std::size_t>(n);
}

std::size_t FileOperations::readAt(int fd, char* buffer, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  // Repeats after short reads, so a result below `size` means the file ended. Asking for 100 bytes
  // at offset 950 of a 1000-byte file gets 50, then 0, and returns 50.
  while (done < size) {
    ssize_t n = sys::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) raise(FileOperation::read, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace dg
