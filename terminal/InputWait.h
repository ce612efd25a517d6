#pragma once
// The one wait for input of both programs: until a descriptor has bytes (or
// its end, or an error the read will tell), while the signals noted meanwhile
// are carried out as they come.

#include <functional>

namespace dg {

// Waits until `fd` is readable or `timeoutMs` has passed (-1: no limit). Each
// time `wakeFd` (the signals' wake-up; -1: none) becomes readable, `onWake`
// carries out what was noted; it returns true to end the wait early. True when
// `fd` is ready.
bool waitForInput(int fd, int wakeFd, int timeoutMs, const std::function<bool()>& onWake);

}  // namespace dg
