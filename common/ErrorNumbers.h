#pragma once
// The error numbers of the fatal-error report, and how a failing system call
// becomes one: the same errno means different things to different operations.

#include <cstdint>
#include <string_view>

namespace dg {

using ErrorNumber = std::uint16_t;

namespace error {
inline constexpr ErrorNumber illegalFunctionCall = 5;
inline constexpr ErrorNumber outOfMemory = 7;
inline constexpr ErrorNumber outOfStringSpace = 14;
inline constexpr ErrorNumber deviceFault = 25;
inline constexpr ErrorNumber fileNotFound = 53;
inline constexpr ErrorNumber deviceIoError = 57;
inline constexpr ErrorNumber diskFull = 61;
inline constexpr ErrorNumber inputPastEnd = 62;
inline constexpr ErrorNumber badRecordNumber = 63;
inline constexpr ErrorNumber tooManyFiles = 67;
inline constexpr ErrorNumber deviceUnavailable = 68;
inline constexpr ErrorNumber permissionDenied = 70;
inline constexpr ErrorNumber diskNotReady = 71;
inline constexpr ErrorNumber diskMediaError = 72;
inline constexpr ErrorNumber pathFileAccessError = 75;
inline constexpr ErrorNumber pathNotFound = 76;
}  // namespace error

// The file operation that met a failure.
enum class FileOperation {
  openSource,      // digits.txt for reading
  openDatabase,    // one of the read-write, write-only, read-only tries
  createDatabase,  // the missing database created empty
  existenceTest,
  deleteDatabase,
  read,
  write,
  length,
  close,
};

// The error number for `errnoValue` met by `operation`.
ErrorNumber errorNumberFor(FileOperation operation, int errnoValue);

// True when the open refused access, so the next, narrower try is due.
bool isAccessRefusal(int errnoValue);
// True when another program holds the file (a sharing or lock conflict).
bool isSharingConflict(int errnoValue);

// The message text of an error number, as the untrapped-error report writes it.
std::string_view messageText(ErrorNumber number);

}  // namespace dg
