#pragma once
// The two files of the system, fixed and relative to the current directory.

namespace dg {

inline constexpr const char* sourceTextName = "digits.txt";
inline constexpr const char* databaseName = "digits.dat";

}  // namespace dg
