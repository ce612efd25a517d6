#include "files/PosixFileCalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#ifdef DG_FAULT_SEAM
#include "FaultSeam.h"
// The seam twin: a call told to fail returns at once, errno set.
#define DG_FAULT_POINT(name) \
  if (dg::faultseam::injected(name)) return -1
#else
#define DG_FAULT_POINT(name)
#endif

namespace dg::posix {

int open(const char* path, int flags, mode_t mode) {
  DG_FAULT_POINT("open");
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int close(int fd) {
#ifdef DG_FAULT_SEAM
  // A failing close still releases the descriptor, as Linux does.
  if (faultseam::injected("close")) {
    ::close(fd);
    // Set after the real close, which may change errno itself.
    errno = EIO;
    return -1;
  }
#endif
  // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
  // another file opened since under the same number.
  return ::close(fd);
}

ssize_t read(int fd, void* buffer, std::size_t size) {
#ifdef DG_FAULT_SEAM
  // A read of a file can fail by the byte it reaches, as pread does; one of a
  // pipe by its number alone.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at >= 0 ? faultseam::injectedAt("read", at, size) : faultseam::injected("read")) return -1;
#endif
  ssize_t n;
  do n = ::read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
#ifdef DG_FAULT_SEAM
  if (faultseam::injectedAt("pread", offset, size)) return -1;
#endif
  ssize_t n;
  do n = ::pread(fd, buffer, size, offset);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
  DG_FAULT_POINT("pwrite");
  ssize_t n;
  do n = ::pwrite(fd, buffer, size, offset);
  while (n < 0 && errno == EINTR);
  return n;
}

int fstat(int fd, struct stat* status) {
  DG_FAULT_POINT("fstat");
  return ::fstat(fd, status);
}

int lstat(const char* path, struct stat* status) {
  DG_FAULT_POINT("lstat");
  return ::lstat(path, status);
}

int unlink(const char* path) {
  DG_FAULT_POINT("unlink");
  return ::unlink(path);
}

int flock(int fd, int operation) {
  DG_FAULT_POINT("flock");
  int result;
  do result = ::flock(fd, operation);
  while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace dg::posix
