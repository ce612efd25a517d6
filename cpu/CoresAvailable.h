#pragma once
// The cores this process may run on (its affinity), at least one: how many
// threads the scan and the converter's parse ahead put to work.

namespace dg {

unsigned coresAvailable();

}  // namespace dg
