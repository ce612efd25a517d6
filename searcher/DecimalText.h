#pragma once
// Decimal numbers written two digits at a time from a table of the pairs 00
// to 99, for the sinks that format a number per hit.

#include <array>
#include <cstdint>
#include <cstring>

namespace dg::decimal {

inline constexpr std::array<char, 200> pairs = [] {
  std::array<char, 200> table{};
  for (int i = 0; i < 100; ++i) {
    table[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    table[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return table;
}();

// The number of decimal digits of `value` (1 for 0).
constexpr int digitCount(std::uint64_t value) {
  int count = 1;
  for (; value >= 10000; value /= 10000) count += 4;
  if (value >= 1000) return count + 3;
  if (value >= 100) return count + 2;
  if (value >= 10) return count + 1;
  return count;
}

// Writes the digits of `value`, no sign and no leading zero, at `out`;
// returns the end. Writes exactly digitCount(value) bytes. A value that fits
// 32 bits (every position) is divided in 32-bit steps, which cost less.
template <typename Unsigned>
inline char* putDigits(char* out, Unsigned value, int digits) {
  char* const end = out + digits;
  char* at = end;
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, pairs.data() + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    at -= 2;
    std::memcpy(at, pairs.data() + 2 * value, 2);
  } else {
    *--at = static_cast<char>('0' + value);
  }
  return end;
}

inline char* put(char* out, std::uint64_t value) {
  const int digits = digitCount(value);
  if (value <= 0xffffffffU) return putDigits(out, static_cast<std::uint32_t>(value), digits);
  return putDigits(out, value, digits);
}

}  // namespace dg::decimal
