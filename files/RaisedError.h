#pragma once
// A failing operation's error number on its way up: thrown where the failure
// is met, caught by the program frame, which decides how it is reported.

#include "files/ErrorNumbers.h"

namespace dg {

struct RaisedError {
  ErrorNumber number;
  // Where in the program the failing operation was called, for the
  // untrapped-error report.
  const void* place = nullptr;
};

// Abandons the work in progress: throws RaisedError with `number` and the
// caller's address.
[[noreturn]] void raiseError(ErrorNumber number);

}  // namespace dg
