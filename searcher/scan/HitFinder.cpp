#include "searcher/scan/HitFinder.h"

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

// The scan kernels. Each one walks blocks of W start offsets, one lane per offset: a block's
// candidate mask has a lane set where all anchors match. The loop over the blocks is written once
// (scanBlocks); each instruction set gives its lanes (a block's width, how to load and compare,
// how to walk a mask). The last partial block is taken as a full block ending at the last start
// offset, with the offsets already done dropped, so no read passes the end of the window; windows
// shorter than one block are compared offset by offset.
struct HitFinderKernels {
  using Place = HitFinder::Place;
  using ScanFn = HitFinder::ScanFn;
  static constexpr std::size_t npos = HitFinder::npos;

  static bool restMatches(const HitFinder& f, const unsigned char* at) {
    for (const Place& p : f.rest_) {
      if (at[p.offset] != p.byte) return false;
    }
    return true;
  }

  // Offset by offset: windows shorter than a block, and the reference the tests compare with.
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

  static std::size_t scanEverywhere(const HitFinder&, const unsigned char*, std::size_t from,
                                    std::size_t) {
    return from;
  }

  // One anchor without vector lanes: the C library's memchr.
  static std::size_t scanMemchr(const HitFinder& f, const unsigned char* data, std::size_t from,
                                std::size_t last) {
    const Place a = f.anchors_[0];
    for (std::size_t i = from; i <= last;) {
      const void* found = std::memchr(data + i + a.offset, a.byte, last - i + 1);
      if (found == nullptr) return npos;
      const std::size_t pos =
          static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data) - a.offset;
      if (restMatches(f, data + pos)) return pos;
      i = pos + 1;
    }
    return npos;
  }

  // The first candidate of a block mask, from `base` on, that the other digits confirm.
  template <class Lanes>
  static std::size_t firstInMask(const HitFinder& f, const unsigned char* data, std::size_t base,
                                 typename Lanes::Mask mask) {
    while (mask != 0) {
      const std::size_t pos = base + Lanes::lowestLane(mask);
      if (restMatches(f, data + pos)) return pos;
      mask = Lanes::withoutLowest(mask);
    }
    return npos;
  }

  // The block loop, two blocks per turn to halve the branches. Always inlined into its
  // instruction set's entry point, so that the lanes' operations are compiled for that set.
  template <class Lanes, std::size_t K>
  [[gnu::always_inline]] static inline std::size_t scanBlocks(const HitFinder& f,
                                                              const unsigned char* data,
                                                              std::size_t from, std::size_t last) {
    constexpr std::size_t W = Lanes::width;
    typename Lanes::Needles needles{};
    const unsigned char* at[K];
    for (std::size_t k = 0; k < K; ++k) {
      Lanes::setNeedle(needles, k, f.anchors_[k].byte);
      at[k] = data + f.anchors_[k].offset;
    }
    std::size_t i = from;
    for (; i + (2 * W - 1) <= last; i += 2 * W) {
      const typename Lanes::Mask m0 = Lanes::template match<K>(needles, at, i);
      const typename Lanes::Mask m1 = Lanes::template match<K>(needles, at, i + W);
      if ((m0 | m1) != 0) {
        std::size_t hit = firstInMask<Lanes>(f, data, i, m0);
        if (hit == npos) hit = firstInMask<Lanes>(f, data, i + W, m1);
        if (hit != npos) return hit;
      }
    }
    for (; i + (W - 1) <= last; i += W) {
      const typename Lanes::Mask m = Lanes::template match<K>(needles, at, i);
      if (m != 0) {
        const std::size_t hit = firstInMask<Lanes>(f, data, i, m);
        if (hit != npos) return hit;
      }
    }
    if (i > last) return npos;
    if (last + 1 < W) return scanPlain<K>(f, data, i, last);
    const std::size_t j = last + 1 - W;
    return firstInMask<Lanes>(f, data, i,
                              Lanes::dropLanes(Lanes::template match<K>(needles, at, j), i - j));
  }

  // --- portable: eight offsets per 64-bit word, a lane per byte ---
  struct WordLanes {
    static constexpr std::size_t width = 8;
    using Mask = std::uint64_t;  // the high bit of each byte lane
    struct Needles {
      std::uint64_t word[HitFinder::kMaxAnchors];
    };
    static constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    static constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

    static void setNeedle(Needles& n, std::size_t k, unsigned char byte) {
      n.word[k] = 0x0101010101010101ULL * byte;
    }
    static std::uint64_t loadWord(const unsigned char* p) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      return w;
    }
    // High bit of each byte set exactly where the byte of `word` equals the needle's.
    static std::uint64_t equalBytes(std::uint64_t word, std::uint64_t needle) {
      const std::uint64_t x = word ^ needle;
      return ~(((x & kLow7) + kLow7) | x) & kHigh;
    }
    template <std::size_t K>
    static Mask match(const Needles& n, const unsigned char* const* at, std::size_t i) {
      Mask m = ~Mask{0};
      for (std::size_t k = 0; k < K; ++k) m &= equalBytes(loadWord(at[k] + i), n.word[k]);
      return m;
    }
    static std::size_t lowestLane(Mask m) {
      if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(m)) / 8;
      } else {
        return static_cast<std::size_t>(std::countl_zero(m)) / 8;
      }
    }
    static Mask withoutLowest(Mask m) {
      if constexpr (std::endian::native == std::endian::little) {
        return m & (m - 1);
      } else {
        return m & ~(std::uint64_t{1} << (63 - std::countl_zero(m)));
      }
    }
    // Drops the first `n` lanes (n < 8) so that lane 0 stands for offset base + n.
    static Mask dropLanes(Mask m, std::size_t n) {
      if constexpr (std::endian::native == std::endian::little) {
        return m >> (8 * n);
      } else {
        return m << (8 * n);
      }
    }
  };

  // Vector lanes: one bit of the mask per offset, lowest first.
  struct BitLanes {
    using Mask = std::uint32_t;
    static std::size_t lowestLane(Mask m) { return static_cast<std::size_t>(std::countr_zero(m)); }
    static Mask withoutLowest(Mask m) { return m & (m - 1); }
    static Mask dropLanes(Mask m, std::size_t n) { return m >> n; }
  };

  template <std::size_t K>
  static std::size_t scanPortable(const HitFinder& f, const unsigned char* data, std::size_t from,
                                  std::size_t last) {
    return scanBlocks<WordLanes, K>(f, data, from, last);
  }

#ifdef DG_HITFINDER_X86
  // --- SSE2: 16 offsets per block ---
  struct Sse2Lanes : BitLanes {
    static constexpr std::size_t width = 16;
    struct Needles {
      __m128i byte[HitFinder::kMaxAnchors];
    };
    [[gnu::target("sse2")]] static void setNeedle(Needles& n, std::size_t k, unsigned char byte) {
      n.byte[k] = _mm_set1_epi8(static_cast<char>(byte));
    }
    template <std::size_t K>
    [[gnu::target("sse2")]] static Mask match(const Needles& n, const unsigned char* const* at,
                                              std::size_t i) {
      __m128i m = _mm_set1_epi8(-1);
      for (std::size_t k = 0; k < K; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[k] + i));
        m = _mm_and_si128(m, _mm_cmpeq_epi8(v, n.byte[k]));
      }
      return static_cast<Mask>(_mm_movemask_epi8(m));
    }
  };

  template <std::size_t K>
  [[gnu::target("sse2")]] static std::size_t scanSse2(const HitFinder& f, const unsigned char* data,
                                                      std::size_t from, std::size_t last) {
    return scanBlocks<Sse2Lanes, K>(f, data, from, last);
  }

  // --- AVX2: 32 offsets per block ---
  struct Avx2Lanes : BitLanes {
    static constexpr std::size_t width = 32;
    struct Needles {
      __m256i byte[HitFinder::kMaxAnchors];
    };
    [[gnu::target("avx2")]] static void setNeedle(Needles& n, std::size_t k, unsigned char byte) {
      n.byte[k] = _mm256_set1_epi8(static_cast<char>(byte));
    }
    template <std::size_t K>
    [[gnu::target("avx2")]] static Mask match(const Needles& n, const unsigned char* const* at,
                                              std::size_t i) {
      __m256i m = _mm256_set1_epi8(-1);
      for (std::size_t k = 0; k < K; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at[k] + i));
        m = _mm256_and_si256(m, _mm256_cmpeq_epi8(v, n.byte[k]));
      }
      return static_cast<Mask>(_mm256_movemask_epi8(m));
    }
  };

  template <std::size_t K>
  [[gnu::target("avx2")]] static std::size_t scanAvx2(const HitFinder& f, const unsigned char* data,
                                                      std::size_t from, std::size_t last) {
    return scanBlocks<Avx2Lanes, K>(f, data, from, last);
  }
#endif

  // The versions of the scan for K anchors, best first.
  template <std::size_t K>
  static KernelVersion<ScanFn> pickFor(InstructionSet ceiling) {
    static constexpr KernelVersion<ScanFn> versions[] = {
#ifdef DG_HITFINDER_X86
        {InstructionSet::avx2, &scanAvx2<K>},
        {InstructionSet::sse2, &scanSse2<K>},
#endif
        {InstructionSet::portable, K == 1 ? &scanMemchr : &scanPortable<K>},
    };
    return pickKernel(versions, ceiling);
  }

  static KernelVersion<ScanFn> pick(InstructionSet ceiling, std::size_t anchors) {
    static_assert(HitFinder::kMaxAnchors == 4);
    switch (anchors) {
      case 0:
        return {InstructionSet::portable, &scanEverywhere};
      case 1:
        return pickFor<1>(ceiling);
      case 2:
        return pickFor<2>(ceiling);
      case 3:
        return pickFor<3>(ceiling);
      default:
        return pickFor<4>(ceiling);
    }
  }
};

HitFinder::HitFinder(std::string_view query, InstructionSet ceiling) : length_(query.size()) {
  if (query.empty()) throw std::invalid_argument("HitFinder: empty query");
  std::vector<Place> digits;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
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
    const std::size_t index = anchorCount_ == 1 ? 0 : k * (m - 1) / (anchorCount_ - 1);
    anchors_[k] = digits[index];
    isAnchor[index] = true;
  }
  for (std::size_t i = 0; i < m; ++i) {
    if (!isAnchor[i]) rest_.push_back(digits[i]);
  }

  const KernelVersion<ScanFn> version = HitFinderKernels::pick(ceiling, anchorCount_);
  kernel_ = version.set;
  scan_ = version.function;
}

std::size_t HitFinder::next(const unsigned char* data, std::size_t size, std::size_t from) const {
  if (length_ > size || from > size - length_) return npos;
  return scan_(*this, data, from, size - length_);
}

}  // namespace dg
