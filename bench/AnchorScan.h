// The floors' own query test, written apart from the searcher so that a floor measures the
// unavoidable work and not Dgfinder's code: a few anchor digits of the query (the first, the
// last and up to two between) are compared with 32 start offsets at once (AVX2; byte by byte
// where the processor has none), and each candidate is checked against the other digits.
#ifndef DG_BENCH_ANCHORSCAN_H_
#define DG_BENCH_ANCHORSCAN_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define DG_BENCH_AVX2 1
#endif

namespace dg::bench {

class AnchorScan {
 public:
  // Empty when the query is empty or holds anything but '0'..'9' and '?'.
  static std::optional<AnchorScan> make(std::string_view query) {
    if (query.empty()) return std::nullopt;
    AnchorScan scan;
    scan.length_ = query.size();
    std::vector<Place> digits;
    for (std::size_t i = 0; i < query.size(); ++i) {
      if (query[i] == '?') continue;
      if (query[i] < '0' || query[i] > '9') return std::nullopt;
      digits.push_back({i, static_cast<unsigned char>(query[i])});
    }
    const std::size_t m = digits.size();
    scan.anchorCount_ = std::min<std::size_t>(m, kMaxAnchors);
    std::vector<bool> isAnchor(m, false);
    for (std::size_t k = 0; k < scan.anchorCount_; ++k) {
      const std::size_t index = scan.anchorCount_ == 1 ? 0 : k * (m - 1) / (scan.anchorCount_ - 1);
      scan.anchors_[k] = digits[index];
      isAnchor[index] = true;
    }
    for (std::size_t i = 0; i < m; ++i) {
      if (!isAnchor[i]) scan.rest_.push_back(digits[i]);
    }
#ifdef DG_BENCH_AVX2
    scan.avx2_ = __builtin_cpu_supports("avx2");
#endif
    return scan;
  }

  std::size_t length() const {
    return length_;
  }
  bool avx2() const {
    return avx2_;
  }

  // Calls onHit(i) for every start offset i in [0, starts) where the query matches data, in
  // order. data must hold starts + length() - 1 bytes.
  template <class OnHit>
  void forEachHit(const unsigned char* data, std::size_t starts, OnHit&& onHit) const {
    if (starts == 0) return;
    if (anchorCount_ == 0) {
      for (std::size_t i = 0; i < starts; ++i) onHit(i);
      return;
    }
    std::size_t i = 0;
#ifdef DG_BENCH_AVX2
    if (avx2_) i = vectorPart(data, starts, onHit);
#endif
    for (; i < starts; ++i) {
      if (anchorsMatch(data + i) && restMatches(data + i)) onHit(i);
    }
  }

 private:
  struct Place {
    std::size_t offset;
    unsigned char byte;
  };
  static constexpr std::size_t kMaxAnchors = 4;

  bool anchorsMatch(const unsigned char* at) const {
    for (std::size_t k = 0; k < anchorCount_; ++k) {
      if (at[anchors_[k].offset] != anchors_[k].byte) return false;
    }
    return true;
  }
  bool restMatches(const unsigned char* at) const {
    for (const Place& p : rest_) {
      if (at[p.offset] != p.byte) return false;
    }
    return true;
  }

#ifdef DG_BENCH_AVX2
  // The whole blocks of 32 start offsets; returns the first offset left for the byte loop.
  template <class OnHit>
  [[gnu::target("avx2")]] std::size_t vectorPart(const unsigned char* data, std::size_t starts,
                                                 OnHit& onHit) const {
    switch (anchorCount_) {
      case 1:
        return vectorBlocks<1>(data, starts, onHit);
      case 2:
        return vectorBlocks<2>(data, starts, onHit);
      case 3:
        return vectorBlocks<3>(data, starts, onHit);
      default:
        return vectorBlocks<4>(data, starts, onHit);
    }
  }

  // The candidate mask of the 32 start offsets from i: a bit set where all K anchors match.
  template <std::size_t K>
  [[gnu::target("avx2"), gnu::always_inline]] static inline std::uint32_t block(
      const __m256i* needle, const unsigned char* const* at, std::size_t i) {
    __m256i m = _mm256_set1_epi8(-1);
    for (std::size_t k = 0; k < K; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at[k] + i));
      m = _mm256_and_si256(m, _mm256_cmpeq_epi8(v, needle[k]));
    }
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
  }

  template <class OnHit>
  void candidates(const unsigned char* data, std::size_t i, std::uint32_t mask,
                  OnHit& onHit) const {
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t pos = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (restMatches(data + pos)) onHit(pos);
    }
  }

  template <std::size_t K, class OnHit>
  [[gnu::target("avx2")]] std::size_t vectorBlocks(const unsigned char* data, std::size_t starts,
                                                   OnHit& onHit) const {
    constexpr std::size_t W = 32;
    __m256i needle[K];
    const unsigned char* at[K];
    for (std::size_t k = 0; k < K; ++k) {
      needle[k] = _mm256_set1_epi8(static_cast<char>(anchors_[k].byte));
      at[k] = data + anchors_[k].offset;
    }
    // Two blocks per turn, one branch for both: candidates are rare on a sparse query.
    std::size_t i = 0;
    for (; i + 2 * W <= starts; i += 2 * W) {
      const std::uint32_t m0 = block<K>(needle, at, i);
      const std::uint32_t m1 = block<K>(needle, at, i + W);
      if ((m0 | m1) != 0) {
        candidates(data, i, m0, onHit);
        candidates(data, i + W, m1, onHit);
      }
    }
    for (; i + W <= starts; i += W) candidates(data, i, block<K>(needle, at, i), onHit);
    return i;
  }
#endif

  std::size_t length_ = 0;
  std::size_t anchorCount_ = 0;
  std::array<Place, kMaxAnchors> anchors_{};
  std::vector<Place> rest_;
  bool avx2_ = false;
};

}  // namespace dg::bench

#endif  // DG_BENCH_ANCHORSCAN_H_
