#ifndef DG_SEARCHER_HITFINDER_H_
#define DG_SEARCHER_HITFINDER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cpu/InstructionSet.h"
#include "searcher/scan/ShiftAndMatcher.h"

namespace dg {

// Finds where a query of digits and '?' matches a window of database bytes.
//
// Candidates are found many positions at a time by comparing a few anchor digits of the query
// with a whole block of bytes; each candidate is checked against the whole query, a block of
// bytes at a time under the query's mask of '?'. The anchors are the digits least often in
// agreement with the query shifted against itself, so that data like the query (periodic data,
// a near-periodic query) gives few candidates. A failed candidate passes over the starts its
// bytes rule out, and where failures are dense on one place that place becomes an anchor. Where
// candidates stay dense and fail anyway, the scan goes on bit-parallel (ShiftAndMatcher) for a
// stretch, at a cost per byte bounded whatever the data. Results equal a
// position-by-position comparison.
class HitFinder {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // query: non-empty, only '0'..'9' and '?', any length; std::invalid_argument otherwise.
  // The kernels are the best the processor runs up to `ceiling`: the blocks' up to AVX2, the
  // bit-parallel match's with the AVX-512 forms.
  explicit HitFinder(std::string_view query, InstructionSet ceiling = InstructionSet::avx512vbmi2);

  // First offset i with from <= i and i + length() <= size such that every query digit equals
  // data[i + its place] ('?' accepts any byte); npos when there is none. Reads only
  // data[0, size), allocates nothing.
  std::size_t next(const unsigned char* data, std::size_t size, std::size_t from) const;
  // The same hits many at a time: the first of them from `from` on, rising, written to
  // offsets[0, capacity); returns how many. Fewer than `capacity`: there are no more.
  std::size_t collect(const unsigned char* data, std::size_t size, std::size_t from,
                      std::size_t* offsets, std::size_t capacity) const;

  // What a scan through consecutive windows of one stream of bytes carries from one call of
  // collect to the next, so that it does not learn the data afresh in every window: the
  // anchors swapped, the failed candidates counted, a bit-parallel stretch under way. Any
  // state gives the same hits.
  class Carry;
  // collect, for the window data[0, size) at offset `origin` of the stream, with what the
  // calls before it over the same stream carried.
  std::size_t collect(const unsigned char* data, std::size_t size, std::size_t from,
                      std::size_t* offsets, std::size_t capacity, Carry& carry,
                      std::uint64_t origin) const;

  std::size_t length() const { return length_; }
  // The query's digits ('?' left out): on random digits one position in
  // 10^digitCount() is a hit.
  std::size_t digitCount() const { return digitCount_; }
  // True for a query of '?' only: every offset whose window fits is a hit.
  bool matchesEverywhere() const { return anchorCount_ == 0; }

  // The instruction set of the blocks' kernel, and of the bit-parallel match.
  InstructionSet kernel() const { return kernel_; }
  InstructionSet bitParallelKernel() const { return shiftAnd_.kernel(); }

 private:
  friend struct HitFinderKernels;

  // A query digit and its place in the query.
  struct Place {
    std::size_t offset;
    unsigned char byte;
  };
  static constexpr std::size_t kMaxAnchors = 4;

  // The hits a scan has found so far, and what it carries to the next window.
  struct Found {
    std::size_t* offsets;
    std::size_t capacity;
    Carry& carry;
    std::uint64_t origin;  // the stream offset of the window's first byte
    std::size_t count = 0;
    bool full() const { return count == capacity; }
    // Adds a hit; true when that filled the list.
    bool add(std::size_t offset) {
      offsets[count++] = offset;
      return count == capacity;
    }
  };
  // Scans start offsets [from, last] (last = size - length, from <= last) until `found` is
  // full.
  using ScanFn = void (*)(const HitFinder&, const unsigned char* data, std::size_t from,
                          std::size_t last, Found& found);

  std::size_t length_;
  InstructionSet kernel_ = InstructionSet::portable;
  std::size_t anchorCount_ = 0;
  std::size_t digitCount_ = 0;
  std::array<Place, kMaxAnchors> anchors_{};
  // The whole query for the check of a candidate: its digits, and 0xFF where it holds '?'
  // (0 in pattern_ there).
  std::vector<unsigned char> pattern_;
  std::vector<unsigned char> free_;
  // The digits for the check byte by byte, those the anchors leave out first.
  std::vector<Place> byteOrder_;
  // For a failed candidate, by the kind of byte at a place that disagreed and that place: one
  // more than the last place before it that takes that byte (0: none); empty for a query too
  // long to keep it.
  std::vector<std::uint32_t> lastTaking_;
  ShiftAndMatcher shiftAnd_;
  ScanFn scan_ = nullptr;
};

class HitFinder::Carry {
 public:
  Carry() = default;

 private:
  friend class HitFinder;
  friend struct HitFinderKernels;
  // Stream offsets. The counts hold from stretchStart up to resumeAt, where the last call
  // ended; a call that begins elsewhere counts afresh.
  std::uint64_t resumeAt = 0;
  std::uint64_t stretchStart = 0;
  std::size_t failures = 0;
  std::size_t checked = 0;
  // The anchors in use (the finder's until the first swap) and the swaps made.
  bool anchorsSet = false;
  std::array<Place, kMaxAnchors> anchors{};
  std::size_t swaps = 0;
  // Starts below bitParallelEnd go bit-parallel; the next stretch's length.
  std::uint64_t bitParallelEnd = 0;
  std::size_t nextStretch = 0;
};

}  // namespace dg

#endif  // DG_SEARCHER_HITFINDER_H_
