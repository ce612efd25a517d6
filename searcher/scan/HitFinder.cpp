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
// how to walk a mask, how to check a candidate W bytes at a time). The last partial block is
// taken as a full block ending at the last start offset, with the offsets already done dropped,
// so no read passes the end of the window; windows shorter than one block are compared offset
// by offset.
namespace {
// Where the failed candidates have cost more than this many blocks per start offset (times the
// bit-parallel matcher's words, beyond a start-up allowance), the scan goes bit-parallel. A
// failed candidate costs its check's blocks and about kCandidateCost more (its lane, the
// branches).
constexpr std::size_t kCheckAllowance = 2048;
constexpr std::size_t kCandidateCost = 16;
// More failed candidates than one in kSwapDensity offsets (beyond kSwapAllowance): an anchor
// is swapped for the place where the last of them failed, at most kMaxSwaps times a scan.
constexpr std::size_t kSwapDensity = 64;
constexpr std::size_t kSwapAllowance = 64;
constexpr std::size_t kMaxSwaps = 2;
// Start offsets searched bit-parallel before the blocks are tried again: the first stretch,
// doubled each time the blocks give up again, up to the longest.
constexpr std::size_t kBitParallelStretch = std::size_t{1} << 16;
constexpr std::size_t kLongestStretch = std::size_t{1} << 22;
}  // namespace

struct HitFinderKernels {
  using Place = HitFinder::Place;
  using ScanFn = HitFinder::ScanFn;
  using Found = HitFinder::Found;
  static constexpr std::size_t npos = HitFinder::npos;

  // The whole query checked at `at`, byte by byte: short queries, and the reference of the
  // checks a block at a time.
  static bool confirmsBytes(const HitFinder& f, const unsigned char* at) {
    return disagreementBytes(f, at) == npos;
  }
  // A place at which the query and the bytes at `at` disagree, npos where they agree: the
  // digits the anchors left out first, where a candidate mostly fails.
  static std::size_t disagreementBytes(const HitFinder& f, const unsigned char* at) {
    for (const Place& p : f.byteOrder_) {
      if (at[p.offset] != p.byte) return p.offset;
    }
    return npos;
  }

  // A place at which the query and the bytes at `at` disagree, npos where they agree, checked
  // Lanes::width bytes at a time: the first in the first block that disagrees. The last block
  // ends at the query's end, overlapping the one before it.
  template <class Lanes>
  [[gnu::always_inline]] static inline std::size_t disagreement(const HitFinder& f,
                                                                const unsigned char* at) {
    constexpr std::size_t W = Lanes::width;
    const std::size_t m = f.length_;
    if (m < W) {
      if constexpr (W > WordLanes::width) {
        return disagreement<WordLanes>(f, at);
      } else {
        return disagreementBytes(f, at);
      }
    }
    const unsigned char* pattern = f.pattern_.data();
    const unsigned char* free = f.free_.data();
    std::size_t j = 0;
    for (; j + W <= m; j += W) {
      const std::size_t lane = Lanes::firstDisagreeing(at + j, pattern + j, free + j);
      if (lane < W) return j + lane;
    }
    if (j == m) return npos;
    const std::size_t lane = Lanes::firstDisagreeing(at + m - W, pattern + m - W, free + m - W);
    return lane < W ? m - W + lane : npos;
  }

  // The first start after `pos` that can still be a hit, where the query disagrees with the
  // data at its place j: the byte there, data[pos + j], must fall on a place of the query that
  // takes it, and no place between that one and j does.
  static std::size_t nextPossible(const HitFinder& f, const unsigned char* data, std::size_t pos,
                                  std::size_t j) {
    if (f.lastTaking_.empty()) return pos + 1;
    const std::size_t p = pos + j;
    const unsigned digit = static_cast<unsigned>(data[p]) - '0';
    const std::size_t kind = digit < 10 ? digit : 10;
    return p + 1 - f.lastTaking_[kind * f.length_ + j];
  }

  // The blocks one candidate's check costs at most.
  template <class Lanes>
  static std::size_t checkBlocks(const HitFinder& f) {
    return (f.length_ + Lanes::width - 1) / Lanes::width;
  }

  // Offset by offset: windows shorter than a block, and the reference the tests compare with.
  template <std::size_t K>
  static void scanPlain(const HitFinder& f, const unsigned char* data, std::size_t from,
                        std::size_t last, Found& found) {
    for (std::size_t i = from; i <= last; ++i) {
      bool anchors = true;
      for (std::size_t k = 0; k < K; ++k) {
        anchors = anchors && data[i + f.anchors_[k].offset] == f.anchors_[k].byte;
      }
      if (anchors && confirmsBytes(f, data + i) && found.add(i)) return;
    }
  }

  static void scanEverywhere(const HitFinder&, const unsigned char*, std::size_t from,
                             std::size_t last, Found& found) {
    for (std::size_t i = from; i <= last; ++i) {
      if (found.add(i)) return;
    }
  }

  // One anchor without vector lanes: the C library's memchr. One anchor is the query's only
  // digit, so every candidate is a hit.
  static void scanMemchr(const HitFinder& f, const unsigned char* data, std::size_t from,
                         std::size_t last, Found& found) {
    const Place a = f.anchors_[0];
    for (std::size_t i = from; i <= last;) {
      const void* at = std::memchr(data + i + a.offset, a.byte, last - i + 1);
      if (at == nullptr) return;
      const std::size_t pos =
          static_cast<std::size_t>(static_cast<const unsigned char*>(at) - data) - a.offset;
      if (found.add(pos)) return;
      i = pos + 1;
    }
  }

  // The candidates of a block mask, from `base` on and not below `skipTo`, that the whole query
  // confirms, added to `found` until it is full; returns how many candidates failed. A failed
  // candidate raises `skipTo` past the starts its bytes rule out and sets `failedPlace` to the
  // query's place that disagreed. Inlined as scanBlocks is, for the lanes' checks.
  template <class Lanes>
  [[gnu::always_inline]] static inline std::size_t takeMask(
      const HitFinder& f, const unsigned char* data, std::size_t base, typename Lanes::Mask mask,
      std::size_t& skipTo, std::size_t& failedPlace, Found& found) {
    std::size_t failed = 0;
    const bool anchorsAreQuery = f.digitCount_ == f.anchorCount_;
    if (skipTo > base) mask = Lanes::keepFrom(mask, skipTo - base);
    while (mask != 0) {
      const std::size_t pos = base + Lanes::lowestLane(mask);
      const std::size_t j = anchorsAreQuery ? npos : disagreement<Lanes>(f, data + pos);
      if (j == npos) {
        if (found.add(pos)) break;
        mask = Lanes::withoutLowest(mask);
      } else {
        ++failed;
        failedPlace = j;
        skipTo = std::max(skipTo, nextPossible(f, data, pos, j));
        mask = Lanes::keepFrom(mask, skipTo - base);
      }
    }
    return failed;
  }

  // The hits in [from, last] found bit-parallel, until `found` is full; the query's places
  // beyond the matcher's are checked a block at a time.
  template <class Lanes>
  static void bitParallel(const HitFinder& f, const unsigned char* data, std::size_t from,
                          std::size_t last, Found& found) {
    const bool beyond = f.length_ > ShiftAndMatcher::maxLength;
    f.shiftAnd_.find(data, from, last, [&](std::size_t s) {
      return (!beyond || disagreement<Lanes>(f, data + s) == npos) && found.add(s);
    });
  }

  // The first turn of two blocks from i on with a candidate, its masks in m0 and m1; past
  // last - (2W - 1) when there is none. Each instruction set's lanes wrap it in a function of
  // its own (firstPair), so that the needles stay in registers however much the candidates'
  // handling around it needs.
  template <class Lanes, std::size_t K>
  [[gnu::always_inline]] static inline std::size_t pairLoop(const typename Lanes::Needles& needles,
                                                            const unsigned char* const* at,
                                                            std::size_t i, std::size_t last,
                                                            typename Lanes::Mask& m0,
                                                            typename Lanes::Mask& m1) {
    constexpr std::size_t W = Lanes::width;
    for (; i + (2 * W - 1) <= last; i += 2 * W) {
      // In locals, so that the loop keeps them in registers.
      const typename Lanes::Mask first = Lanes::template match<K>(needles, at, i);
      const typename Lanes::Mask second = Lanes::template match<K>(needles, at, i + W);
      if ((first | second) != 0) {
        m0 = first;
        m1 = second;
        break;
      }
    }
    return i;
  }

  // The block loop, two blocks per turn to halve the branches. Always inlined into its
  // instruction set's entry point, so that the lanes' operations are compiled for that set.
  //
  // Failed candidates are counted from `stretch` on: when they are dense an anchor is swapped
  // for the place they failed on (a digit of the query the data seldom has there); when their
  // cost passes what the bit-parallel matcher would have spent, the offsets from i on go
  // bit-parallel for a stretch, then by blocks again. The work per offset is so bounded by a
  // constant whatever the data.
  template <class Lanes, std::size_t K>
  [[gnu::always_inline]] static inline void scanBlocks(const HitFinder& f,
                                                       const unsigned char* data, std::size_t from,
                                                       std::size_t last, Found& found) {
    constexpr std::size_t W = Lanes::width;
    // The carried state is worked on in a local copy, given back at every return.
    HitFinder::Carry& kept = found.carry;
    HitFinder::Carry c = kept;
    struct GiveBack {
      HitFinder::Carry& to;
      const HitFinder::Carry& from;
      ~GiveBack() { to = from; }
    } giveBack{kept, c};
    const std::uint64_t origin = found.origin;
    if (!c.anchorsSet) {
      c.anchors = f.anchors_;
      c.anchorsSet = true;
    }
    if (c.nextStretch == 0) c.nextStretch = kBitParallelStretch;
    typename Lanes::Needles needles{};
    const unsigned char* at[K];
    for (std::size_t k = 0; k < K; ++k) {
      Lanes::setNeedle(needles, k, c.anchors[k].byte);
      at[k] = data + c.anchors[k].offset;
    }
    const std::size_t costPerFailure = checkBlocks<Lanes>(f) + kCandidateCost;
    const std::size_t perOffset = f.shiftAnd_.costPerByte();
    auto countAfresh = [&c, origin](std::size_t offset) {
      c.stretchStart = origin + offset;
      c.failures = 0;
      c.checked = 0;
    };
    if (c.resumeAt != origin + from) countAfresh(from);
    std::size_t failedPlace = 0;
    std::size_t i = from;
    if (c.bitParallelEnd > origin + from) {
      // A bit-parallel stretch of the windows before goes on first.
      const std::size_t end =
          static_cast<std::size_t>(std::min<std::uint64_t>(last, c.bitParallelEnd - 1 - origin));
      bitParallel<Lanes>(f, data, from, end, found);
      if (found.full() || end == last) return;
      i = end + 1;
      countAfresh(i);
    }
    std::size_t skipTo = i;
    for (;; i += 2 * W) {
      typename Lanes::Mask m0;
      typename Lanes::Mask m1;
      i = Lanes::template firstPair<K>(needles, at, i, last, m0, m1);
      if (i + (2 * W - 1) > last) break;
      std::size_t failed = takeMask<Lanes>(f, data, i, m0, skipTo, failedPlace, found);
      if (found.full()) return;
      failed += takeMask<Lanes>(f, data, i + W, m1, skipTo, failedPlace, found);
      if (found.full()) return;
      // The starts ruled out are passed over: the next turn begins at skipTo.
      if (skipTo > i + 2 * W) i = skipTo - 2 * W;
      c.failures += failed;
      c.checked += costPerFailure * failed;
      if (failed == 0) continue;
      const std::uint64_t offsets = origin + i + 2 * W - c.stretchStart;
      if (c.swaps < kMaxSwaps && c.failures > offsets / kSwapDensity + kSwapAllowance) {
        // Candidates fail on a place the anchors leave out: it becomes one of them, in place
        // of the last anchor not swapped yet.
        const std::size_t k = K - 1 - c.swaps % K;
        c.anchors[k] = {failedPlace, f.pattern_[failedPlace]};
        Lanes::setNeedle(needles, k, c.anchors[k].byte);
        at[k] = data + failedPlace;
        ++c.swaps;
        countAfresh(i + 2 * W);
      } else if (c.checked > offsets * perOffset + kCheckAllowance) {
        // Dense candidates that fail anyway: the next stretch goes bit-parallel, on into the
        // windows after this one where it reaches beyond it.
        const std::size_t begin = i + 2 * W;
        c.bitParallelEnd = origin + begin + c.nextStretch;
        c.nextStretch = std::min(2 * c.nextStretch, kLongestStretch);
        const std::size_t end =
            static_cast<std::size_t>(std::min<std::uint64_t>(last, c.bitParallelEnd - 1 - origin));
        bitParallel<Lanes>(f, data, begin, end, found);
        if (found.full()) return;
        // Offsets up to `end` searched; the blocks go on from end + 1 with new counts.
        i = end + 1 - 2 * W;
        countAfresh(end + 1);
      }
    }
    for (; i + (W - 1) <= last; i += W) {
      const typename Lanes::Mask m = Lanes::template match<K>(needles, at, i);
      if (m != 0) {
        takeMask<Lanes>(f, data, i, m, skipTo, failedPlace, found);
        if (found.full()) return;
        if (skipTo > i + W) i = skipTo - W;
      }
    }
    if (i > last) return;
    if (last + 1 < W) return scanPlain<K>(f, data, i, last, found);
    const std::size_t j = last + 1 - W;
    takeMask<Lanes>(f, data, i, Lanes::dropLanes(Lanes::template match<K>(needles, at, j), i - j),
                    skipTo, failedPlace, found);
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
    template <std::size_t K>
    [[gnu::noinline]] static std::size_t firstPair(const Needles& n, const unsigned char* const* at,
                                                   std::size_t i, std::size_t last, Mask& m0,
                                                   Mask& m1) {
      return pairLoop<WordLanes, K>(n, at, i, last, m0, m1);
    }
    // The first of the 8 bytes at `at` that differs from the pattern's where `free` is not
    // 0xFF; 8 when none does.
    static std::size_t firstDisagreeing(const unsigned char* at, const unsigned char* pattern,
                                        const unsigned char* free) {
      const std::uint64_t x = (loadWord(at) ^ loadWord(pattern)) & ~loadWord(free);
      if (x == 0) return width;
      if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(x)) / 8;
      } else {
        return static_cast<std::size_t>(std::countl_zero(x)) / 8;
      }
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
    // The lanes from lane n on.
    static Mask keepFrom(Mask m, std::size_t n) {
      if (n >= width) return 0;
      if constexpr (std::endian::native == std::endian::little) {
        return m & (~Mask{0} << (8 * n));
      } else {
        return m & (~Mask{0} >> (8 * n));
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
    // The lanes from lane n on.
    static Mask keepFrom(Mask m, std::size_t n) {
      return n >= 8 * sizeof(Mask) ? 0 : m & (~Mask{0} << n);
    }
    static Mask dropLanes(Mask m, std::size_t n) { return m >> n; }
  };

  template <std::size_t K>
  static void scanPortable(const HitFinder& f, const unsigned char* data, std::size_t from,
                           std::size_t last, Found& found) {
    return scanBlocks<WordLanes, K>(f, data, from, last, found);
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
    template <std::size_t K>
    [[gnu::target("sse2"), gnu::noinline]] static std::size_t firstPair(
        const Needles& n, const unsigned char* const* at, std::size_t i, std::size_t last, Mask& m0,
        Mask& m1) {
      return pairLoop<Sse2Lanes, K>(n, at, i, last, m0, m1);
    }
    [[gnu::target("sse2")]] static std::size_t firstDisagreeing(const unsigned char* at,
                                                                const unsigned char* pattern,
                                                                const unsigned char* free) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(free));
      const auto agreeing =
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, p), x)));
      return static_cast<std::size_t>(std::countr_zero(~agreeing));  // 16 when all agree
    }
  };

  template <std::size_t K>
  [[gnu::target("sse2")]] static void scanSse2(const HitFinder& f, const unsigned char* data,
                                               std::size_t from, std::size_t last, Found& found) {
    return scanBlocks<Sse2Lanes, K>(f, data, from, last, found);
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
    template <std::size_t K>
    [[gnu::target("avx2"), gnu::noinline]] static std::size_t firstPair(
        const Needles& n, const unsigned char* const* at, std::size_t i, std::size_t last, Mask& m0,
        Mask& m1) {
      return pairLoop<Avx2Lanes, K>(n, at, i, last, m0, m1);
    }
    [[gnu::target("avx2")]] static std::size_t firstDisagreeing(const unsigned char* at,
                                                                const unsigned char* pattern,
                                                                const unsigned char* free) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern));
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(free));
      const auto agreeing = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, p), x)));
      return agreeing == ~std::uint32_t{0} ? width
                                           : static_cast<std::size_t>(std::countr_zero(~agreeing));
    }
  };

  template <std::size_t K>
  [[gnu::target("avx2")]] static void scanAvx2(const HitFinder& f, const unsigned char* data,
                                               std::size_t from, std::size_t last, Found& found) {
    return scanBlocks<Avx2Lanes, K>(f, data, from, last, found);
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

namespace {

// Shifts of the query against itself looked at, either way, when the anchors are chosen, and
// the digits tried as anchors: enough for any query typed, bounded for the longest.
constexpr std::size_t kMaxShift = 256;
constexpr std::size_t kMaxTried = 512;
// Queries up to this long pass over the starts a failed candidate rules out.
constexpr std::size_t kMaxSkipLength = 4096;

// Whether the query, shifted by `shift` places, still agrees with digit `d` at its place: a
// place outside the query or holding '?' agrees with anything.
bool agreesShifted(std::string_view query, std::size_t offset, char digit, std::ptrdiff_t shift) {
  const std::ptrdiff_t place = static_cast<std::ptrdiff_t>(offset) + shift;
  if (place < 0 || place >= static_cast<std::ptrdiff_t>(query.size())) return true;
  const char c = query[static_cast<std::size_t>(place)];
  return c == '?' || c == digit;
}

// Up to `count` of the query's digits (indices into `digits`) as anchors, one at a time: the one
// that leaves the fewest shifts of the query in agreement with all anchors so far, and among
// those the farthest from them (the first digit to begin with). Over data that repeats the
// query's pattern a candidate is such a shift, so a digit out of the pattern (the odd one in a
// near-periodic query) is taken first; on random digits any four anchors do as well, and the
// ties spread them over the query.
std::vector<std::size_t> chooseAnchors(std::string_view query,
                                       const std::vector<std::pair<std::size_t, char>>& digits,
                                       std::size_t count) {
  const std::size_t n = digits.size();
  const auto reach = static_cast<std::ptrdiff_t>(std::min(query.size() - 1, kMaxShift));
  std::vector<std::ptrdiff_t> shifts;  // those that agree with every anchor so far
  for (std::ptrdiff_t s = -reach; s <= reach; ++s) {
    if (s != 0) shifts.push_back(s);
  }
  std::vector<std::size_t> tried;
  for (std::size_t k = 0; k < std::min(n, kMaxTried); ++k) {
    tried.push_back(n <= kMaxTried ? k : k * (n - 1) / (kMaxTried - 1));
  }
  std::vector<std::size_t> chosen;
  while (chosen.size() < count) {
    std::size_t best = n;
    std::size_t bestAgreeing = 0;
    std::size_t bestDistance = 0;
    for (const std::size_t t : tried) {
      if (std::find(chosen.begin(), chosen.end(), t) != chosen.end()) continue;
      const auto [offset, digit] = digits[t];
      std::size_t agreeing = 0;
      for (const std::ptrdiff_t s : shifts) agreeing += agreesShifted(query, offset, digit, s);
      std::size_t distance = query.size();
      for (const std::size_t c : chosen) {
        const std::size_t other = digits[c].first;
        distance = std::min(distance, offset > other ? offset - other : other - offset);
      }
      if (best == n || agreeing < bestAgreeing ||
          (agreeing == bestAgreeing && distance > bestDistance)) {
        best = t;
        bestAgreeing = agreeing;
        bestDistance = distance;
      }
    }
    if (best == n) break;  // fewer digits tried than anchors wanted
    chosen.push_back(best);
    const auto [offset, digit] = digits[best];
    std::erase_if(shifts, [&, offset = offset, digit = digit](std::ptrdiff_t s) {
      return !agreesShifted(query, offset, digit, s);
    });
  }
  return chosen;
}

}  // namespace

HitFinder::HitFinder(std::string_view query, InstructionSet ceiling)
    : length_(query.size()),
      pattern_(query.size(), 0),
      free_(query.size(), 0xFF),
      shiftAnd_(query.empty() ? std::string_view("?") : query, ceiling) {
  if (query.empty()) throw std::invalid_argument("HitFinder: empty query");
  std::vector<std::pair<std::size_t, char>> digits;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    if (c == '?') continue;
    if (c < '0' || c > '9') throw std::invalid_argument("HitFinder: query holds a non-digit");
    digits.emplace_back(i, c);
    pattern_[i] = static_cast<unsigned char>(c);
    free_[i] = 0;
  }
  digitCount_ = digits.size();

  // lastTaking_[kind * length + j]: one more than the last place before j that takes a byte of
  // that kind (a digit, or any other byte, which only '?' takes); 0 when none does.
  if (length_ <= kMaxSkipLength) {
    lastTaking_.assign(11 * length_, 0);
    for (std::size_t kind = 0; kind < 11; ++kind) {
      std::uint32_t last = 0;
      for (std::size_t j = 0; j < length_; ++j) {
        lastTaking_[kind * length_ + j] = last;
        if (query[j] == '?' || (kind < 10 && query[j] == static_cast<char>('0' + kind))) {
          last = static_cast<std::uint32_t>(j + 1);
        }
      }
    }
  }

  // On random digits four anchors leave about one candidate per ten thousand offsets.
  const std::vector<std::size_t> chosen =
      chooseAnchors(query, digits, std::min(digits.size(), kMaxAnchors));
  anchorCount_ = chosen.size();
  for (std::size_t k = 0; k < anchorCount_; ++k) {
    anchors_[k] = {digits[chosen[k]].first, static_cast<unsigned char>(digits[chosen[k]].second)};
  }
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) {
      byteOrder_.push_back({digits[i].first, static_cast<unsigned char>(digits[i].second)});
    }
  }
  byteOrder_.insert(byteOrder_.end(), anchors_.begin(),
                    anchors_.begin() + static_cast<std::ptrdiff_t>(anchorCount_));

  const KernelVersion<ScanFn> version = HitFinderKernels::pick(ceiling, anchorCount_);
  kernel_ = version.set;
  scan_ = version.function;
}

std::size_t HitFinder::next(const unsigned char* data, std::size_t size, std::size_t from) const {
  std::size_t hit = npos;
  collect(data, size, from, &hit, 1);
  return hit;
}

std::size_t HitFinder::collect(const unsigned char* data, std::size_t size, std::size_t from,
                               std::size_t* offsets, std::size_t capacity) const {
  Carry fresh;
  return collect(data, size, from, offsets, capacity, fresh, 0);
}

std::size_t HitFinder::collect(const unsigned char* data, std::size_t size, std::size_t from,
                               std::size_t* offsets, std::size_t capacity, Carry& carry,
                               std::uint64_t origin) const {
  if (length_ > size || from > size - length_ || capacity == 0) return 0;
  Found found{offsets, capacity, carry, origin};
  scan_(*this, data, from, size - length_, found);
  // The next call goes on from here when it begins where this one ended.
  carry.resumeAt = origin + (found.full() ? offsets[found.count - 1] + 1 : size - length_ + 1);
  return found.count;
}

}  // namespace dg
