#ifndef DG_SEARCHER_SHIFTANDMATCHER_H_
#define DG_SEARCHER_SHIFTANDMATCHER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace dg {

// Bit-parallel matching of a query of digits and '?' (Shift-And): one bit per query place, a
// mask per byte value with the places that accept it ('?' accepts every byte). Each byte of the
// data costs the same whatever the data, so this is the scan's bound where the vector test's
// candidates are dense and fail late (periodic data). Up to maxLength places; a longer query is
// matched by its first maxLength places, and the caller checks the rest.
class ShiftAndMatcher {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t maxWords = 8;
  static constexpr std::size_t maxLength = 64 * maxWords;

  // query: non-empty, '0'..'9' and '?' only (not checked here).
  explicit ShiftAndMatcher(std::string_view query);

  // The places matched: the query's length, at most maxLength.
  std::size_t length() const { return length_; }
  // 64-bit words per byte of data.
  std::size_t words() const { return words_; }

  // The first start offset s in [from, last] at which the matched places agree with data and
  // accept(s) holds; npos when there is none. Reads data[from, last + length()) only.
  template <class Accept>
  std::size_t find(const unsigned char* data, std::size_t from, std::size_t last,
                   Accept&& accept) const {
    static_assert(maxWords == 8);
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

 private:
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
};

}  // namespace dg

#endif  // DG_SEARCHER_SHIFTANDMATCHER_H_
