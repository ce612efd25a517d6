#pragma once
// The file operations of both programs, each raising the error number of its
// failure. Every opened file joins the program's file table.

#include <sys/types.h>

#include <optional>

#include "FailureHandler.h"
#include "FileTable.h"

namespace dg {

class FileOperations {
 public:
  FileOperations(FailureHandler& failures, FileTable& files) : failures_(failures), files_(files) {}

  // Opens the source text for reading its bytes front to back.
  int openSourceText(const char* name);
  // Opens the digit database for reading and writing bytes, created empty when
  // missing; on refused access tries write alone, then read alone.
  int openDatabase(const char* name);
  // The permission bits of an entry of that name that is not a directory.
  std::optional<mode_t> ordinaryFileMode(const char* name);
  void deleteFile(const char* name);
  // True for an ordinary file, whose reads never wait for a writer.
  bool isRegularFile(int fd);
  // The length of an open file; 63 beyond the signed 32-bit range.
  std::int32_t length(int fd);
  // Reads up to `size` bytes; 0 at the end.
  std::size_t read(int fd, char* buffer, std::size_t size);
  std::size_t readAt(int fd, char* buffer, std::size_t size, std::int64_t offset);

  [[noreturn]] void raise(FileOperation operation, int errnoValue);

 private:
  int keepUnlessDirectory(int fd);

  FailureHandler& failures_;
  FileTable& files_;
};

}  // namespace dg
