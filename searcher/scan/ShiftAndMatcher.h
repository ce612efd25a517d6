#ifndef DG_SEARCHER_SHIFTANDMATCHER_H_
#define DG_SEARCHER_SHIFTANDMATCHER_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "cpu/InstructionSet.h"

namespace dg {

// Bit-parallel matching of a query of digits and '?' (Shift-And): one bit per query place, a
// mask per byte value with the places that accept it ('?' accepts every byte). Each byte of the
// data costs the same whatever the data, so this is the scan's bound where the vector test's
// candidates are dense and fail late (periodic data). Up to maxLength places; a longer query is
// matched by its first maxLength places, and the caller checks the rest.
//
// Where every place takes one byte (the query's digits all the same), a run of that byte only
// shifts the state with ones: the run is found a word at a time and taken in one shift, so data
// that is mostly that byte costs a step per other byte, not per byte.
//
// Where the processor has the AVX-512 forms, the starts are matched eight stretches at a time,
// a stretch in each 64-bit lane of a vector per word of the state (lanes), so that a byte costs
// an eighth of the word steps; the hits of the eight stretches come out in order.
class ShiftAndMatcher {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t maxWords = 8;
  static constexpr std::size_t maxLength = 64 * maxWords;

  // query: non-empty, '0'..'9' and '?' only (not checked here). The lanes are used up to
  // `ceiling`.
  explicit ShiftAndMatcher(std::string_view query,
                           InstructionSet ceiling = InstructionSet::avx512vbmi2);

  // The places matched: the query's length, at most maxLength.
  std::size_t length() const { return length_; }
  // 64-bit words per byte of data.
  std::size_t words() const { return words_; }
  // What a byte of data costs, in words: one where every place takes a byte, whose runs cost
  // a step per run.
  std::size_t costPerByte() const {
    return takenEverywhere_ >= 0 || round_ != nullptr ? 1 : words_;
  }
  // The instruction set of the lanes, portable where the words are stepped one by one.
  InstructionSet kernel() const {
    return round_ != nullptr ? InstructionSet::avx512vbmi2 : InstructionSet::portable;
  }

  // The first start offset s in [from, last] at which the matched places agree with data and
  // accept(s) holds; npos when there is none. Reads data[from, last + length()) only.
  template <class Accept>
  std::size_t find(const unsigned char* data, std::size_t from, std::size_t last,
                   Accept&& accept) const {
    static_assert(maxWords == 8);
    if (takenEverywhere_ >= 0) {
      switch (words_) {
        case 1:
          return findRuns<1>(data, from, last, accept);
        case 2:
          return findRuns<2>(data, from, last, accept);
        case 3:
          return findRuns<3>(data, from, last, accept);
        case 4:
          return findRuns<4>(data, from, last, accept);
        case 5:
          return findRuns<5>(data, from, last, accept);
        case 6:
          return findRuns<6>(data, from, last, accept);
        case 7:
          return findRuns<7>(data, from, last, accept);
        default:
          return findRuns<8>(data, from, last, accept);
      }
    }
    if (round_ != nullptr) return findInLanes(data, from, last, accept);
    return findOneByOne(data, from, last, accept);
  }

 private:
  friend struct ShiftAndLanes;
  // Starts per lane in a round of the lanes, the fewest worth a round, and the hits a lane may
  // hold before its round is matched one byte at a time instead.
  static constexpr std::size_t kLaneStarts = 8192;
  static constexpr std::size_t kMinLaneStarts = 256;
  static constexpr std::size_t kLaneHits = 128;
  // A round: lane k (of 8) matches the starts first + k * lane to first + (k + 1) * lane - 1.
  // Their hits, rising, in hits[0, 8 * kLaneHits); npos when a lane has more than kLaneHits.
  // Reads data[first, first + 8 * lane + length() + 6).
  using RoundFn = std::size_t (*)(const ShiftAndMatcher&, const unsigned char* data,
                                  std::size_t first, std::size_t lane, std::size_t* hits);

  template <class Accept>
  std::size_t findInLanes(const unsigned char* data, std::size_t from, std::size_t last,
                          Accept& accept) const {
    std::array<std::size_t, 8 * kLaneHits> hits;
    std::size_t s = from;
    while (s <= last && last - s >= 8 * kMinLaneStarts + 8) {
      const std::size_t lane = std::min(kLaneStarts, (last - s + 1 - 8) / 8);
      const std::size_t n = round_(*this, data, s, lane, hits.data());
      if (n == npos) {
        // Dense hits: the round's starts one byte at a time, the hits offered as they come.
        const std::size_t hit = findOneByOne(data, s, s + 8 * lane - 1, accept);
        if (hit != npos) return hit;
      } else {
        for (std::size_t k = 0; k < n; ++k) {
          if (accept(hits[k])) return hits[k];
        }
      }
      s += 8 * lane;
    }
    return s <= last ? findOneByOne(data, s, last, accept) : npos;
  }

  // The words stepped one by one: the reference of the lanes.
  template <class Accept>
  std::size_t findOneByOne(const unsigned char* data, std::size_t from, std::size_t last,
                           Accept& accept) const {
    switch (words_) {
      case 1:
        return findOneWord(data, from, last, accept);
      case 2:
        return findWords<2>(data, from, last, accept);
      case 3:
        return findWords<3>(data, from, last, accept);
      case 4:
        return findWords<4>(data, from, last, accept);
      case 5:
        return findWords<5>(data, from, last, accept);
      case 6:
        return findWords<6>(data, from, last, accept);
      case 7:
        return findWords<7>(data, from, last, accept);
      default:
        return findWords<8>(data, from, last, accept);
    }
  }

  // Bit j of word 0 (j < 64): place j accepts the byte.
  template <class Accept>
  std::size_t findOneWord(const unsigned char* data, std::size_t from, std::size_t last,
                          Accept& accept) const {
    const std::uint64_t* masks = masks_.data();
    const std::uint64_t done = std::uint64_t{1} << (length_ - 1);
    const std::size_t end = last + length_;  // one past the last byte read
    std::uint64_t state = 0;                 // bit j: the places 0..j match, ending at byte e
    for (std::size_t e = from; e < end; ++e) {
      state = ((state << 1) | 1) & masks[data[e]];
      if ((state & done) != 0 && accept(e + 1 - length_)) return e + 1 - length_;
    }
    return npos;
  }

  // The same over `Words` words, bit j of the state in word j / 64.
  template <std::size_t Words, class Accept>
  std::size_t findWords(const unsigned char* data, std::size_t from, std::size_t last,
                        Accept& accept) const {
    const std::uint64_t done = std::uint64_t{1} << ((length_ - 1) % 64);
    const std::size_t end = last + length_;
    std::array<std::uint64_t, Words> state{};
    for (std::size_t e = from; e < end; ++e) {
      step(state, masks_.data() + data[e] * Words, std::make_index_sequence<Words>());
      if ((state[Words - 1] & done) != 0 && accept(e + 1 - length_)) return e + 1 - length_;
    }
    return npos;
  }

  // The same where every place takes the byte `takenEverywhere_`: a run of it moves the state
  // on in one shift, the hits ending inside the run read off the state before it.
  template <std::size_t Words, class Accept>
  std::size_t findRuns(const unsigned char* data, std::size_t from, std::size_t last,
                       Accept& accept) const {
    const std::size_t m = length_;
    const auto run = static_cast<unsigned char>(takenEverywhere_);
    const std::uint64_t* runMask = masks_.data() + run * Words;
    const std::size_t end = last + m;
    std::array<std::uint64_t, Words> state{};
    for (std::size_t e = from; e < end;) {
      if (data[e] != run) {
        step(state, masks_.data() + data[e] * Words, std::make_index_sequence<Words>());
        if (bit(state, m - 1) && accept(e + 1 - m)) return e + 1 - m;
        ++e;
        continue;
      }
      const std::size_t r = runLength(data, e, end, run);
      // After k bytes of the run (1 <= k <= r) the state is the one before it shifted up by k,
      // ones below: place m - 1 matches where k >= m or the state had bit m - 1 - k.
      const std::size_t below = std::min(r, m - 1);  // the k < m inside the run
      for (std::size_t k = 1; k <= below; ++k) {
        const std::size_t b = m - 1 - k;
        if ((state[b / 64] >> (b % 64) & 1) == 0) {
          // On to the next set bit below b: the next k that can end a match.
          const std::size_t next = highestSetAtOrBelow(state, b);
          if (next == npos || m - 1 - next > below) break;
          k = m - 1 - next;
        }
        if (accept(e + k - m)) return e + k - m;
      }
      for (std::size_t k = m; k <= r; ++k) {
        if (accept(e + k - m)) return e + k - m;
      }
      shiftIn(state, r);
      for (std::size_t w = 0; w < Words; ++w) state[w] &= runMask[w];
      e += r;
    }
    return npos;
  }

  // The bytes equal to `run` from data[e] on, up to `end`: sixteen at a time, then eight.
  static std::size_t runLength(const unsigned char* data, std::size_t e, std::size_t end,
                               unsigned char run) {
    const std::uint64_t all = 0x0101010101010101ULL * run;
    std::size_t i = e;
    if constexpr (std::endian::native == std::endian::little) {
      for (; i + 16 <= end; i += 16) {
        std::uint64_t w[2];
        std::memcpy(w, data + i, sizeof w);
        if (((w[0] ^ all) | (w[1] ^ all)) != 0) break;  // the first of the two words below
      }
      for (; i + 8 <= end; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, sizeof w);
        if (const std::uint64_t x = w ^ all; x != 0) {
          return i - e + static_cast<std::size_t>(std::countr_zero(x)) / 8;
        }
      }
    }
    while (i < end && data[i] == run) ++i;
    return i - e;
  }

  template <std::size_t Words>
  static bool bit(const std::array<std::uint64_t, Words>& state, std::size_t b) {
    return (state[b / 64] >> (b % 64) & 1) != 0;
  }

  // The highest set bit of the state at or below b; npos when none is.
  template <std::size_t Words>
  static std::size_t highestSetAtOrBelow(const std::array<std::uint64_t, Words>& state,
                                         std::size_t b) {
    std::size_t w = b / 64;
    std::uint64_t word = state[w] & (~std::uint64_t{0} >> (63 - b % 64));
    for (;;) {
      if (word != 0) return 64 * w + 63 - static_cast<std::size_t>(std::countl_zero(word));
      if (w == 0) return npos;
      word = state[--w];
    }
  }

  // The state shifted up by k bits, ones shifted in: k bytes that every place takes.
  template <std::size_t Words>
  static void shiftIn(std::array<std::uint64_t, Words>& state, std::size_t k) {
    const std::array<std::uint64_t, Words> before = state;
    const std::size_t q = k / 64;
    const std::size_t b = k % 64;
    for (std::size_t w = 0; w < Words; ++w) {
      std::uint64_t v = 0;
      if (w >= q) {
        v = before[w - q] << b;
        if (b != 0 && w > q) v |= before[w - q - 1] >> (64 - b);
      }
      if (w < q) {
        v = ~std::uint64_t{0};
      } else if (w == q && b != 0) {
        v |= (std::uint64_t{1} << b) - 1;
      }
      state[w] = v;
    }
  }

  // One byte on: every word shifted up by one, the top bit of the word below (1 into word 0,
  // a match that may start here) shifted in, and masked. Written out word by word, so that the
  // state stays in registers.
  template <std::size_t Words, std::size_t... W>
  static void step(std::array<std::uint64_t, Words>& state, const std::uint64_t* mask,
                   std::index_sequence<W...>) {
    const std::array<std::uint64_t, Words> before = state;
    ((state[W] = ((before[W] << 1) | (W == 0 ? 1 : before[W == 0 ? 0 : W - 1] >> 63)) & mask[W]),
     ...);
  }

  std::size_t length_;
  std::size_t words_;
  std::vector<std::uint64_t> masks_;  // 256 byte values x words_
  int takenEverywhere_ = -1;          // the byte every place takes; -1: none does
  // For the lanes: word w's masks of the digits 0 to 9, then of any other byte (six times), at
  // laneMasks_[16 * w + kind]; and the round, where the processor has them.
  std::vector<std::uint64_t> laneMasks_;
  RoundFn round_ = nullptr;
};

}  // namespace dg

#endif  // DG_SEARCHER_SHIFTANDMATCHER_H_
