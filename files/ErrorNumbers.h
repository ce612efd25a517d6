#pragma once
// The error numbers of the fatal-error report, and how a failing system call
// becomes one: the same errno means different things to different operations.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dg {

using ErrorNumber = std::uint16_t;

// Every number the programs can raise: {number, name, message text}. The one
// list gives the named constants below and the table the reports read.
// clang-format off
#define DG_ERROR_NUMBERS(row)                            \
  row(5, illegalFunctionCall, "Illegal function call")   \
  row(7, outOfMemory, "Out of memory")                   \
  row(14, outOfStringSpace, "Out of string space")       \
  row(53, fileNotFound, "File not found")                \
  row(57, deviceIoError, "Device I/O error")             \
  row(61, diskFull, "Disk full")                         \
  row(62, inputPastEnd, "Input past end of file")        \
  row(63, badRecordNumber, "Bad record number")          \
  row(67, tooManyFiles, "Too many files")                \
  row(68, deviceUnavailable, "Device unavailable")       \
  row(70, permissionDenied, "Permission denied")         \
  row(71, diskNotReady, "Disk not ready")                \
  row(72, diskMediaError, "Disk-media error")            \
  row(75, pathFileAccessError, "Path/File access error") \
  row(76, pathNotFound, "Path not found")
// clang-format on

namespace error {
#define DG_ERROR_CONSTANT(number, name, text) inline constexpr ErrorNumber name = number;
DG_ERROR_NUMBERS(DG_ERROR_CONSTANT)
#undef DG_ERROR_CONSTANT
}  // namespace error

struct ErrorNumberEntry {
  ErrorNumber number;
  std::string_view name;
  std::string_view text;
};

// The whole table, in increasing order of number.
std::span<const ErrorNumberEntry> errorNumberTable();
// The entry of `number`, if the programs know it.
std::optional<ErrorNumberEntry> findErrorNumber(ErrorNumber number);

// The message text of an error number, as the untrapped-error report writes it.
std::string_view messageText(ErrorNumber number);

// The file operation that met a failure.
enum class FileOperation {
  openSource,      // digits.txt for reading
  openDatabase,    // one of the read-write, write-only, read-only tries
  createDatabase,  // the missing database created empty
  deleteDatabase,
  read,
  write,
  length,
  close,
};

// The error number for `errnoValue` met by `operation`.
ErrorNumber errorNumberFor(FileOperation operation, int errnoValue);
// What every operation reports the same way: another program holding the
// file, the drive or the medium failing, the memory running out.
std::optional<ErrorNumber> failureOfAnyOperation(int errnoValue);
// The existence test sees no file for most failures; only a sharing conflict,
// the drive, the medium or the memory make it fail.
std::optional<ErrorNumber> existenceTestFailure(int errnoValue);

// True when the open refused access, so the next, narrower try is due.
bool isAccessRefusal(int errnoValue);
// True when another program holds the file (a sharing or lock conflict).
bool isSharingConflict(int errnoValue);

}  // namespace dg
