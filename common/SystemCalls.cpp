/*
 * Thin wrappers over the system calls, which return the system's result and leave errno for the
 * caller. Opens and reads or writes interrupted by a signal are repeated. In a test build each
 * wrapper first asks whether this call is chosen to fail; if so, it reports the configured failure
 * without the real call, except that close still closes.
 */
#include "SystemCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace dg::sys {

namespace {

#ifdef DG_SYSCALL_SEAM
struct Fault {
  std::string_view call;
  int error = 0;
  long nth = 1;
  long last = 1;  // calls nth to last fail
};

int errnoByName(std::string_view name) {
  struct Entry {
    std::string_view name;
    int value;
  };
  static constexpr Entry table[] = {
      {"EIO", EIO},         {"ENOSPC", ENOSPC},       {"EDQUOT", EDQUOT},
      {"EFBIG", EFBIG},     {"EACCES", EACCES},       {"EPERM", EPERM},
      {"EROFS", EROFS},     {"EBUSY", EBUSY},         {"ENXIO", ENXIO},
      {"ENODEV", ENODEV},   {"ENOMEDIUM", ENOMEDIUM}, {"EMEDIUMTYPE", EMEDIUMTYPE},
      {"ENOMEM", ENOMEM},   {"EMFILE", EMFILE},       {"ENOENT", ENOENT},
      {"ENOTDIR", ENOTDIR}, {"ETXTBSY", ETXTBSY},     {"EWOULDBLOCK", EWOULDBLOCK},
      {"EINVAL", EINVAL},   {"EOVERFLOW", EOVERFLOW}, {"EBADF", EBADF},
      {"EISDIR", EISDIR},
  };
  for (const auto& entry : table)
    if (entry.name == name) return entry.value;
  // An unknown name falls back to EIO, so a misspelt setting still injects a failure.
  return EIO;
}

// Reads call, errno name and an optional range: "pwrite:ENOSPC:3" fails the third call alone,
// "pwrite:ENOSPC:3-5" the third to the fifth. Without a number the first call fails; without a
// colon the setting is ignored.
Fault parseFault() {
  const char* text = std::getenv("DG_FAULT");
  if (text == nullptr) return {};
  std::string_view setting(text);
  Fault fault;
  auto colon = setting.find(':');
  fault.call = setting.substr(0, colon);
  if (colon == std::string_view::npos) return {};
  std::string_view rest = setting.substr(colon + 1);
  auto second = rest.find(':');
  fault.error = errnoByName(rest.substr(0, second));
  if (second != std::string_view::npos) {
    std::string calls(rest.substr(second + 1));
    fault.nth = std::atol(calls.c_str());
    auto dash = calls.find('-');
    fault.last = dash == std::string::npos ? fault.nth : std::atol(calls.c_str() + dash + 1);
  }
  return fault;
}

// Returns true when this call of `name` is the one told to fail; errno is then set.
bool injected(std::string_view name) {
  // Parsed once, at the first wrapped call; later changes of the environment have no effect.
  static const Fault fault = parseFault();
  static long calls = 0;
  if (fault.call != name) return false;
  // Counts only calls of the chosen name, and a wrapper's own repeats after EINTR are not counted.
  ++calls;
  if (calls < fault.nth || calls > fault.last) return false;
  errno = fault.error;
  return true;
}
// Returns from the wrapper that uses it, so it has to stand before the real call.
#define DG_SEAM(name, failure) \
  if (injected(name)) return failure
#else
#define DG_SEAM(name, failure)
#endif

}  // namespace

int open(const char* path, int flags, mode_t mode) {
  DG_SEAM("open", -1);
  int fd;
  // O_CLOEXEC keeps the descriptor from passing to a program started by exec.
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int close(int fd) {
#ifdef DG_SYSCALL_SEAM
  // The descriptor is closed for real, so an injected failure does not leave it open.
  if (injected("close")) {
    ::close(fd);
    errno = EIO;
    return -1;
  }
#endif
  // Not repeated on EINTR: Linux has already freed the descriptor, and a second close could hit a
  // new file with the same number.
  return ::close(fd);
}

ssize_t read(int fd, void* buffer, std::size_t size) {
  DG_SEAM("read", -1);
  ssize_t n;
  do n = ::read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
  DG_SEAM("pread", -1);
  ssize_t n;
  do n = ::pread(fd, buffer, size, offset);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
  DG_SEAM("pwrite", -1);
  ssize_t n;
  do n = ::pwrite(fd, buffer, size, offset);
  while (n < 0 && errno == EINTR);
  return n;
}

int fstat(int fd, struct stat* status) {
  DG_SEAM("fstat", -1);
  return ::fstat(fd, status);
}

int lstat(const char* path, struct stat* status) {
  DG_SEAM("lstat", -1);
  return ::lstat(path, status);
}

int unlink(const char* path) {
  DG_SEAM("unlink", -1);
  return ::unlink(path);
}

long long seamCounterStart() {
#ifdef DG_SYSCALL_SEAM
  if (const char* text = std::getenv("DG_COUNT_START")) return std::atoll(text);
#endif
  return 0;
}

}  // namespace dg::sys
