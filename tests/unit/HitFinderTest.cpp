#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "searcher/scan/HitFinder.h"
#include "searcher/scan/ShiftAndMatcher.h"

namespace dg {
namespace {

using namespace std::string_view_literals;
using Offsets = std::vector<std::size_t>;

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Offset by offset, every place compared: what every kernel must reproduce.
Offsets referenceHits(std::string_view query, const unsigned char* data, std::size_t size,
                      std::size_t from = 0) {
  Offsets hits;
  // Adding on the left avoids the wrap that size - query.size() would have for a query longer than
  // the data: 3 bytes in 2 gives 0 + 3 <= 2, false at once. `from` must stay small enough for the
  // sum itself not to wrap.
  for (std::size_t i = from; i + query.size() <= size; ++i) {
    bool match = true;
    for (std::size_t j = 0; j < query.size() && match; ++j) {
      match = query[j] == '?' || data[i + j] == static_cast<unsigned char>(query[j]);
    }
    if (match) hits.push_back(i);
  }
  return hits;
}

// Every hit from `from` on, the way the scan asks for them.
Offsets finderHits(const HitFinder& finder, const unsigned char* data, std::size_t size,
                   std::size_t from = 0) {
  Offsets hits;
  // Going on from i + 1, not from the end of the hit, keeps overlapping hits: "99" in "999" is
  // found at 0 and again at 1.
  for (std::size_t i = finder.next(data, size, from); i != HitFinder::npos;
       i = finder.next(data, size, i + 1)) {
    // Checked before the offset is used again, so a finder that returned the same or an earlier
    // offset ends the loop here and cannot keep it running forever.
    if (i < from || (!hits.empty() && i <= hits.back()) || i + finder.length() > size) {
      ADD_FAILURE() << "next returned offset " << i << " out of order or range";
      break;
    }
    hits.push_back(i);
  }
  return hits;
}

// Every hit from `from` on, `capacity` at a time, as the scan's windows collect them.
Offsets collectedHits(const HitFinder& finder, const unsigned char* data, std::size_t size,
                      std::size_t capacity, std::size_t from = 0) {
  Offsets hits;
  std::vector<std::size_t> found(capacity);
  for (;;) {
    const std::size_t n = finder.collect(data, size, from, found.data(), capacity);
    hits.insert(hits.end(), found.begin(), found.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < capacity) return hits;
    from = found[n - 1] + 1;
  }
}

// Every hit, window by window as the scan's batches ask for them: windows of `positions` starts
// (their bytes up to the end of the last start's window, as a batch holds), `capacity` hits at
// a time, the mode carried from each call to the next; each window copied to a buffer of its
// own, exactly sized, so that sanitizers see a read outside it. With `jump`, every
// third window is searched with the carry of another stream (offsets far away).
Offsets carriedHits(const HitFinder& finder, const std::vector<unsigned char>& data,
                    std::size_t positions, std::size_t capacity, bool jump = false) {
  Offsets hits;
  std::vector<std::size_t> found(capacity);
  std::vector<unsigned char> window;
  HitFinder::Carry carry;
  HitFinder::Carry other;
  const std::size_t m = finder.length();
  for (std::size_t first = 0, k = 0; first + m <= data.size(); first += positions, ++k) {
    const std::size_t size = std::min(positions + m - 1, data.size() - first);
    window.assign(data.begin() + static_cast<std::ptrdiff_t>(first),
                  data.begin() + static_cast<std::ptrdiff_t>(first + size));
    const bool elsewhere = jump && k % 3 == 2;
    HitFinder::Carry& used = elsewhere ? other : carry;
    const std::uint64_t origin = elsewhere ? first + (std::uint64_t{1} << 40) : first;
    for (std::size_t from = 0;;) {
      const std::size_t n =
          finder.collect(window.data(), size, from, found.data(), capacity, used, origin);
      for (std::size_t i = 0; i < n; ++i) hits.push_back(first + found[i]);
      if (n < capacity) break;
      from = found[n - 1] + 1;
    }
  }
  return hits;
}

std::size_t firstOf(const Offsets& hits) {
  return hits.empty() ? HitFinder::npos : hits.front();
}

// Each kernel is reached by lowering the ceiling to its instruction set.
class HitFinderKernelTest : public ::testing::TestWithParam<InstructionSet> {
 protected:
  void SetUp() override {
    if (!processorRuns(GetParam())) GTEST_SKIP() << "this CPU lacks " << nameOf(GetParam());
    // The blocks go up to AVX2; the AVX-512 forms are the bit-parallel match's.
    const HitFinder f("0", GetParam());
    ASSERT_EQ(f.kernel(), std::min(GetParam(), InstructionSet::avx2));
    ASSERT_EQ(f.bitParallelKernel(), GetParam() == InstructionSet::avx512vbmi2
                                         ? InstructionSet::avx512vbmi2
                                         : InstructionSet::portable);
  }

  HitFinder finder(std::string_view query) const { return HitFinder(query, GetParam()); }
};

TEST_P(HitFinderKernelTest, FixedCases) {
  struct Case {
    std::string_view query;
    std::string_view data;
    Offsets hits;
  };
  const Case cases[] = {
      {"99", "999", {0, 1}},  // overlapping hits
      {"9", "", {}},
      {"?", "", {}},
      {"??", "123", {0, 1}},
      {"???", "12", {}},  // longer than the data
      {"12", "12", {0}},
      {"12", "0000012", {5}},   // at the last possible offset
      {"9??", "9999", {0, 1}},  // trailing '?' must still fit
      {"??9", "9999", {0, 1}},
      {"5?5", "55555", {0, 1, 2}},
      {"1?3",
       "1\0003\xff"
       "1\x80"
       "3"sv,
       {0, 4}},  // '?' takes any byte
      {"?0?",
       "\xff"
       "0\x00"
       "0"sv,
       {0}},
      {"0",
       "\xb0"
       "0\x30\xf0"sv,
       {1, 2}},  // bytes that differ from '0' only in the top bits
      {"9", "0123456789012345678901234567890123456789", {9, 19, 29, 39}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "query " << c.query << ", data size " << c.data.size());
    const HitFinder f = finder(c.query);
    EXPECT_EQ(f.length(), c.query.size());
    EXPECT_EQ(finderHits(f, bytesOf(c.data), c.data.size()), c.hits);
    EXPECT_EQ(collectedHits(f, bytesOf(c.data), c.data.size(), 1), c.hits);
    EXPECT_EQ(collectedHits(f, bytesOf(c.data), c.data.size(), 256), c.hits);
    EXPECT_EQ(f.collect(bytesOf(c.data), c.data.size(), 0, nullptr, 0), 0U);
  }
}

// A query cut from the data so that it hits, with '?' put in by `mask`.
enum class Holes { none, first, last, firstAndLast, all, some, most };

// at + length must not exceed the data size. Each place of the query is either the data's own
// digit or '?', so the query is sure to hit at `at`, whatever the holes.
std::string makeQuery(const std::vector<unsigned char>& data, std::size_t at, std::size_t length,
                      Holes holes, std::mt19937& rng) {
  std::string q(length, '?');
  std::uniform_int_distribution<int> percent(0, 99);
  for (std::size_t j = 0; j < length; ++j) {
    const unsigned char b = data[at + j];
    bool hole = false;
    switch (holes) {
      case Holes::none:
        break;
      case Holes::first:
        hole = j == 0;
        break;
      case Holes::last:
        hole = j + 1 == length;
        break;
      case Holes::firstAndLast:
        hole = j == 0 || j + 1 == length;
        break;
      case Holes::all:
        hole = true;
        break;
      case Holes::some:
        // percent draws 0 to 99 inclusive, so this is true for 30 values of 100. Only this case
        // and `most` draw from the generator.
        hole = percent(rng) < 30;
        break;
      case Holes::most:
        hole = percent(rng) < 85;
        break;
    }
    // A non-digit byte can only be matched by '?'.
    q[j] = hole || b < '0' || b > '9' ? '?' : static_cast<char>(b);
  }
  return q;
}

TEST_P(HitFinderKernelTest, AgreesWithReferenceOnRandomData) {
  std::mt19937 rng(20240601);
  std::vector<std::size_t> sizes;
  for (std::size_t s = 0; s <= 100; ++s) sizes.push_back(s);
  for (std::size_t s : {127U, 128U, 129U, 255U, 256U, 257U, 1000U, 4103U, 70001U}) {
    sizes.push_back(s);
  }

  struct Alphabet {
    const char* name;
    int low;
    int high;
  };
  // Two digits give dense candidates; all bytes test '?' against non-digits.
  const Alphabet alphabets[] = {{"digits", '0', '9'}, {"8 and 9", '8', '9'}, {"any byte", 0, 255}};
  const Holes allHoles[] = {Holes::none, Holes::first, Holes::last, Holes::firstAndLast,
                            Holes::all,  Holes::some,  Holes::most};

  for (const Alphabet& alphabet : alphabets) {
    for (std::size_t size : sizes) {
      std::uniform_int_distribution<int> byte(alphabet.low, alphabet.high);
      std::vector<unsigned char> data(size);  // exactly sized, so sanitizers see over-reads
      for (unsigned char& b : data) b = static_cast<unsigned char>(byte(rng));

      std::vector<std::string> queries;
      std::uniform_int_distribution<std::size_t> length(1, 255);
      std::uniform_int_distribution<std::size_t> shortLength(1, 8);
      for (Holes holes : allHoles) {
        for (std::size_t len : {std::size_t{1}, shortLength(rng), shortLength(rng), length(rng)}) {
          if (len > size) continue;
          // At random offsets, and at the very last one.
          const std::size_t at = std::uniform_int_distribution<std::size_t>(0, size - len)(rng);
          queries.push_back(makeQuery(data, at, len, holes, rng));
          queries.push_back(makeQuery(data, size - len, len, holes, rng));
        }
      }
      queries.push_back(std::string(size + 1, '?'));  // longer than the data
      queries.push_back(std::string(size + 1, '8'));
      if (size > 5000) queries.push_back(makeQuery(data, 1234, 3000, Holes::some, rng));

      for (const std::string& q : queries) {
        SCOPED_TRACE(testing::Message() << alphabet.name << ", size " << size << ", query " << q);
        const HitFinder f = finder(q);
        const Offsets expected = referenceHits(q, data.data(), size);
        ASSERT_EQ(finderHits(f, data.data(), size), expected);
        ASSERT_EQ(collectedHits(f, data.data(), size, 3), expected);

        // Starting offsets near and past the end, and a random one.
        const std::size_t lastStart = size >= q.size() ? size - q.size() : 0;
        for (std::size_t from : {lastStart, lastStart + 1, size, size + 1,
                                 std::uniform_int_distribution<std::size_t>(0, size)(rng)}) {
          EXPECT_EQ(f.next(data.data(), size, from),
                    firstOf(referenceHits(q, data.data(), size, from)))
              << "from " << from;
        }
      }
    }
  }
}

TEST_P(HitFinderKernelTest, StartsAtEveryOffset) {
  std::mt19937 rng(7);
  std::vector<unsigned char> data(300);
  for (unsigned char& b : data) b = static_cast<unsigned char>('8' + rng() % 2);
  for (std::string_view q : {"9"sv, "99"sv, "9?8"sv, "?9"sv, "9?"sv, "??"sv, "8??????????9"sv,
                             "9898?9?8?"sv, "?????????????????????????????????????8"sv}) {
    SCOPED_TRACE(testing::Message() << "query " << q);
    const HitFinder f = finder(q);
    for (std::size_t from = 0; from <= data.size() + 1; ++from) {
      ASSERT_EQ(f.next(data.data(), data.size(), from),
                firstOf(referenceHits(q, data.data(), data.size(), from)))
          << "from " << from;
    }
    // A finished search stays finished: passing npos back as the start gives npos again.
    EXPECT_EQ(f.next(data.data(), data.size(), HitFinder::npos), HitFinder::npos);
  }
}

// Data placed flush against inaccessible pages: a read outside it faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::size_t pages)
      : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    // One guard page on each side. With 2 pages of 4096 bytes the mapping is 16384 bytes, of which
    // the 8192 from offset 4096 are usable.
    bytes_ = (pages + 2) * page_;
    // All pages start without access and only the middle ones are opened below, so the outer two
    // stay closed.
    void* p = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<unsigned char*>(p);
    if (mprotect(base_ + page_, pages * page_, PROT_READ | PROT_WRITE) != 0) {
      // The destructor does not run for an object whose constructor throws, so the mapping has to
      // be released by hand here.
      munmap(base_, bytes_);
      throw std::runtime_error("mprotect failed");
    }
    usable_ = pages * page_;
  }
  // The object owns its mapping; a copy would unmap the same range a second time. Declaring these
  // also leaves the class without move operations.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() { munmap(base_, bytes_); }

  std::size_t usable() const { return usable_; }
  // `size` bytes right after the leading guard page.
  unsigned char* atStart() { return base_ + page_; }
  // `size` bytes ending right at the trailing guard page.
  unsigned char* atEnd(std::size_t size) { return base_ + page_ + usable_ - size; }

 private:
  std::size_t page_;
  std::size_t bytes_ = 0;
  std::size_t usable_ = 0;
  unsigned char* base_ = nullptr;
};

TEST_P(HitFinderKernelTest, ReadsNothingOutsideTheData) {
  GuardedBytes guarded(2);
  const std::string longNines(40, '9');
  // All nines: every offset is a candidate, so each kernel goes right up to both edges.
  for (std::string_view q : {"9"sv, "99"sv, "9?9"sv, "?9"sv, "9?"sv, "??"sv, "9???????9"sv,
                             std::string_view(longNines)}) {
    for (std::size_t size : {1U, 2U, 3U, 7U, 8U, 9U, 15U, 16U, 17U, 31U, 32U, 33U, 63U, 64U, 65U,
                             100U, 4096U, 5000U}) {
      // A larger size would make atEnd start inside the leading guard page or before it, and the
      // fill below would fault.
      ASSERT_LE(size, guarded.usable());
      for (unsigned char* data : {guarded.atStart(), guarded.atEnd(size)}) {
        SCOPED_TRACE(testing::Message() << "query " << q << ", size " << size
                                        << (data == guarded.atStart() ? " at start" : " at end"));
        std::fill(data, data + size, '9');
        EXPECT_EQ(finderHits(finder(q), data, size), referenceHits(q, data, size));
        data[size - 1] = '0';  // the last candidates now fail on the final byte
        EXPECT_EQ(finderHits(finder(q), data, size), referenceHits(q, data, size));
      }
    }
  }
}

// Periodic data and near-periodic queries: the data a user makes from a repeating pattern, and
// the queries that cost the most on it (every offset agreeing with most of the query).
struct PeriodicData {
  const char* name;
  std::string period;
  std::size_t size;
};

std::vector<unsigned char> repeated(const std::string& period, std::size_t size) {
  std::vector<unsigned char> data(size);
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<unsigned char>(period[i % period.size()]);
  return data;
}

std::string randomDigits(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '0');
  for (char& c : s) c = static_cast<char>('0' + rng() % 10);
  return s;
}

// The data's pattern from offset 0, `length` long, changed by `kind`: one digit raised by one at
// the front, the middle or the end; a run of '?' in the middle; both.
std::string nearPeriodic(const std::string& period, std::size_t length, std::string_view kind) {
  std::string q(length, '0');
  for (std::size_t i = 0; i < length; ++i) q[i] = period[i % period.size()];
  auto raise = [&q](std::size_t at) { q[at] = static_cast<char>('0' + (q[at] - '0' + 1) % 10); };
  if (kind == "front") raise(0);
  if (kind == "middle") raise(length / 2);
  if (kind == "end") raise(length - 1);
  if (kind == "holes" || kind == "holes, end") {
    std::fill(q.begin() + static_cast<std::ptrdiff_t>(length / 3),
              q.begin() + static_cast<std::ptrdiff_t>(length / 3 + length / 5 + 1), '?');
  }
  if (kind == "holes, end") raise(length - 1);
  return q;
}

TEST_P(HitFinderKernelTest, PeriodicDataAgreesWithReference) {
  const PeriodicData sets[] = {
      {"one digit", "1", 6000},
      {"12 repeated", "12", 6000},
      {"period 7", "2718281", 6000},
      {"period 150", randomDigits(150, 150), 9000},
  };
  for (const PeriodicData& set : sets) {
    const std::vector<unsigned char> data = repeated(set.period, set.size);
    for (std::size_t length : {1U, 2U, 10U, 50U, 150U, 300U}) {
      for (std::string_view kind : {"front"sv, "middle"sv, "end"sv, "holes"sv, "holes, end"sv}) {
        const std::string q = nearPeriodic(set.period, length, kind);
        SCOPED_TRACE(testing::Message() << set.name << ", " << kind << ", query " << q);
        const HitFinder f = finder(q);
        const Offsets expected = referenceHits(q, data.data(), data.size());
        ASSERT_EQ(finderHits(f, data.data(), data.size()), expected);
        ASSERT_EQ(collectedHits(f, data.data(), data.size(), 256), expected);
        ASSERT_EQ(carriedHits(f, data, 1000, 256, true), expected);
      }
    }
  }
}

// Ones with a 2 every 150 places: every offset agrees with the anchors of a query of ones, and
// a query longer than 149 fails on the 2 of its window. Here and there a 2 is left out, so that
// hits lie among the failing offsets, where the scan passes over starts or goes bit-parallel and
// back to blocks.
TEST_P(HitFinderKernelTest, DenseFailingCandidatesAgreeWithReference) {
  std::vector<unsigned char> ones149 = repeated(std::string(149, '1') + "2", 300000);
  for (std::size_t at : {1049U, 1349U, 70049U, 70199U, 150149U, 290249U}) ones149[at] = '1';
  for (std::size_t at : {5000U, 180000U}) ones149[at] = '\xff';  // only '?' takes a non-digit
  // 12 with a 21 every 300 places, here and there 12 instead: every other start agrees with a
  // query of 12s but on the 21, which two '?' never both take.
  std::string twelves;
  for (std::size_t j = 0; j < 149; ++j) twelves += "12";
  std::vector<unsigned char> twelves149 = repeated(twelves + "21", 300000);
  for (std::size_t at : {2998U, 3298U, 90298U, 90598U, 209998U}) {
    twelves149[at] = '1';
    twelves149[at + 1] = '2';
  }
  twelves149[150000] = '\xff';
  // Ones, and ones with a '?' every fifth or seventh place (0: none): the 2 that fails a
  // candidate rules out the starts up to the next 2 for the first, only up to the next '?' for
  // the others, so that their candidates stay dense and fail. Every seventh: 150 places apart,
  // the two 2s of a window never both fall on a '?', so the candidates fail late there.
  auto ones = [](std::size_t length, std::size_t every) {
    std::string q(length, '1');
    for (std::size_t j = every - 1; every != 0 && j < length; j += every) q[j] = '?';
    return q;
  };
  auto twelvesWithHoles = [](std::size_t length, std::size_t every) {
    std::string q(length, '1');
    for (std::size_t j = 1; j < length; j += 2) q[j] = '2';
    for (std::size_t j = every - 1; j < length; j += every) q[j] = '?';
    return q;
  };
  // 600 places: beyond the bit-parallel matcher's.
  std::vector<std::pair<const std::vector<unsigned char>*, std::string>> queries;
  for (std::size_t every : {0U, 5U, 7U}) {
    for (std::size_t length : {150U, 300U, 600U})
      queries.emplace_back(&ones149, ones(length, every));
  }
  std::string run = ones(300, 0);
  std::fill(run.begin() + 20, run.begin() + 40, '?');
  queries.emplace_back(&ones149, run);
  for (std::size_t length : {60U, 300U, 500U, 600U}) {
    queries.emplace_back(&twelves149, twelvesWithHoles(length, 7));
  }
  for (const auto& [bytes, q] : queries) {
    const std::vector<unsigned char>& data = *bytes;
    SCOPED_TRACE(testing::Message() << "query " << q);
    const HitFinder f = finder(q);
    const Offsets expected = referenceHits(q, data.data(), data.size());
    ASSERT_EQ(finderHits(f, data.data(), data.size()), expected);
    for (std::size_t capacity : {2U, 256U}) {
      ASSERT_EQ(collectedHits(f, data.data(), data.size(), capacity), expected);
    }
    // Windows shorter and longer than a bit-parallel stretch, carried from one to the next.
    for (const auto& [positions, capacity, jump] :
         {std::tuple{4099U, 2U, false}, std::tuple{65536U, 256U, false},
          std::tuple{30011U, 256U, true}}) {
      SCOPED_TRACE(testing::Message() << "windows of " << positions << ", " << capacity
                                      << " at a time" << (jump ? ", jumping" : ""));
      ASSERT_EQ(carriedHits(f, data, positions, capacity, jump), expected);
    }
    // From a start just before each hit, as a batch that begins there asks.
    for (std::size_t hit : expected) {
      const std::size_t from = hit > 40 ? hit - 40 : 0;
      ASSERT_EQ(f.next(data.data(), data.size(), from),
                *std::lower_bound(expected.begin(), expected.end(), from));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, HitFinderKernelTest,
                         ::testing::Values(InstructionSet::portable, InstructionSet::sse2,
                                           InstructionSet::avx2, InstructionSet::avx512vbmi2),
                         [](const ::testing::TestParamInfo<InstructionSet>& info) {
                           return std::string(nameOf(info.param));
                         });

TEST(HitFinderTest, RejectsMalformedQueries) {
  // '/' and ':' are the characters just below '0' and just above '9', so they catch a range check
  // that is off by one. The sv suffix keeps the zero byte in "12\0", a query of three bytes.
  for (std::string_view q : {""sv, "1a"sv, " 9"sv, "9\n"sv, "/"sv, ":"sv, "12\0"sv, "*"sv}) {
    EXPECT_THROW(HitFinder{q}, std::invalid_argument) << "query of size " << q.size();
  }
}

// Every match of the matcher over `data`, asked for one at a time.
Offsets everyMatch(const ShiftAndMatcher& matcher, const std::vector<unsigned char>& data) {
  Offsets found;
  const std::size_t last = data.size() - matcher.length();
  for (std::size_t from = 0; from <= last;) {
    const std::size_t s = matcher.find(data.data(), from, last, [](std::size_t) { return true; });
    if (s == ShiftAndMatcher::npos) break;
    found.push_back(s);
    from = s + 1;
  }
  return found;
}

// The bit-parallel matcher alone against the reference: one word, several, and a query beyond
// its places (where it matches the first maxLength and the caller checks the rest); word by
// word, and eight stretches at a time in the lanes (one round and a rest here, several in
// 100,000 bytes; with '?' at most places a lane holds too many hits and its round goes word by
// word).
TEST(ShiftAndMatcherTest, AgreesWithReference) {
  std::mt19937 rng(26);
  std::vector<unsigned char> data(100000);
  for (unsigned char& b : data) b = static_cast<unsigned char>(rng() % 4 == 0 ? '7' : '1');
  for (std::size_t at : {777U, 66666U}) data[at] = 0;  // a non-digit, taken only by '?'
  for (const InstructionSet ceiling : {InstructionSet::portable, InstructionSet::avx512vbmi2}) {
    if (!processorRuns(ceiling)) continue;
    for (const std::size_t size : {20000U, 100000U}) {
      const std::vector<unsigned char> bytes(data.begin(),
                                             data.begin() + static_cast<std::ptrdiff_t>(size));
      for (std::size_t length : {1U, 2U, 63U, 64U, 65U, 128U, 129U, 300U, 511U, 512U, 513U, 700U}) {
        for (Holes holes : {Holes::none, Holes::some, Holes::most}) {
          const std::size_t at = std::uniform_int_distribution<std::size_t>(0, 1000)(rng);
          const std::string q = makeQuery(bytes, at, length, holes, rng);
          SCOPED_TRACE(testing::Message()
                       << nameOf(ceiling) << ", " << size << " bytes, query " << q);
          const ShiftAndMatcher matcher(q, ceiling);
          ASSERT_EQ(matcher.kernel(), ceiling);
          ASSERT_EQ(matcher.length(), std::min(length, ShiftAndMatcher::maxLength));
          const Offsets expected = referenceHits(std::string_view(q).substr(0, matcher.length()),
                                                 bytes.data(), bytes.size());
          const std::size_t last = bytes.size() - matcher.length();
          EXPECT_EQ(everyMatch(matcher, bytes), expected);
          // A refused match is passed over for the next one.
          if (expected.size() >= 2) {
            EXPECT_EQ(matcher.find(bytes.data(), 0, last,
                                   [&](std::size_t s) { return s != expected[0]; }),
                      expected[1]);
          }
        }
      }
    }
  }
}

// The lanes' rounds read up to their last byte and no further: data flush against a page no
// one may read, every byte offered to two digit values (no runs to take in one shift).
TEST(ShiftAndMatcherTest, ReadsNothingPastTheData) {
  if (!processorRuns(InstructionSet::avx512vbmi2)) GTEST_SKIP() << "this CPU lacks the lanes";
  GuardedBytes guarded(8);
  for (std::size_t length : {2U, 64U, 65U, 300U, 512U}) {
    std::string twoValues(length, '1');
    twoValues.back() = '2';
    for (std::size_t size : {2700U, 4099U, 9000U, 32768U}) {
      unsigned char* data = guarded.atEnd(size);
      for (std::size_t i = 0; i < size; ++i) data[i] = i % 97 == 96 ? '2' : '1';
      const std::vector<unsigned char> copy(data, data + size);
      SCOPED_TRACE(testing::Message() << "query length " << length << ", size " << size);
      const ShiftAndMatcher matcher(twoValues, InstructionSet::avx512vbmi2);
      Offsets offered;
      matcher.find(data, 0, size - length, [&](std::size_t s) {
        offered.push_back(s);
        return false;
      });
      EXPECT_EQ(offered, referenceHits(twoValues, copy.data(), size));
    }
  }
}

// Data that repeats a short period in runs of every length, broken by a byte or three (a digit
// or not), with a stretch of random digits: runs taken at once, the bytes between them one at a
// time, the lanes where the runs are short or gone. Queries of the period with '?' put in, and
// with a digit changed: hits inside the runs, hits that begin before a run and end in it, and
// none.
TEST(ShiftAndMatcherTest, PeriodicRunsAgreeWithReference) {
  std::mt19937 rng(2727);
  for (const std::string_view period : {"12"sv, "7"sv, "2718281"sv, "31415926"sv, "123456789"sv}) {
    std::vector<unsigned char> data;
    while (data.size() < 120000) {
      const std::size_t run = std::uniform_int_distribution<std::size_t>(0, 900)(rng);
      const std::size_t phase = data.size();
      for (std::size_t k = 0; k < run; ++k)
        data.push_back(static_cast<unsigned char>(period[(phase + k) % period.size()]));
      const std::size_t broken = 1 + rng() % 3;
      for (std::size_t k = 0; k < broken; ++k)
        data.push_back(static_cast<unsigned char>(rng() % 16 == 0 ? 0 : '0' + rng() % 10));
      if (data.size() > 60000 && data.size() < 61000) {
        for (int k = 0; k < 5000; ++k) data.push_back(static_cast<unsigned char>('0' + rng() % 10));
      }
    }
    for (std::size_t length : {2U, 9U, 63U, 64U, 65U, 150U, 300U, 512U, 700U}) {
      for (std::size_t every : {0U, 5U, 7U}) {
        for (const bool odd : {false, true}) {
          std::string q(length, '0');
          for (std::size_t j = 0; j < length; ++j) q[j] = period[j % period.size()];
          for (std::size_t j = every - 1; every != 0 && j < length; j += every) q[j] = '?';
          if (odd)
            q[length / 2] = q[length / 2] == '?'
                                ? '5'
                                : static_cast<char>('0' + (q[length / 2] - '0' + 1) % 10);
          for (const InstructionSet ceiling :
               {InstructionSet::portable, InstructionSet::avx512vbmi2}) {
            if (!processorRuns(ceiling)) continue;
            SCOPED_TRACE(testing::Message()
                         << "period " << period << ", " << nameOf(ceiling) << ", query " << q);
            const ShiftAndMatcher matcher(q, ceiling);
            const Offsets expected = referenceHits(std::string_view(q).substr(0, matcher.length()),
                                                   data.data(), data.size());
            Offsets offered;
            matcher.find(data.data(), 0, data.size() - matcher.length(), [&](std::size_t s) {
              offered.push_back(s);
              return false;
            });
            ASSERT_EQ(offered, expected);
            // From every tenth hit on, one at a time, as a scan that stops at a hit asks.
            for (std::size_t k = 0; k < expected.size(); k += 10) {
              const std::size_t from = expected[k] > 100 ? expected[k] - 100 : 0;
              ASSERT_EQ(matcher.find(data.data(), from, data.size() - matcher.length(),
                                     [](std::size_t) { return true; }),
                        *std::lower_bound(expected.begin(), expected.end(), from));
            }
          }
        }
      }
    }
  }
}

// Queries whose digits are all ones, where a run of ones moves the matcher on in one shift:
// runs shorter and longer than the query and than a word, and the odd byte between them now a
// 2, now a non-digit (only '?' takes it), now a lone 1.
TEST(ShiftAndMatcherTest, RunsOfTheOneDigitAgreeWithReference) {
  std::mt19937 rng(2626);
  std::vector<unsigned char> data;
  while (data.size() < 60000) {
    const std::size_t run = std::uniform_int_distribution<std::size_t>(0, 700)(rng);
    data.insert(data.end(), rng() % 8 == 0 ? run % 8 : run, '1');
    const unsigned odd = rng() % 8;
    data.push_back(odd == 0 ? 0 : odd < 3 ? '1' : '2');
  }
  for (std::size_t length : {1U, 2U, 63U, 64U, 65U, 150U, 300U, 512U, 700U}) {
    for (std::size_t every : {0U, 5U, 7U, 64U}) {
      std::string q(length, '1');
      for (std::size_t j = every - 1; every != 0 && j < length; j += every) q[j] = '?';
      SCOPED_TRACE(testing::Message() << "query " << q);
      const ShiftAndMatcher matcher(q);
      const Offsets expected =
          referenceHits(std::string_view(q).substr(0, matcher.length()), data.data(), data.size());
      const std::size_t last = data.size() - matcher.length();
      EXPECT_EQ(everyMatch(matcher, data), expected);
      // All in one call, each hit refused: every one is offered, in order.
      Offsets offered;
      EXPECT_EQ(matcher.find(data.data(), 0, last,
                             [&](std::size_t s) {
                               offered.push_back(s);
                               return false;
                             }),
                ShiftAndMatcher::npos);
      EXPECT_EQ(offered, expected);
    }
  }
}

}  // namespace
}  // namespace dg
