/*
 * Finds the next offset in a window of bytes at which a query of digits and ? wildcards matches.
 * The constructor splits the digits into at most four anchors and a rest, and stores a scan kernel
 * the processor can run as a function pointer; next checks the bounds and calls it. A kernel
 * compares only the anchors, mostly for many offsets at once, and leaves the other digits of each
 * candidate to restMatches. The result is the lowest matching offset or npos, so calling again
 * from one past a hit yields overlapping hits too.
 */
#include "HitFinder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DG_HITFINDER_X86 1
#endif

namespace dg {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the word-at-a-time kernel needs a plain byte order");

// The scan kernels. Each one walks blocks of W start offsets: a block's candidate mask has a bit
// per offset whose anchors all match. The last partial block is taken as a full block ending at
// the last start offset, with the offsets already done shifted out, so no read passes the end
// of the window; windows shorter than one block are compared offset by offset.
struct HitFinderKernels {
  using Place = HitFinder::Place;
  static constexpr std::size_t npos = HitFinder::npos;

  // Checks only the digits that are not anchors, so callers must have compared the anchors
  // exactly. With four digits or fewer the list is empty and each candidate is a hit.
  static bool restMatches(const HitFinder& f, const unsigned char* at) {
    for (const Place& p : f.rest_) {
      if (at[p.offset] != p.byte) return false;
    }
    return true;
  }

  // The bound last is inclusive, as in the other kernels: it is the last offset at which the whole
  // query still fits in the window.
  template <std::size_t K>
  static std::size_t scanPlain(const HitFinder& f, const unsigned char* data, std::size_t from,
                               std::size_t last) {
    for (std::size_t i = from; i <= last; ++i) {
      bool anchors = true;
      for (std::size_t k = 0; k < K; ++k) {
        anchors = anchors && data[i + f.anchors_[k].offset] == f.anchors_[k].byte;
      }
      if (anchors && restMatches(f, data + i)) return i;
    }
    return npos;
  }

  // mask: one bit per start offset, bit b for base + b.
  static std::size_t firstInMask(const HitFinder& f, const unsigned char* data, std::size_t base,
                                 std::uint32_t mask) {
    // Takes the lowest set bit first, so the smallest offset wins. Mask 10100 in binary tries base
    // + 2; clearing its lowest bit leaves 10000, which tries base + 4.
    while (mask != 0) {
      const std::size_t pos = base + static_cast<std::size_t>(std::countr_zero(mask));
      if (restMatches(f, data + pos)) return pos;
      mask &= mask - 1;
    }
    return npos;
  }

  // A query of ? alone has no digit to compare, so the first offset that next lets through is
  // already a hit.
  static std::size_t scanEverywhere(const HitFinder&, const unsigned char*, std::size_t from,
                                    std::size_t) {
    return from;
  }

  // --- portable: memchr for one anchor, otherwise eight offsets per 64-bit word ---

  static constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  static constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

  static std::uint64_t loadWord(const unsigned char* p) {
    std::uint64_t w;
    // Copied with memcpy because p can have any alignment.
    std::memcpy(&w, p, sizeof w);
    return w;
  }

  // High bit of each byte set exactly where the byte of `word` equals the pattern's.
  static std::uint64_t equalBytes(std::uint64_t word, std::uint64_t pattern) {
    // A byte of x is zero exactly where the two bytes agree. Adding 0x7F to its low seven bits
    // sets the high bit unless they are zero, and never carries into the next byte; x itself is
    // or-ed in for bytes from 0x80 up. So 0x00 becomes 0x7F and ends as 0x80, while 0x01 becomes
    // 0x81 and ends as 0.
    const std::uint64_t x = word ^ pattern;
    return ~(((x & kLow7) + kLow7) | x) & kHigh;
  }

  // The anchor loops are folds so that they unroll into straight code at any optimisation level.
  template <std::size_t... k>
  static std::uint64_t wordMask(const std::uint64_t* pattern, const unsigned char* const* at,
                                std::size_t i, std::index_sequence<k...>) {
    // Each at[k] already includes its anchor's offset, so the same lane in all the words stands
    // for the same start offset, and a lane survives only if all anchors match there.
    return (equalBytes(loadWord(at[k] + i), pattern[k]) & ...);
  }

  // Drops the first `n` byte lanes (n < 8) so that lane 0 stands for offset base + n.
  static std::uint64_t dropLanes(std::uint64_t m, std::size_t n) {
    // Lane 0 is the byte at the lowest address, which is the low end of the word on little-endian
    // and the high end on big-endian, hence the opposite shifts.
    if constexpr (std::endian::native == std::endian::little) {
      return m >> (8 * n);
    } else {
      return m << (8 * n);
    }
  }

  // Tries the candidates from the lowest offset up. A lane is marked by its high bit alone, so on
  // little-endian bit 23 means lane 2, and clearing that one bit finishes the lane.
  static std::size_t firstInWordMask(const HitFinder& f, const unsigned char* data,
                                     std::size_t base, std::uint64_t m) {
    while (m != 0) {
      std::size_t bit;
      std::size_t lane;
      if constexpr (std::endian::native == std::endian::little) {
        bit = static_cast<std::size_t>(std::countr_zero(m));
        lane = bit / 8;
      } else {
        const auto lead = static_cast<std::size_t>(std::countl_zero(m));
        bit = 63 - lead;
        lane = lead / 8;
      }
      if (restMatches(f, data + base + lane)) return base + lane;
      m &= ~(std::uint64_t{1} << bit);
    }
    return npos;
  }

  static std::size_t scanMemchr(const HitFinder& f, const unsigned char* data, std::size_t from,
                                std::size_t last) {
    const Place a = f.anchors_[0];
    for (std::size_t i = from; i <= last;) {
      // The search is for the anchor byte, so it starts a.offset further on and the result is
      // moved back by as much. The length is the number of start offsets left, which keeps pos
      // from passing last.
      const void* found = std::memchr(data + i + a.offset, a.byte, last - i + 1);
      if (found == nullptr) return npos;
      const std::size_t pos =
          static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data) - a.offset;
      if (restMatches(f, data + pos)) return pos;
      i = pos + 1;
    }
    return npos;
  }

  template <std::size_t K>
  static std::size_t scanPortable(const HitFinder& f, const unsigned char* data, std::size_t from,
                                  std::size_t last) {
    constexpr std::size_t W = 8;
    constexpr auto anchorSeq = std::make_index_sequence<K>{};
    std::uint64_t pattern[K];
    const unsigned char* at[K];
    for (std::size_t k = 0; k < K; ++k) {
      // The multiplication copies the digit into all eight lanes: '7' is 0x37 and gives
      // 0x3737373737373737.
      pattern[k] = 0x0101010101010101ULL * f.anchors_[k].byte;
      at[k] = data + f.anchors_[k].offset;
    }
    std::size_t i = from;
    // Written as a sum because the offsets are unsigned: last - 7 would wrap round for a last
    // below 7.
    for (; i + (W - 1) <= last; i += W) {
      const std::uint64_t m = wordMask(pattern, at, i, anchorSeq);
      if (m != 0) {
        const std::size_t hit = firstInWordMask(f, data, i, m);
        if (hit != npos) return hit;
      }
    }
    if (i > last) return npos;
    if (last + 1 < W) return scanPlain<K>(f, data, i, last);
    // With from 0 and last 20 the loop does the blocks at 0 and 8 and leaves i at 16. The final
    // block starts at j = 13, and its first 3 lanes are dropped so that lane 0 stands for 16
    // again. As i is at most last, i - j stays between 1 and 7.
    const std::size_t j = last + 1 - W;
    return firstInWordMask(f, data, i, dropLanes(wordMask(pattern, at, j, anchorSeq), i - j));
  }

#ifdef DG_HITFINDER_X86
  // --- SSE2: 16 offsets per step ---

  template <std::size_t... k>
  [[gnu::always_inline]] [[gnu::target("sse2")]] static inline std::uint32_t sse2Mask(
      const __m128i* needle, const unsigned char* const* at, std::size_t i,
      std::index_sequence<k...>) {
    // Starts with all bits set, as the fold below ands each anchor's comparison into it.
    __m128i m = _mm_set1_epi8(-1);
    ((m = _mm_and_si128(
          m,
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at[k] + i)), needle[k]))),
     ...);
    // Bit b of the result is the top bit of byte b, so it stands for start offset i + b, as
    // firstInMask expects.
    return static_cast<std::uint32_t>(_mm_movemask_epi8(m));
  }

  template <std::size_t K>
  [[gnu::target("sse2")]] static std::size_t scanSse2(const HitFinder& f, const unsigned char* data,
                                                      std::size_t from, std::size_t last) {
    constexpr std::size_t W = 16;
    constexpr auto anchorSeq = std::make_index_sequence<K>{};
    __m128i needle[K];
    const unsigned char* at[K];
    for (std::size_t k = 0; k < K; ++k) {
      needle[k] = _mm_set1_epi8(static_cast<char>(f.anchors_[k].byte));
      at[k] = data + f.anchors_[k].offset;
    }
    std::size_t i = from;
    for (; i + (W - 1) <= last; i += W) {
      const std::uint32_t m = sse2Mask(needle, at, i, anchorSeq);
      if (m != 0) {
        const std::size_t hit = firstInMask(f, data, i, m);
        if (hit != npos) return hit;
      }
    }
    if (i > last) return npos;
    if (last + 1 < W) return scanPlain<K>(f, data, i, last);
    // With from 0 and last 40 the loop ends at i = 32; the block at j = 25 covers 25 to 40, and
    // the shift by 7 drops the offsets already done.
    const std::size_t j = last + 1 - W;
    return firstInMask(f, data, i, sse2Mask(needle, at, j, anchorSeq) >> (i - j));
  }

  // --- AVX2: 32 offsets per step, two steps per turn to halve the branches ---

  template <std::size_t... k>
  [[gnu::always_inline]] [[gnu::target("avx2")]] static inline std::uint32_t avx2Mask(
      const __m256i* needle, const unsigned char* const* at, std::size_t i,
      std::index_sequence<k...>) {
    __m256i m = _mm256_set1_epi8(-1);
    ((m = _mm256_and_si256(
          m, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at[k] + i)),
                               needle[k]))),
     ...);
    // The cast to unsigned matters: a match in lane 31 makes the int negative, and the shift of
    // the tail block must bring in zeros, not copies of the sign.
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
  }

  template <std::size_t K>
  [[gnu::target("avx2")]] static std::size_t scanAvx2(const HitFinder& f, const unsigned char* data,
                                                      std::size_t from, std::size_t last) {
    constexpr std::size_t W = 32;
    constexpr auto anchorSeq = std::make_index_sequence<K>{};
    __m256i needle[K];
    const unsigned char* at[K];
    for (std::size_t k = 0; k < K; ++k) {
      needle[k] = _mm256_set1_epi8(static_cast<char>(f.anchors_[k].byte));
      at[k] = data + f.anchors_[k].offset;
    }
    std::size_t i = from;
    for (; i + (2 * W - 1) <= last; i += 2 * W) {
      const std::uint32_t m0 = avx2Mask(needle, at, i, anchorSeq);
      const std::uint32_t m1 = avx2Mask(needle, at, i + W, anchorSeq);
      if ((m0 | m1) != 0) {
        // The lower half goes first, and the upper one counts only if it gives nothing, so the
        // smallest offset is still the one returned.
        std::size_t hit = firstInMask(f, data, i, m0);
        if (hit == npos) hit = firstInMask(f, data, i + W, m1);
        if (hit != npos) return hit;
      }
    }
    // Fewer than 64 offsets are left here, so this loop runs at most once and leaves fewer than 32
    // for the tail block.
    for (; i + (W - 1) <= last; i += W) {
      const std::uint32_t m = avx2Mask(needle, at, i, anchorSeq);
      if (m != 0) {
        const std::size_t hit = firstInMask(f, data, i, m);
        if (hit != npos) return hit;
      }
    }
    if (i > last) return npos;
    if (last + 1 < W) return scanPlain<K>(f, data, i, last);
    const std::size_t j = last + 1 - W;
    // The shift is at most 31 because i is not beyond last; a shift by 32 would be undefined for
    // this type.
    return firstInMask(f, data, i, avx2Mask(needle, at, j, anchorSeq) >> (i - j));
  }
#endif

  // Without the x86 kernels their cases are not compiled, and each request ends in the default.
  // One anchor then goes to memchr, which needs no word masks.
  template <std::size_t K>
  static HitFinder::ScanFn pickFor(HitFinder::Kernel kernel) {
    switch (kernel) {
#ifdef DG_HITFINDER_X86
      case HitFinder::Kernel::avx2:
        return &scanAvx2<K>;
      case HitFinder::Kernel::sse2:
        return &scanSse2<K>;
#endif
      default:
        if constexpr (K == 1) {
          return &scanMemchr;
        } else {
          return &scanPortable<K>;
        }
    }
  }

  static HitFinder::ScanFn pick(HitFinder::Kernel kernel, std::size_t anchors) {
    // The default case stands for exactly four anchors. With a larger kMaxAnchors a fifth anchor
    // would be compared nowhere, since anchors are not in rest_ either.
    static_assert(HitFinder::kMaxAnchors == 4);
    switch (anchors) {
      case 0:
        return &scanEverywhere;
      case 1:
        return pickFor<1>(kernel);
      case 2:
        return pickFor<2>(kernel);
      case 3:
        return pickFor<3>(kernel);
      default:
        return pickFor<4>(kernel);
    }
  }

  // Grants the wanted kernel if the processor has it and otherwise takes the widest one it has:
  // avx2 asked for on a machine with only SSE2 gives sse2. Running an unsupported kernel would end
  // in an illegal instruction.
  static HitFinder::Kernel resolve(HitFinder::Kernel wanted) {
#ifdef DG_HITFINDER_X86
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool sse2 = __builtin_cpu_supports("sse2");
    if (wanted == HitFinder::Kernel::portable) return wanted;
    if (wanted == HitFinder::Kernel::avx2 && avx2) return wanted;
    if (wanted == HitFinder::Kernel::sse2 && sse2) return wanted;
    if (avx2) return HitFinder::Kernel::avx2;
    if (sse2) return HitFinder::Kernel::sse2;
#else
    (void)wanted;
#endif
    return HitFinder::Kernel::portable;
  }
};

HitFinder::HitFinder(std::string_view query, Kernel kernel) : length_(query.size()) {
  if (query.empty()) throw std::invalid_argument("HitFinder: empty query");
  std::vector<Place> digits;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    // A ? gets no place but still counts in length_, so a hit must have room for it: 9?9 has
    // places 0 and 2 and length 3.
    if (c == '?') continue;
    if (c < '0' || c > '9') throw std::invalid_argument("HitFinder: query holds a non-digit");
    digits.push_back({i, static_cast<unsigned char>(c)});
  }

  // Anchors spread over the digits: the first, the last and evenly between. On random digits
  // four anchors leave about one candidate per ten thousand offsets.
  const std::size_t m = digits.size();
  anchorCount_ = std::min(m, kMaxAnchors);
  std::vector<bool> isAnchor(m, false);
  for (std::size_t k = 0; k < anchorCount_; ++k) {
    // Indexes count digits, not query bytes. Ten digits give 0, 3, 6 and 9; eight give 0, 2, 4 and
    // 7. A single anchor is handled apart because the divisor would be 0.
    const std::size_t index = anchorCount_ == 1 ? 0 : k * (m - 1) / (anchorCount_ - 1);
    anchors_[k] = digits[index];
    isAnchor[index] = true;
  }
  // Each digit ends up either as an anchor or in rest_, so none is compared twice and none is left
  // out.
  for (std::size_t i = 0; i < m; ++i) {
    if (!isAnchor[i]) rest_.push_back(digits[i]);
  }

  kernel_ = HitFinderKernels::resolve(kernel);
  scan_ = HitFinderKernels::pick(kernel_, anchorCount_);
}

std::size_t HitFinder::next(const unsigned char* data, std::size_t size, std::size_t from) const {
  // The length is tested first because size - length_ is unsigned and would wrap. For size 10 and
  // length 3 the valid start offsets are 0 to 7, and a from of 8 gives npos.
  if (length_ > size || from > size - length_) return npos;
  return scan_(*this, data, from, size - length_);
}

std::string_view HitFinder::kernelName() const {
  switch (kernel_) {
    case Kernel::avx2:
      return "avx2";
    case Kernel::sse2:
      return "sse2";
    default:
      return "portable";
  }
}

}  // namespace dg
