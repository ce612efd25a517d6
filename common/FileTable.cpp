/*
 * Keeps the open descriptors in a fixed set of slots, a negative value marking a free one. Closing
 * goes through release, so a descriptor is given up once. closeAll reports failures through the
 * callback; the quiet variants ignore them.
 */
#include "FileTable.h"

#include <cerrno>
#include <stdexcept>

#include "SystemCalls.h"

namespace dg {

FileTable::~FileTable() {
  closeAllQuietly();
}

void FileTable::add(int fd) {
  for (int& slot : fds_) {
    if (slot < 0) {
      slot = fd;
      return;
    }
  }
  throw std::logic_error("file table full");
}

int FileTable::release(int fd) {
  for (int& slot : fds_) {
    if (slot == fd) {
      slot = -1;
      return fd;
    }
  }
  return -1;
}

void FileTable::closeQuietly(int fd) {
  if (release(fd) >= 0) sys::close(fd);
}

void FileTable::closeAll() {
  closing_ = true;
  for (int& slot : fds_) {
    if (slot < 0) continue;
    // Freed before the close, so a throwing callback leaves no stale descriptor behind.
    int fd = release(slot);
    if (sys::close(fd) != 0 && errno != EINTR && onCloseFailure_)
      onCloseFailure_(errorNumberFor(FileOperation::close, errno));
  }
}

void FileTable::closeAllQuietly() {
  for (int& slot : fds_) {
    if (slot >= 0) sys::close(release(slot));
  }
}

}  // namespace dg
