#pragma once
// The marking and packing kernels of the converter, one family for the
// source-text reader and the database writer: a read marked 64 bytes at a
// time (its specials, digits and blanks, a bit per byte), the searches in
// those bits, and the digits packed to the front, each in versions by
// instruction set beside the portable one that the tests compare with.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cpu/InstructionSet.h"

namespace dg {

// Per 64-byte word of a read, one bit per byte.
struct WordMarks {
  std::uint64_t specials;  // NUL, LF, CR, Ctrl-Z
  std::uint64_t digits;    // 0 to 9; the line intake clears those of dropped characters
  std::uint64_t blanks;
};

// Marks the `size` bytes at `data` a word at a time; the bytes after them up
// to the next word are none of the three.
using MarkWords = void (*)(const char* data, std::size_t size, WordMarks* marks);
// Copies the bytes in [from, to) whose digit bits are set to `out`; returns
// how many. May write 64 bytes beyond them.
using PackDigits = std::size_t (*)(const char* data, const WordMarks* marks, std::size_t from,
                                   std::size_t to, char* out);
// Appends the digits among `characters` to `out`; returns how many. `out`
// needs room for 16 bytes more than the characters.
using DigitExtractor = std::size_t (*)(std::string_view characters, char* out);

// The fastest versions the processor runs, up to `ceiling`.
MarkWords fastestMarkWords(InstructionSet ceiling);
PackDigits fastestPackDigits(InstructionSet ceiling);
DigitExtractor fastestDigitExtractor(InstructionSet ceiling = InstructionSet::avx2);

std::size_t extractDigits(std::string_view characters, char* out);  // the plain form
#ifdef __x86_64__
std::size_t extractDigitsPacked(std::string_view characters, char* out);  // SSSE3
#endif

// The packing versions (fastestPackDigits picks one), named for the line
// intake's kernels, which are built on each.
std::size_t packDigitsPlain(const char* data, const WordMarks* marks, std::size_t from,
                            std::size_t to, char* out);
#ifdef __x86_64__
std::size_t packDigitsShuffled(const char* data, const WordMarks* marks, std::size_t from,
                               std::size_t to, char* out);  // SSSE3
std::size_t packDigitsCompressed(const char* data, const WordMarks* marks, std::size_t from,
                                 std::size_t to, char* out);  // AVX-512 VBMI2
#endif

// Marks the `size` bytes at `data`, which have room for a word more, and
// ends `marks` with the sentinel: a special after the read ends every search.
void markRead(MarkWords markWords, char* data, std::size_t size, WordMarks* marks);

inline constexpr char blank = ' ';

// The bits from `at` up, and those below `at`.
inline std::uint64_t bitsFrom(std::size_t at) {
  return ~std::uint64_t{0} << at;
}
inline std::uint64_t bitsBelow(std::size_t at) {
  return at == 0 ? 0 : ~std::uint64_t{0} >> (64 - at);
}

// The searches in a read's marks, inlined into the kernels that use them.

// Index of the first NUL, LF, CR or Ctrl-Z at or after `from`, or `end`.
[[gnu::always_inline]] inline std::size_t findSpecial(const WordMarks* marks, std::size_t from,
                                                      std::size_t end) {
  if (from >= end) return end;
  const std::size_t words = (end + 63) / 64;
  std::size_t w = from / 64;
  std::uint64_t bits = marks[w].specials & bitsFrom(from % 64);
  while (bits == 0) {
    if (++w == words) return end;
    bits = marks[w].specials;
  }
  return w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// Index of the first byte at or after `from` that is no blank; there is
// one. A table line has one blank there, others mostly none or a few.
[[gnu::always_inline]] inline std::size_t firstNonBlank(const char* data, const WordMarks* marks,
                                                        std::size_t from) {
  if (data[from] != blank) return from;
  if (data[++from] != blank) return from;
  std::size_t w = from / 64;
  std::uint64_t bits = ~marks[w].blanks & bitsFrom(from % 64);
  while (bits == 0) bits = ~marks[++w].blanks;
  return w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// Index of the last byte before `before` that is no blank; there is one.
[[gnu::always_inline]] inline std::size_t lastNonBlank(const char* data, const WordMarks* marks,
                                                       std::size_t before) {
  if (data[before - 1] != blank) return before - 1;
  std::size_t w = (before - 1) / 64;
  std::uint64_t bits = ~marks[w].blanks & bitsBelow((before - 1) % 64 + 1);
  while (bits == 0) bits = ~marks[--w].blanks;
  return w * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(bits));
}

// The digits in [from, to): their bits set in the marks.
[[gnu::always_inline]] inline std::size_t countDigits(const WordMarks* marks, std::size_t from,
                                                      std::size_t to) {
  if (from >= to) return 0;
  std::size_t w = from / 64;
  const std::size_t last = (to - 1) / 64;
  std::uint64_t bits = marks[w].digits & bitsFrom(from % 64);
  std::size_t n = 0;
  for (; w < last; bits = marks[++w].digits)
    n += static_cast<std::size_t>(__builtin_popcountll(bits));
  bits &= bitsBelow((to - 1) % 64 + 1);
  return n + static_cast<std::size_t>(__builtin_popcountll(bits));
}

// The digits among `characters`, which have no marks (the writer's lines).
inline std::size_t countDigits(std::string_view characters) {
  std::size_t n = 0;
  for (char c : characters) n += static_cast<unsigned char>(c - '0') < 10;
  return n;
}

}  // namespace dg
