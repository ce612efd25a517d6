/*
 * Turns errno values into the report's error numbers and finds their texts. errorNumberFor first
 * asks failureOfAnyOperation, whose answers hold whatever the operation, and only then weighs the
 * errno against the operation. existenceTestFailure starts from the same answers, adds a read-only
 * file system, and takes the rest as no failure. The texts come from a table built at compile
 * time.
 */
#include "files/ErrorNumbers.h"

#include <algorithm>
#include <array>
#include <cerrno>

namespace dg {

bool isSharingConflict(int e) {
  // On Linux EWOULDBLOCK has the value of EAGAIN, so a lock refused under either name counts.
  return e == ETXTBSY || e == EBUSY || e == EWOULDBLOCK;
}

bool isAccessRefusal(int e) {
  // EROFS belongs here because a read-only open can still succeed where one for writing met it.
  return e == EACCES || e == EPERM || e == EISDIR || e == EROFS;
}

namespace {

constexpr std::array entries = {
#define DG_ERROR_ENTRY(number, name, text) ErrorNumberEntry{number, #name, text},
    DG_ERROR_NUMBERS(DG_ERROR_ENTRY)
#undef DG_ERROR_ENTRY
};

static_assert(std::is_sorted(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.number < b.number; }));
// is_sorted lets equal neighbours pass, such as 70, 70; findErrorNumber would then only ever give
// the first.
static_assert(std::adjacent_find(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                return a.number == b.number;
              }) == entries.end());

}  // namespace

std::optional<ErrorNumber> failureOfAnyOperation(int e) {
  if (isSharingConflict(e)) return error::permissionDenied;
  switch (e) {
    case EIO:
      return error::deviceIoError;
    case ENXIO:
    case ENODEV:
      return error::deviceUnavailable;
    case ENOMEDIUM:
      return error::diskNotReady;
    case EMEDIUMTYPE:
      return error::diskMediaError;
    case ENOMEM:
      return error::outOfMemory;
    default:
      return std::nullopt;
  }
}

std::span<const ErrorNumberEntry> errorNumberTable() {
  return entries;
}

std::optional<ErrorNumberEntry> findErrorNumber(ErrorNumber number) {
  auto found = std::find_if(entries.begin(), entries.end(),
                            [number](const auto& entry) { return entry.number == number; });
  if (found == entries.end()) return std::nullopt;
  return *found;
}

std::string_view messageText(ErrorNumber number) {
  if (auto entry = findErrorNumber(number)) return entry->text;
  return "Unprintable error";
}

std::optional<ErrorNumber> existenceTestFailure(int e) {
  if (auto number = failureOfAnyOperation(e)) return number;
  if (e == EROFS) return error::permissionDenied;
  return std::nullopt;
}

ErrorNumber errorNumberFor(FileOperation operation, int e) {
  // Must come before the cases below: ENOMEM at a close gives 7 here, where the close case would
  // make it 57.
  if (auto number = failureOfAnyOperation(e)) return *number;
  // A write-protected disk, except where the database open takes it as
  // refused access and tries narrower.
  if (e == EROFS && operation != FileOperation::openDatabase) return error::permissionDenied;
  // Deleting is not among these, so ENOTDIR gives 76 for an open but 53 for a delete.
  const bool opening = operation == FileOperation::openSource ||
                       operation == FileOperation::openDatabase ||
                       operation == FileOperation::createDatabase;
  if (opening && e == ENOTDIR) return error::pathNotFound;
  if (opening && (e == EMFILE || e == ENFILE)) return error::tooManyFiles;
  const bool diskFull = e == ENOSPC || e == EDQUOT || e == EFBIG;
  // EINVAL is what a negative offset gives, for one.
  const bool beyondPositions = e == EINVAL || e == EOVERFLOW;
  switch (operation) {
    case FileOperation::openSource:
    case FileOperation::deleteDatabase:
      // Refused access, or else the file is as good as not found.
      if (e == EACCES || e == EPERM || e == EISDIR) return error::pathFileAccessError;
      return error::fileNotFound;
    case FileOperation::openDatabase:
      // ENOENT: the file vanished between the tries.
      return e == ENOENT ? error::fileNotFound : error::pathFileAccessError;
    // The same ENOSPC is 67 here and 61 in a write.
    case FileOperation::createDatabase:
      // No room for one more directory entry.
      return e == ENOSPC || e == EDQUOT ? error::tooManyFiles : error::pathFileAccessError;
    case FileOperation::read:
      return beyondPositions ? error::badRecordNumber : error::pathFileAccessError;
    case FileOperation::write:
      if (diskFull) return error::diskFull;
      return beyondPositions ? error::badRecordNumber : error::pathFileAccessError;
    case FileOperation::length:
      return error::badRecordNumber;
    case FileOperation::close:
      // A close may report writes the system had put off, so a full disk can first show here.
      return diskFull ? error::diskFull : error::deviceIoError;
  }
  return error::pathFileAccessError;
}

}  // namespace dg
