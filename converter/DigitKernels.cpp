/*
 * Turns text into bit masks, one bit per byte in 64-bit words, and uses the digit bits to copy a
 * range's digits close together. A read goes through markRead first, which pads it, runs the
 * chosen marking kernel and adds a sentinel; a packing kernel then takes the same data and marks,
 * some of whose digit bits the line intake may have cleared in between. The digit extractors work
 * on a loose string without stored marks. The vector versions may store past the last digit, so
 * output buffers need spare room.
 */
#include "converter/DigitKernels.h"

#include <algorithm>
#include <cstring>

#include "converter/PackTable.h"
#include "converter/SourceTextBytes.h"

#ifdef __x86_64__
#include <immintrin.h>
#endif

namespace dg {

namespace {

using namespace sourceTextBytes;

// The line intake mixes searches in the marks with its own test on the bytes, so this set, the
// vector compares below and isSpecial in LineIntake.cpp have to agree.
inline bool isSpecial(char c) {
  return c == nul || c == lineFeed || c == carriageReturn || c == ctrlZ;
}
// One comparison covers both bounds: a byte below '0' wraps to a large value, as '/' gives -1 and
// so 255, which is not below 10.
inline bool isDigit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}
inline std::uint64_t bit(bool set, std::size_t at) {
  return static_cast<std::uint64_t>(set) << at;
}

// The digit bits of word `w` that lie in [from, to), which reaches into it.
[[gnu::always_inline]] inline std::uint64_t digitsWithin(const WordMarks* marks, std::size_t w,
                                                         std::size_t from, std::size_t to) {
  std::uint64_t bits = marks[w].digits;
  if (w == from / 64) bits &= bitsFrom(from % 64);
  // Going by the last byte, to - 1, keeps a range that ends on a word boundary right: to = 128
  // ends in word 1 with all 64 bits kept. With from = 70 and to = 130, word 1 loses its bits below
  // 6 and word 2 keeps bits 0 and 1.
  if (w == (to - 1) / 64) bits &= bitsBelow((to - 1) % 64 + 1);
  return bits;
}

// The portable forms.

void markWordsPlain(const char* data, std::size_t size, WordMarks* marks) {
  for (std::size_t w = 0; w < (size + 63) / 64; ++w) {
    WordMarks word{};
    // The last word may be partial: 100 bytes make two words, the second of 36 bytes. Bits past
    // the end stay 0 without a look at those bytes.
    for (std::size_t i = 0; i < std::min<std::size_t>(64, size - 64 * w); ++i) {
      const char c = data[64 * w + i];
      word.specials |= bit(isSpecial(c), i);
      word.digits |= bit(isDigit(c), i);
      word.blanks |= bit(c == blank, i);
    }
    marks[w] = word;
  }
}

#ifdef __x86_64__

// The marks of 16 or 32 bytes, one bit per byte from bit 0.
struct Marks32 {
  std::uint32_t specials, digits, blanks;
};

// Each compare gives 0xFF or 0 per byte and movemask gathers the top bits, so only the low 16 bits
// of each mark can be set and callers can shift another 16 above them.
[[gnu::target("sse2")]] inline Marks32 marksOf16(const char* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i special =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(lineFeed))),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(carriageReturn)),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(ctrlZ))));
  // Signed comparisons: the bytes from 128 on are below '0'.
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i space = _mm_cmpeq_epi8(v, _mm_set1_epi8(blank));
  return {static_cast<std::uint32_t>(_mm_movemask_epi8(special)),
          static_cast<std::uint32_t>(_mm_movemask_epi8(digit)),
          static_cast<std::uint32_t>(_mm_movemask_epi8(space))};
}

[[gnu::target("avx2")]] inline Marks32 marksOf32(const char* at) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i special =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(lineFeed))),
                      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(carriageReturn)),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(ctrlZ))));
  const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)),
                                         _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), v));
  const __m256i space = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(blank));
  return {static_cast<std::uint32_t>(_mm256_movemask_epi8(special)),
          static_cast<std::uint32_t>(_mm256_movemask_epi8(digit)),
          static_cast<std::uint32_t>(_mm256_movemask_epi8(space))};
}

inline std::uint64_t joined(std::uint32_t low, std::uint32_t high) {
  return low | static_cast<std::uint64_t>(high) << 32;
}

// The digit bits of 64 bytes, 16 at a time.
[[gnu::target("sse2")]] inline std::uint64_t digitsOf64(const char* at) {
  const Marks32 a = marksOf16(at), b = marksOf16(at + 16), c = marksOf16(at + 32),
                d = marksOf16(at + 48);
  return joined(a.digits | b.digits << 16, c.digits | d.digits << 16);
}

// Reads 64 bytes for the last word even when fewer belong to the text, as the wider versions do.
// The buffer must reach the word boundary, and what lies there decides those bits, hence the
// filler from markRead.
[[gnu::target("sse2")]] void markWordsSse2(const char* data, std::size_t size, WordMarks* marks) {
  for (std::size_t w = 0; w < (size + 63) / 64; ++w) {
    const char* at = data + 64 * w;
    const Marks32 a = marksOf16(at), b = marksOf16(at + 16), c = marksOf16(at + 32),
                  d = marksOf16(at + 48);
    marks[w] = {joined(a.specials | b.specials << 16, c.specials | d.specials << 16),
                joined(a.digits | b.digits << 16, c.digits | d.digits << 16),
                joined(a.blanks | b.blanks << 16, c.blanks | d.blanks << 16)};
  }
}

[[gnu::target("avx2")]] void markWordsAvx2(const char* data, std::size_t size, WordMarks* marks) {
  for (std::size_t w = 0; w < (size + 63) / 64; ++w) {
    const Marks32 low = marksOf32(data + 64 * w), high = marksOf32(data + 64 * w + 32);
    marks[w] = {joined(low.specials, high.specials), joined(low.digits, high.digits),
                joined(low.blanks, high.blanks)};
  }
}

[[gnu::target("avx512f,avx512bw")]] void markWordsAvx512(const char* data, std::size_t size,
                                                         WordMarks* marks) {
  for (std::size_t w = 0; w < (size + 63) / 64; ++w) {
    // An aligned load: `data` must start on a 64-byte boundary or this faults, while the SSE2 and
    // AVX2 versions take any address.
    const __m512i v = _mm512_load_si512(data + 64 * w);
    const std::uint64_t special = _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512()) |
                                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(lineFeed)) |
                                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(carriageReturn)) |
                                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(ctrlZ));
    // Unsigned: the bytes from 128 on are above '9'.
    const std::uint64_t digit =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
    const std::uint64_t space = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(blank));
    marks[w] = {special, digit, space};
  }
}

// The bytes of the 64 at `at` whose bits are set in `keep`, eight at a time:
// the shuffle for their digit bits packs them to the front, and the next
// eight are stored right after the last digit. Writes up to 8 bytes beyond
// them; returns how many.
[[gnu::target("ssse3,popcnt")]] inline std::size_t packWordShuffled(const char* at,
                                                                    std::uint64_t keep, char* out) {
  char* next = out;
  for (int group = 0; group < 8; ++group) {
    // For mask 00000101, bytes 0 and 2 come to the front, all eight bytes are stored and `next`
    // moves by 2, so the following group overwrites the other six. A group without digits still
    // stores eight bytes but does not move `next`.
    const unsigned mask = static_cast<unsigned>(keep >> (8 * group)) & 0xFF;
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 8 * group));
    const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packTable.order[mask]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(next), _mm_shuffle_epi8(bytes, order));
    next += __builtin_popcount(mask);
  }
  return static_cast<std::size_t>(next - out);
}

#endif

}  // namespace

std::size_t packDigitsPlain(const char* data, const WordMarks* marks, std::size_t from,
                            std::size_t to, char* out) {
  std::size_t n = 0;
  for (std::size_t i = from; i < to; ++i) {
    // Stored whether wanted or not, and kept only if n then moves on, which avoids a branch on the
    // data. As n never exceeds i - from, the writes stay within the first to - from bytes of
    // `out`.
    out[n] = data[i];
    // The mark decides, not the byte, so a digit whose bit the line intake cleared is left out.
    n += (marks[i / 64].digits >> (i % 64)) & 1;
  }
  return n;
}

#ifdef __x86_64__
[[gnu::target("ssse3,popcnt")]] std::size_t packDigitsShuffled(const char* data,
                                                               const WordMarks* marks,
                                                               std::size_t from, std::size_t to,
                                                               char* out) {
  // An empty range must leave here: with to = 0, the to - 1 below would wrap around.
  if (from >= to) return 0;
  std::size_t n = 0;
  const std::size_t last = (to - 1) / 64;
  for (std::size_t w = from / 64; w <= last; ++w)
    n += packWordShuffled(data + 64 * w, digitsWithin(marks, w, from, to), out + n);
  return n;
}

// 64 bytes at a time: their digits compressed to the front of a register
// and stored whole, the next word's digits going right after the last
// digit. (A store under a mask of their count is far slower.)
[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt")]] std::size_t packDigitsCompressed(
    const char* data, const WordMarks* marks, std::size_t from, std::size_t to, char* out) {
  if (from >= to) return 0;
  char* next = out;
  const std::size_t last = (to - 1) / 64;
  for (std::size_t w = from / 64; w <= last; ++w) {
    const std::uint64_t keep = digitsWithin(marks, w, from, to);
    const __m512i bytes = _mm512_load_si512(data + 64 * w);
    const auto count = static_cast<std::size_t>(__builtin_popcountll(keep));
    // Writes 64 bytes whatever the count, with zeros after the digits. Even a last word without
    // digits does so, which is why `out` needs 64 bytes beyond the digits.
    _mm512_storeu_si512(next, _mm512_maskz_compress_epi8(keep, bytes));
    next += count;
  }
  return static_cast<std::size_t>(next - out);
}

#endif

std::size_t extractDigits(std::string_view characters, char* out) {
  std::size_t n = 0;
  for (char c : characters) {
    out[n] = c;
    n += static_cast<unsigned char>(c - '0') < 10;
  }
  return n;
}

#ifdef __x86_64__
// A line's characters, marked and packed as the reader's words are: 64 at a
// time, and the last ones from a copy padded to a word.
[[gnu::target("ssse3,popcnt")]] std::size_t extractDigitsPacked(std::string_view characters,
                                                                char* out) {
  const char* data = characters.data();
  const std::size_t size = characters.size();
  std::size_t i = 0;
  std::size_t n = 0;
  for (; i + 64 <= size; i += 64) n += packWordShuffled(data + i, digitsOf64(data + i), out + n);
  if (i == size) return n;
  // The copy keeps the 64-byte reads off memory after the string: of 100 characters the last 36
  // are copied here, and the other 28 bytes stay zero, which are no digits.
  alignas(64) char padded[64] = {};
  std::memcpy(padded, data + i, size - i);
  return n + packWordShuffled(padded, digitsOf64(padded) & bitsBelow(size - i), out + n);
}
#endif

MarkWords fastestMarkWords(InstructionSet ceiling) {
  static constexpr KernelVersion<MarkWords> versions[] = {
#ifdef __x86_64__
      {InstructionSet::avx512vbmi2, markWordsAvx512},
      {InstructionSet::avx2, markWordsAvx2},
      {InstructionSet::sse2, markWordsSse2},
#endif
      {InstructionSet::portable, markWordsPlain},
  };
  return pickKernel(versions, ceiling).function;
}

PackDigits fastestPackDigits(InstructionSet ceiling) {
  // The versions differ in how far they write past the digits, up to 64 bytes for the compressed
  // one and 8 for the shuffled one. Since the choice falls at run time, callers must leave room
  // for the largest.
  static constexpr KernelVersion<PackDigits> versions[] = {
#ifdef __x86_64__
      {InstructionSet::avx512vbmi2, packDigitsCompressed},
      {InstructionSet::ssse3, packDigitsShuffled},
#endif
      {InstructionSet::portable, packDigitsPlain},
  };
  return pickKernel(versions, ceiling).function;
}

DigitExtractor fastestDigitExtractor(InstructionSet ceiling) {
  static constexpr KernelVersion<DigitExtractor> versions[] = {
#ifdef __x86_64__
      {InstructionSet::ssse3, extractDigitsPacked},
#endif
      {InstructionSet::portable, extractDigits},
  };
  return pickKernel(versions, ceiling).function;
}

void markRead(MarkWords markWords, char* data, std::size_t size, WordMarks* marks) {
  // `marks` needs one entry more than this: 100 bytes take two words, 28 filler bytes and the
  // sentinel in marks[2]. An empty read gets just the sentinel, in marks[0]. Its zero digits add
  // nothing to a count, and its zero blanks also stop firstNonBlank.
  const std::size_t words = (size + 63) / 64;
  // The bytes after the end up to the next word are none of the three.
  std::memset(data + size, 'x', words * 64 - size);
  // Only after the filler is in place, since stale bytes there could be marked as specials or
  // digits past the end.
  markWords(data, size, marks);
  // The sentinel: a special after the read ends every search.
  marks[words] = {~std::uint64_t{0}, 0, 0};
}

}  // namespace dg
