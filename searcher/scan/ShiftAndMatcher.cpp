#include "searcher/scan/ShiftAndMatcher.h"

#include <algorithm>
#include <string>

#if defined(__x86_64__)
// The vector forms start from an undefined register on purpose (every lane is then written);
// some compilers warn about it once the calls are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#define DG_SHIFTAND_LANES 1
#endif

namespace dg {

#ifdef DG_SHIFTAND_LANES
struct ShiftAndLanes {
  static constexpr std::size_t kLanes = 8;

  // The state of lane k in qword k of state[w], word w of its places. Each turn loads the next
  // eight bytes of every lane, their kinds (the digit, 10 for any other byte) in its bytes; a
  // step takes the low byte of every lane's qword as that lane's byte and shifts the turn on.
  template <std::size_t Words>
  [[gnu::target("avx512f,avx512bw,avx512vbmi2")]] static std::size_t round(
      const ShiftAndMatcher& f, const unsigned char* data, std::size_t first, std::size_t lane,
      std::size_t* hits) {
    const std::size_t m = f.length_;
    const std::size_t steps = lane + m - 1;
    __m512i low[Words];
    __m512i high[Words];
    for (std::size_t w = 0; w < Words; ++w) {
      low[w] = _mm512_loadu_si512(f.laneMasks_.data() + 16 * w);
      high[w] = _mm512_loadu_si512(f.laneMasks_.data() + 16 * w + 8);
    }
    __m512i state[Words];
    for (__m512i& s : state) s = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i done =
        _mm512_set1_epi64(static_cast<long long>(std::uint64_t{1} << ((m - 1) % 64)));
    const __m512i zeroDigit = _mm512_set1_epi8('0');
    const __m512i other = _mm512_set1_epi8(10);
    const auto l = static_cast<long long>(lane);
    const __m512i laneAt = _mm512_set_epi64(7 * l, 6 * l, 5 * l, 4 * l, 3 * l, 2 * l, l, 0);
    std::size_t count[kLanes] = {};
    const unsigned char* base = data + first;
    for (std::size_t e0 = 0; e0 < steps; e0 += 8) {
      __m512i kinds = _mm512_i64gather_epi64(laneAt, base + e0, 1);
      kinds = _mm512_min_epu8(_mm512_sub_epi8(kinds, zeroDigit), other);
      const std::size_t n = std::min<std::size_t>(8, steps - e0);
      for (std::size_t s = 0; s < n; ++s) {
        // Word w from the top down, so that word w - 1 is still the one before the step.
        for (std::size_t w = Words; w-- > 1;) {
          const __m512i mask = _mm512_permutex2var_epi64(low[w], kinds, high[w]);
          state[w] = _mm512_and_si512(_mm512_shldi_epi64(state[w], state[w - 1], 1), mask);
        }
        const __m512i mask = _mm512_permutex2var_epi64(low[0], kinds, high[0]);
        // (state << 1 | 1) & mask
        state[0] = _mm512_ternarylogic_epi64(_mm512_slli_epi64(state[0], 1), one, mask, 0xA8);
        kinds = _mm512_srli_epi64(kinds, 8);
        __mmask8 ended = _mm512_test_epi64_mask(state[Words - 1], done);
        if (ended == 0) [[likely]]
          continue;
        // Lane k's match ends at its byte e0 + s: it started m - 1 bytes before.
        const std::size_t e = e0 + s;
        for (; ended != 0; ended = static_cast<__mmask8>(ended & (ended - 1))) {
          const auto k = static_cast<std::size_t>(__builtin_ctz(ended));
          if (count[k] == ShiftAndMatcher::kLaneHits) return ShiftAndMatcher::npos;
          hits[k * ShiftAndMatcher::kLaneHits + count[k]++] = first + k * lane + e + 1 - m;
        }
      }
    }
    // The lanes' hits one after another: lane k's starts are all below lane k + 1's.
    std::size_t total = count[0];
    for (std::size_t k = 1; k < kLanes; ++k) {
      std::copy_n(hits + k * ShiftAndMatcher::kLaneHits, count[k], hits + total);
      total += count[k];
    }
    return total;
  }

  static ShiftAndMatcher::RoundFn pick(std::size_t words) {
    return ShiftAndMatcher::withWords(
        words, [](auto w) -> ShiftAndMatcher::RoundFn { return &round<decltype(w)::value>; });
  }
};
#endif

ShiftAndMatcher::ShiftAndMatcher(std::string_view query, InstructionSet ceiling)
    : length_(std::min(query.size(), maxLength)),
      words_((length_ + 63) / 64),
      masks_(256 * words_, 0) {
  for (std::size_t j = 0; j < length_; ++j) {
    const std::uint64_t bit = std::uint64_t{1} << (j % 64);
    const std::size_t word = j / 64;
    if (query[j] == '?') {
      for (std::size_t b = 0; b < 256; ++b) masks_[b * words_ + word] |= bit;
    } else {
      masks_[static_cast<unsigned char>(query[j]) * words_ + word] |= bit;
    }
  }
  // A byte every place takes: the digit of a query whose digits are all the same (a query of
  // '?' only has nothing to match).
  const std::string_view matched = query.substr(0, length_);
  const std::size_t digit = matched.find_first_not_of('?');
  if (digit != std::string_view::npos &&
      matched.find_first_not_of(std::string{'?', matched[digit]}) == std::string_view::npos) {
    takenEverywhere_ = static_cast<unsigned char>(matched[digit]);
  }
#ifdef DG_SHIFTAND_LANES
  if (ceiling >= InstructionSet::avx512vbmi2 && processorRuns(InstructionSet::avx512vbmi2)) {
    laneMasks_.assign(16 * words_, 0);
    for (std::size_t w = 0; w < words_; ++w) {
      for (std::size_t kind = 0; kind < 16; ++kind) {
        const std::size_t byte = kind < 10 ? '0' + kind : 0;  // 0: a byte only '?' takes
        laneMasks_[16 * w + kind] = masks_[byte * words_ + w];
      }
    }
    round_ = ShiftAndLanes::pick(words_);
  }
#else
  (void)ceiling;
#endif
}

}  // namespace dg
