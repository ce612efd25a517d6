/*
 * Turns the errno of a failed file operation into a numbered error, and that number into its
 * message text. The mapping first settles causes that count largely regardless of the operation
 * (sharing conflicts, drive faults, memory, write protection), then those shared by the opening
 * operations, and last asks the operation itself. Zero stands for "no error", so it cannot serve
 * as a real error number.
 */
#include "ErrorNumbers.h"

#include <cerrno>

namespace dg {

namespace {

// Failures of the drive or the medium, the same for every operation.
ErrorNumber driveFailure(int e) {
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
    default:
      // Zero makes the caller's test fail, so the later rules decide.
      return 0;
  }
}

}  // namespace

bool isSharingConflict(int e) {
  // On Linux EWOULDBLOCK has the value of EAGAIN, so that counts as a conflict too.
  return e == ETXTBSY || e == EBUSY || e == EWOULDBLOCK;
}

bool isAccessRefusal(int e) {
  return e == EACCES || e == EPERM || e == EISDIR || e == EROFS;
}

ErrorNumber errorNumberFor(FileOperation operation, int e) {
  // The order decides the result: EBUSY gives 70 even for close or length, because no later rule
  // gets to see it.
  if (isSharingConflict(e)) return error::permissionDenied;
  if (ErrorNumber drive = driveFailure(e)) return drive;
  if (e == ENOMEM) return error::outOfMemory;
  // A write-protected disk, except where the database open takes it as
  // refused access and tries narrower.
  if (e == EROFS && operation != FileOperation::openDatabase) return error::permissionDenied;
  const bool opening = operation == FileOperation::openSource ||
                       operation == FileOperation::openDatabase ||
                       operation == FileOperation::createDatabase;
  if (opening && e == ENOTDIR) return error::pathNotFound;
  if (opening && (e == EMFILE || e == ENFILE)) return error::tooManyFiles;
  switch (operation) {
    case FileOperation::openSource:
      switch (e) {
        case EACCES:
        case EPERM:
        case EISDIR:
          return error::pathFileAccessError;
        default:
          return error::fileNotFound;
      }
    case FileOperation::openDatabase:
      switch (e) {
        case ENOENT:
          return error::fileNotFound;  // vanished between the tries
        // EROFS ends here as well, since the rule above spares this operation; it gives 75, not
        // 70.
        default:
          return error::pathFileAccessError;
      }
    case FileOperation::createDatabase:
      switch (e) {
        // ENOSPC while creating gives 67, while the same errno from a write gives 61.
        case ENOSPC:
        case EDQUOT:
          return error::tooManyFiles;
        default:
          return error::pathFileAccessError;
      }
    case FileOperation::existenceTest:
      // A missing entry is an answer, not a failure: ENOENT gives 0, but EIO has already returned
      // 57 above.
      return 0;
    case FileOperation::deleteDatabase:
      switch (e) {
        case EACCES:
        case EPERM:
        case EISDIR:
          return error::pathFileAccessError;
        default:
          return error::fileNotFound;
      }
    case FileOperation::read:
      switch (e) {
        case EINVAL:
        case EOVERFLOW:
          return error::badRecordNumber;
        default:
          return error::pathFileAccessError;
      }
    case FileOperation::write:
      switch (e) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
          return error::diskFull;
        case EINVAL:
        case EOVERFLOW:
          return error::badRecordNumber;
        default:
          return error::pathFileAccessError;
      }
    case FileOperation::length:
      return error::badRecordNumber;
    case FileOperation::close:
      // Some file systems report a delayed write only at close, so a full disk is told apart here
      // too.
      switch (e) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
          return error::diskFull;
        default:
          return error::deviceIoError;
      }
  }
  return error::pathFileAccessError;
}

// The labels repeat the values of the error constants, so a new constant without a case here reads
// as unprintable. The views point at literals and stay valid for the whole run.
std::string_view messageText(ErrorNumber number) {
  switch (number) {
    case 5:
      return "Illegal function call";
    case 7:
      return "Out of memory";
    case 14:
      return "Out of string space";
    case 25:
      return "Device fault";
    case 53:
      return "File not found";
    case 57:
      return "Device I/O error";
    case 61:
      return "Disk full";
    case 62:
      return "Input past end of file";
    case 63:
      return "Bad record number";
    case 67:
      return "Too many files";
    case 68:
      return "Device unavailable";
    case 70:
      return "Permission denied";
    case 71:
      return "Disk not ready";
    case 72:
      return "Disk-media error";
    case 75:
      return "Path/File access error";
    case 76:
      return "Path not found";
    default:
      return "Unprintable error";
  }
}

}  // namespace dg
