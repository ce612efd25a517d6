#pragma once
// The worker threads a test asks for, in place of what the cores allow: the
// scan's workers and the converter's read-ahead workers alike, so that a test
// takes the path it means on a machine of any size. Set DG_TEST_WORKERS to a
// number, 0 (this thread alone) to 16; nothing but the tests sets it.

#include <optional>

namespace dg {

// The number asked for; none when DG_TEST_WORKERS is unset or malformed.
std::optional<unsigned> testWorkers();

}  // namespace dg
