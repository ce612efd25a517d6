#pragma once
// The few system calls behind every file operation of both programs.
// In a test build (DG_SYSCALL_SEAM) a failure can be injected into one of them
// through the environment: DG_FAULT=<call>:<errno name>[:<nth call>], for
// example DG_FAULT=close:EIO or DG_FAULT=pwrite:ENOSPC:3.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace dg::sys {

int open(const char* path, int flags, mode_t mode = 0);
int close(int fd);
ssize_t read(int fd, void* buffer, std::size_t size);
ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset);
ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset);
int fstat(int fd, struct stat* status);
int lstat(const char* path, struct stat* status);
int unlink(const char* path);

// Test builds only: a number a program may start a counter from (DG_COUNT_START).
long long seamCounterStart();

}  // namespace dg::sys
