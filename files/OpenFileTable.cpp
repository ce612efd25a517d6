/*
 * Keeps up to four descriptors in fixed slots, where -1 marks a free one. A descriptor leaves its
 * slot before it is closed, so a repeated call finds nothing left to close.
 */
#include "files/OpenFileTable.h"

#include <cerrno>
#include <stdexcept>

#include "files/PosixFileCalls.h"

namespace dg {

OpenFileTable::~OpenFileTable() {
  closeAllQuietly();
}

void OpenFileTable::add(int fd) {
  for (int& slot : fds_) {
    if (slot < 0) {
      slot = fd;
      return;
    }
  }
  throw std::logic_error("file table full");
}

int OpenFileTable::release(int fd) {
  for (int& slot : fds_) {
    if (slot == fd) {
      slot = -1;
      return fd;
    }
  }
  return -1;
}

void OpenFileTable::closeQuietly(int fd) {
  if (release(fd) >= 0) posix::close(fd);
}

void OpenFileTable::closeAll() {
  // Set before the first close and never reset, so an error that reaches FailureHandler::report
  // from here on gets the untrapped-error report.
  closing_ = true;
  for (int& slot : fds_) {
    if (slot < 0) continue;
    int fd = release(slot);
    if (posix::close(fd) != 0 && errno != EINTR && onCloseFailure_)
      onCloseFailure_(errorNumberFor(FileOperation::close, errno));
  }
}

void OpenFileTable::closeAllQuietly() {
  for (int& slot : fds_) {
    if (slot >= 0) posix::close(release(slot));
  }
}

}  // namespace dg
