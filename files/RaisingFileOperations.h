#pragma once
// The file operations of both programs on top of the POSIX calls: each one
// raises the error number of its failure (RaisedError) instead of returning it. Every file
// opened here joins the program's open-file table.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "files/ErrorNumbers.h"
#include "files/OpenFileTable.h"
#include "files/RaisedError.h"

namespace dg {

class RaisingFileOperations {
 public:
  explicit RaisingFileOperations(OpenFileTable& openFiles) : openFiles_(openFiles) {}

  // Opens the source text for reading its bytes front to back.
  int openSourceText(const char* name);
  // Opens the digit database for reading and writing bytes, created empty when
  // missing; on refused access tries write alone, then read alone.
  // A link in its place is followed, but none is created through.
  int openDatabase(const char* name);
  // The converter's database, the same open with a link in its place refused
  // (75), so that one planted after the deletion is never followed.
  int createDatabase(const char* name);
  // Opens the digit database for reading alone, creating nothing: no value
  // when there is no file of that name. Failures as the database open's.
  std::optional<int> openExistingDatabase(const char* name);
  // The type and permission bits of an entry of that name that is not a directory.
  std::optional<mode_t> ordinaryFileMode(const char* name);
  // Deletes the old database, found with `mode`. One that another converter
  // holds is a sharing conflict (70); one gone meanwhile counts as deleted.
  void deleteDatabase(const char* name, mode_t mode);
  // Makes the open database this converter's alone until the program ends:
  // another converter holding it, or having deleted it since it was opened,
  // is a sharing conflict (70). Readers are not held off.
  void holdDatabase(int fd, const char* name);
  // True for an ordinary file, whose reads never wait for a writer.
  bool isRegularFile(int fd);
  // The length of an open file; 63 beyond the signed 32-bit range.
  std::int32_t length(int fd);
  // Reads up to `size` bytes; 0 at the end. A failure comes after every byte
  // before the one that cannot be read: those come back first, fewer than asked.
  std::size_t read(int fd, char* buffer, std::size_t size);
  // Reads `size` bytes at `offset`; fewer at the end, and fewer before a byte
  // that cannot be read, the read from that byte on raising the failure.
  std::size_t readAt(int fd, char* buffer, std::size_t size, std::int64_t offset);
  // The same read for a worker thread: a failure is handed back as its errno
  // value, with every byte before the first that cannot be read.
  struct QuietRead {
    std::size_t bytes = 0;
    int error = 0;
  };
  static QuietRead readAtQuietly(int fd, char* buffer, std::size_t size,
                                 std::int64_t offset) noexcept;
  // Writes all `size` bytes at `offset`. When fewer reach the file,
  // `beforeRaise` is told how many did; a full disk closes the file at once;
  // then the error number is raised.
  using ShortWrite = std::function<void(std::size_t stored)>;
  void writeAt(int fd, const char* data, std::size_t size, std::int64_t offset,
               const ShortWrite& beforeRaise);

  [[noreturn]] void raise(FileOperation operation, int errnoValue);

 private:
  int keepUnlessDirectory(int fd, FileOperation opening);
  int openDatabase(const char* name, int linkFlags);
  // What `name` stands for now, against the open file `fd`.
  enum class Naming { same, gone, other };
  Naming naming(int fd, const char* name, FileOperation operation);
  static bool lockAlone(int fd);

  OpenFileTable& openFiles_;
};

}  // namespace dg
