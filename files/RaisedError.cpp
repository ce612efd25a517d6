#include "files/RaisedError.h"

namespace dg {

// Not inlined, so that the return address is the failing operation's caller.
[[gnu::noinline]] void raiseError(ErrorNumber number) {
  throw RaisedError{number, __builtin_return_address(0)};
}

}  // namespace dg
