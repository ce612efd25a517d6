#pragma once
// The POSIX calls behind every file operation of both programs, retried when a
// signal interrupts them. The program tests have a seam twin of this library
// (tests/seam) that can make any of them fail.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace dg::posix {

int open(const char* path, int flags, mode_t mode = 0);
int close(int fd);
ssize_t read(int fd, void* buffer, std::size_t size);
ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset);
ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset);
int fstat(int fd, struct stat* status);
int lstat(const char* path, struct stat* status);
int unlink(const char* path);
int flock(int fd, int operation);

}  // namespace dg::posix
