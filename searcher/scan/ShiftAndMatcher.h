#ifndef DG_SEARCHER_SHIFTANDMATCHER_H_
#define DG_SEARCHER_SHIFTANDMATCHER_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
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
// Data that repeats a short period (up to 8 bytes) likewise: the state after a run of it
// follows from the state before, the run's length and the phase it ends on, and the hits that
// end inside it from the phase of their start, so that such data costs a step per byte between
// the runs and a few per run, whatever the query's length.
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
    if (takenEverywhere_ >= 0) {
      return withWords(
          words_, [&](auto w) { return findRuns<decltype(w)::value>(data, from, last, accept); });
    }
    return findByPeriods(data, from, last, accept);
  }

 private:
  friend struct ShiftAndLanes;
  // f(w) with the word count as a constant w (1 to maxWords): each count has its own loop, its
  // words unrolled.
  template <class F>
  static decltype(auto) withWords(std::size_t words, F&& f) {
    static_assert(maxWords == 8);
    switch (words) {
      case 1:
        return f(std::integral_constant<std::size_t, 1>{});
      case 2:
        return f(std::integral_constant<std::size_t, 2>{});
      case 3:
        return f(std::integral_constant<std::size_t, 3>{});
      case 4:
        return f(std::integral_constant<std::size_t, 4>{});
      case 5:
        return f(std::integral_constant<std::size_t, 5>{});
      case 6:
        return f(std::integral_constant<std::size_t, 6>{});
      case 7:
        return f(std::integral_constant<std::size_t, 7>{});
      default:
        return f(std::integral_constant<std::size_t, 8>{});
    }
  }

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

  // Data that repeats itself with a period of up to kMaxPeriod bytes: a run of it, from
  // kMinPeriodRun bytes on, moves the state on at once (takePeriodRun), the bytes between the
  // runs one at a time; kGiveUpPeriod bytes without a run hand the rest back. Elsewhere
  // stretches of kPeriodCheck starts go by the lanes, or word by word.
  static constexpr std::size_t kMaxPeriod = 8;
  static constexpr std::size_t kMinPeriodRun = 32;
  static constexpr std::size_t kGiveUpPeriod = 1024;
  static constexpr std::size_t kPeriodCheck = std::size_t{1} << 16;
  // Where the lanes run, the runs must average kLaneRunBytes / words + kMinPeriodRun bytes over
  // the first kRunsJudged and after (a run costs about what the lanes take for that many bytes).
  static constexpr std::size_t kLaneRunBytes = 192;
  static constexpr std::size_t kRunsJudged = 64;

  template <class Accept>
  std::size_t findByPeriods(const unsigned char* data, std::size_t from, std::size_t last,
                            Accept& accept) const {
    const std::size_t end = last + length_;
    for (std::size_t s = from; s <= last;) {
      if (periodNear(data, s, end)) {
        std::size_t next = 0;
        const std::size_t hit = findPeriodic(data, s, last, accept, next);
        if (hit != npos || next > last) return hit;
        s = next;
      }
      const std::size_t stop = std::min(last, s + kPeriodCheck - 1);
      const std::size_t hit = round_ != nullptr ? findInLanes(data, s, stop, accept)
                                                : findOneByOne(data, s, stop, accept);
      if (hit != npos) return hit;
      s = stop + 1;
    }
    return npos;
  }

  template <class Accept>
  std::size_t findPeriodic(const unsigned char* data, std::size_t from, std::size_t last,
                           Accept& accept, std::size_t& next) const {
    return withWords(words_, [&](auto w) {
      return findPeriodicWords<decltype(w)::value>(data, from, last, accept, next);
    });
  }

  // The bytes from data[e] on, up to `end`, each equal to the byte p before it.
  static std::size_t periodRun(const unsigned char* data, std::size_t e, std::size_t end,
                               std::size_t p) {
    std::size_t i = e;
    if constexpr (std::endian::native == std::endian::little) {
      for (; i + 8 <= end; i += 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, data + i, sizeof a);
        std::memcpy(&b, data + i - p, sizeof b);
        if (const std::uint64_t x = a ^ b; x != 0) {
          return i - e + static_cast<std::size_t>(std::countr_zero(x)) / 8;
        }
      }
    }
    while (i < end && data[i] == data[i - p]) ++i;
    return i - e;
  }

  // The shortest period whose run from `at` (at least p bytes after `from`, which is not read
  // before) is at least kMinPeriodRun long; 0 when none is.
  static std::size_t periodAt(const unsigned char* data, std::size_t from, std::size_t at,
                              std::size_t end) {
    for (std::size_t p = 1; p <= kMaxPeriod; ++p) {
      const std::size_t e = std::max(at, from + p);
      if (e + kMinPeriodRun > end) return 0;
      if (periodRun(data, e, e + kMinPeriodRun, p) == kMinPeriodRun) return p;
    }
    return 0;
  }

  // Whether a run of a short period begins within the first few hundred bytes from `from`
  // (looked for at four places, so that the bytes between two runs do not hide them).
  static bool periodNear(const unsigned char* data, std::size_t from, std::size_t end) {
    for (std::size_t k = 0; k < 4; ++k) {
      if (periodAt(data, from, from + k * 2 * kMinPeriodRun, end) != 0) return true;
    }
    return false;
  }

  // What a run of period p takes from the query, by the phase of a start (its offset modulo p):
  // the last place that refuses the byte the run has there, -1 for none (every start of that
  // phase inside the run is a hit). For one pattern at a time.
  struct PeriodPhases {
    std::size_t period = 0;
    std::array<unsigned char, kMaxPeriod> pattern{};  // the run's byte at offsets of each phase
    std::array<std::ptrdiff_t, kMaxPeriod> lastRefusing{};
    std::ptrdiff_t fewestRefusing = 0;  // the least of lastRefusing
    bool anyFull = false;
    // The bits the last run taken refused (a run's depend on its length, up to the state's
    // width, and the phase it ends on); killLength 0: none yet.
    std::size_t killLength = 0;
    std::size_t killPhase = 0;
    std::array<std::uint64_t, maxWords> kill{};
  };

  // phases for the run of period p at data[a] on.
  void preparePhases(PeriodPhases& phases, const unsigned char* data, std::size_t a,
                     std::size_t p) const {
    std::array<unsigned char, kMaxPeriod> pattern{};
    for (std::size_t k = 0; k < p; ++k) pattern[(a + k) % p] = data[a + k];
    if (phases.period == p && phases.pattern == pattern) return;
    phases.period = p;
    phases.pattern = pattern;
    phases.killLength = 0;
    phases.anyFull = false;
    phases.fewestRefusing = static_cast<std::ptrdiff_t>(length_);
    for (std::size_t phase = 0; phase < p; ++phase) {
      // Place j of a start of this phase falls on the run's byte of phase (phase + j) mod p.
      std::ptrdiff_t last = -1;
      for (std::size_t j = length_; j-- > 0;) {
        const unsigned char byte = pattern[(phase + j) % p];
        if ((masks_[byte * words_ + j / 64] >> (j % 64) & 1) == 0) {
          last = static_cast<std::ptrdiff_t>(j);
          break;
        }
      }
      phases.lastRefusing[phase] = last;
      phases.fewestRefusing = std::min(phases.fewestRefusing, last);
      phases.anyFull = phases.anyFull || last < 0;
    }
  }

  template <std::size_t Words, class Accept>
  std::size_t findPeriodicWords(const unsigned char* data, std::size_t from, std::size_t last,
                                Accept& accept, std::size_t& next) const {
    const std::size_t m = length_;
    const std::size_t end = last + m;
    std::array<std::uint64_t, Words> state{};
    PeriodPhases phases;
    std::size_t p = 0;
    std::size_t sinceRun = 0;
    std::size_t runs = 0;
    std::size_t inRuns = 0;
    for (std::size_t e = from; e < end;) {
      if (p != 0 && e >= from + p) {
        const std::size_t r = periodRun(data, e, end, p);
        if (r >= kMinPeriodRun) {
          const std::size_t hit = takePeriodRun(state, phases, data, e, r, p, accept);
          if (hit != npos) return hit;
          e += r;
          sinceRun = 0;
          // Runs too short for their cost, where the lanes are cheaper per byte: the rest
          // goes by the lanes.
          runs += 1;
          inRuns += r;
          if (round_ != nullptr && runs >= kRunsJudged &&
              inRuns < runs * (kLaneRunBytes / words_ + kMinPeriodRun)) {
            next = e + 1 >= from + m ? e + 1 - m : from;
            return npos;
          }
          continue;
        }
      }
      // Another period looked for at the start, and every 16 bytes while none of p comes.
      if (p == 0 || (sinceRun != 0 && sinceRun % 16 == 0)) {
        const std::size_t q = periodAt(data, from, e, end);
        if (q != 0 && q != p && e >= from + q) {
          p = q;
          continue;
        }
      }
      if (sinceRun >= kGiveUpPeriod) {
        // Every hit that ends before byte e is handed on; the rest begin at e + 1 - m or later.
        next = e + 1 >= from + m ? e + 1 - m : from;
        return npos;
      }
      step(state, masks_.data() + data[e] * Words, std::make_index_sequence<Words>());
      if (bit(state, m - 1) && accept(e + 1 - m)) return e + 1 - m;
      ++e;
      ++sinceRun;
    }
    next = last + 1;
    return npos;
  }

  // The run data[a, a + r) of period p taken at once, the state the one before byte a: the
  // hits that end inside it offered in order, then the state moved on to the one after its
  // last byte. After k bytes of the run, state bit j stands for the start k - 1 - j bytes into
  // it (before it where j >= k); a byte refused at place j - d, d bytes before the end (d < r),
  // clears bit j, and the byte d before the end is the run's byte of phase (a + r - 1 - d) mod p.
  template <std::size_t Words, class Accept>
  std::size_t takePeriodRun(std::array<std::uint64_t, Words>& state, PeriodPhases& phases,
                            const unsigned char* data, std::size_t a, std::size_t r, std::size_t p,
                            Accept& accept) const {
    using State = std::array<std::uint64_t, Words>;
    const std::size_t m = length_;
    preparePhases(phases, data, a, p);
    // Starts before the run, state bit j, i = a - 1 - j, whose last places all fall in it: j
    // from high to low, the starts rising.
    const std::size_t lowest = std::max<std::size_t>(
        r + 1 >= m ? 0 : m - 1 - r,
        static_cast<std::size_t>(std::max<std::ptrdiff_t>(phases.fewestRefusing, 0)));
    for (std::size_t above = m - 1; above > lowest;) {
      const std::size_t j = highestSetAtOrBelow(state, above - 1);
      if (j == npos || j < lowest) break;
      const std::size_t i = a - 1 - j;
      if (phases.lastRefusing[i % p] < static_cast<std::ptrdiff_t>(j + 1) && accept(i)) return i;
      above = j;
    }
    // Starts inside the run whose windows end inside it: hits where their phase takes it all.
    if (phases.anyFull && r >= m) {
      for (std::size_t i = a; i + m <= a + r; ++i) {
        if (phases.lastRefusing[i % p] < 0 && accept(i)) return i;
      }
    }
    // The state after the run: shifted up by r with ones below, less every bit a byte of the
    // run refuses.
    const std::size_t width = 64 * Words;
    const std::size_t length = std::min(r, width);
    const std::size_t endPhase = (a + r) % p;
    if (phases.killLength != length || phases.killPhase != endPhase) {
      phases.killLength = length;
      phases.killPhase = endPhase;
      const State kill = refusedBy<Words>(data + a + r, length, p);
      std::copy(kill.begin(), kill.end(), phases.kill.begin());
    }
    shiftIn(state, length);
    for (std::size_t w = 0; w < Words; ++w) state[w] &= ~phases.kill[w];
    return npos;
  }

  // The bits that the `length` bytes before `end` (of period p) clear: bit j where the byte d
  // before the end refuses place j - d.
  template <std::size_t Words>
  std::array<std::uint64_t, Words> refusedBy(const unsigned char* end, std::size_t length,
                                             std::size_t p) const {
    using State = std::array<std::uint64_t, Words>;
    const std::size_t width = 64 * Words;
    const std::size_t r = length;
    State kill{};
    for (std::size_t d = 0; d < std::min(p, r); ++d) {
      State refused;
      const std::uint64_t* mask = masks_.data() + end[-1 - static_cast<std::ptrdiff_t>(d)] * Words;
      for (std::size_t w = 0; w < Words; ++w) refused[w] = ~mask[w];
      // At d, d + p, d + 2p and so on below r: copies shifted up by each.
      std::size_t copies = (r - 1 - d) / p + 1;
      copies = std::min(copies, width / p + 1);
      State block = shiftedUp(refused, d);
      std::size_t inBlock = 1;  // copies in block, p apart
      std::size_t offset = 0;
      for (;;) {
        if ((copies & 1) != 0) {
          const State part = shiftedUp(block, offset);
          for (std::size_t w = 0; w < Words; ++w) kill[w] |= part[w];
          offset += inBlock * p;
        }
        copies >>= 1;
        if (copies == 0 || offset >= width) break;
        const State more = shiftedUp(block, inBlock * p);
        for (std::size_t w = 0; w < Words; ++w) block[w] |= more[w];
        inBlock *= 2;
      }
    }
    return kill;
  }

  // The state shifted up by k bits, zeros shifted in.
  template <std::size_t Words>
  static std::array<std::uint64_t, Words> shiftedUp(const std::array<std::uint64_t, Words>& x,
                                                    std::size_t k) {
    std::array<std::uint64_t, Words> v{};
    const std::size_t q = k / 64;
    const std::size_t b = k % 64;
    for (std::size_t w = q; w < Words; ++w) {
      v[w] = x[w - q] << b;
      if (b != 0 && w > q) v[w] |= x[w - q - 1] >> (64 - b);
    }
    return v;
  }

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
    return withWords(words_, [&](auto w) {
      if constexpr (decltype(w)::value == 1)
        return findOneWord(data, from, last, accept);
      else
        return findWords<decltype(w)::value>(data, from, last, accept);
    });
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
