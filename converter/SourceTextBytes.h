#pragma once
// The bytes the line rules of the source text look for, one spelling for the
// reader, its kernels and the line intake.

namespace dg::sourceTextBytes {

inline constexpr char nul = 0;
inline constexpr char lineFeed = 10;
inline constexpr char carriageReturn = 13;
inline constexpr char ctrlZ = 26;

}  // namespace dg::sourceTextBytes
