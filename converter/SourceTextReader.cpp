#include "converter/SourceTextReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "console/ProgressIndicator.h"
#include "converter/PackTable.h"
#include "converter/ReadAhead.h"

#ifdef __x86_64__
#include <immintrin.h>
#endif

namespace dg {

namespace {
constexpr char nul = 0;
constexpr char lineFeed = 10;
constexpr char carriageReturn = 13;
constexpr char ctrlZ = 26;
constexpr char blank = ' ';
constexpr std::size_t droppedCharacters = 5;

inline bool isSpecial(char c) {
  return c == nul || c == lineFeed || c == carriageReturn || c == ctrlZ;
}
inline bool isDigit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}
inline std::uint64_t bit(bool set, std::size_t at) {
  return static_cast<std::uint64_t>(set) << at;
}
// The bits from `at` up, and those below `at`.
inline std::uint64_t bitsFrom(std::size_t at) {
  return ~std::uint64_t{0} << at;
}
inline std::uint64_t bitsBelow(std::size_t at) {
  return at == 0 ? 0 : ~std::uint64_t{0} >> (64 - at);
}
}  // namespace

#ifdef __x86_64__
namespace {

// The marks of 16 or 32 bytes, one bit per byte from bit 0.
struct Marks32 {
  std::uint32_t specials, digits, blanks;
};

[[gnu::target("sse2")]] inline Marks32 marksOf16(const char* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i special =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(lineFeed))),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(carriageReturn)),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(ctrlZ))));
  // Signed comparisons: the bytes from 128 on are below '0'.
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i space = _mm_cmpeq_epi8(v, _mm_set1_epi8(blank));
  return {static_cast<std::uint32_t>(_mm_movemask_epi8(special)),
          static_cast<std::uint32_t>(_mm_movemask_epi8(digit)),
          static_cast<std::uint32_t>(_mm_movemask_epi8(space))};
}

[[gnu::target("avx2")]] inline Marks32 marksOf32(const char* at) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i special =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(lineFeed))),
                      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(carriageReturn)),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(ctrlZ))));
  const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)),
                                         _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), v));
  const __m256i space = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(blank));
  return {static_cast<std::uint32_t>(_mm256_movemask_epi8(special)),
          static_cast<std::uint32_t>(_mm256_movemask_epi8(digit)),
          static_cast<std::uint32_t>(_mm256_movemask_epi8(space))};
}

inline std::uint64_t joined(std::uint32_t low, std::uint32_t high) {
  return low | static_cast<std::uint64_t>(high) << 32;
}

}  // namespace

#endif

// The fast path's parts: the marking of a read, the search in its bits, and
// the taking of whole lines, each in versions by instruction set.
struct SourceTextReader::Kernels {
  // Index of the first NUL, LF, CR or Ctrl-Z at or after `from`, or `end`.
  [[gnu::always_inline]] static std::size_t findSpecial(const WordMarks* marks, std::size_t from,
                                                        std::size_t end) {
    if (from >= end) return end;
    const std::size_t words = (end + 63) / 64;
    std::size_t w = from / 64;
    std::uint64_t bits = marks[w].specials & bitsFrom(from % 64);
    while (bits == 0) {
      if (++w == words) return end;
      bits = marks[w].specials;
    }
    return w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  // Index of the first byte at or after `from` that is no blank; there is
  // one. A table line has one blank there, others mostly none or a few.
  [[gnu::always_inline]] static std::size_t firstNonBlank(const char* data, const WordMarks* marks,
                                                          std::size_t from) {
    if (data[from] != blank) return from;
    if (data[++from] != blank) return from;
    std::size_t w = from / 64;
    std::uint64_t bits = ~marks[w].blanks & bitsFrom(from % 64);
    while (bits == 0) bits = ~marks[++w].blanks;
    return w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  // Index of the last byte before `before` that is no blank; there is one.
  [[gnu::always_inline]] static std::size_t lastNonBlank(const char* data, const WordMarks* marks,
                                                         std::size_t before) {
    if (data[before - 1] != blank) return before - 1;
    std::size_t w = (before - 1) / 64;
    std::uint64_t bits = ~marks[w].blanks & bitsBelow((before - 1) % 64 + 1);
    while (bits == 0) bits = ~marks[--w].blanks;
    return w * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(bits));
  }

  // The digit bits set in [from, to).
  [[gnu::always_inline]] static std::size_t countDigits(const WordMarks* marks, std::size_t from,
                                                        std::size_t to) {
    if (from >= to) return 0;
    std::size_t w = from / 64;
    const std::size_t last = (to - 1) / 64;
    std::uint64_t bits = marks[w].digits & bitsFrom(from % 64);
    std::size_t n = 0;
    for (; w < last; bits = marks[++w].digits)
      n += static_cast<std::size_t>(__builtin_popcountll(bits));
    bits &= bitsBelow((to - 1) % 64 + 1);
    return n + static_cast<std::size_t>(__builtin_popcountll(bits));
  }

  // The digit bits of word `w` that lie in [from, to), which reaches into it.
  [[gnu::always_inline]] static std::uint64_t digitsWithin(const WordMarks* marks, std::size_t w,
                                                           std::size_t from, std::size_t to) {
    std::uint64_t bits = marks[w].digits;
    if (w == from / 64) bits &= bitsFrom(from % 64);
    if (w == (to - 1) / 64) bits &= bitsBelow((to - 1) % 64 + 1);
    return bits;
  }

  // takeLines on the read data[0, end), from `position` on; `position` ends
  // after the last line taken. With `record`, each line taken goes to
  // intake.records too.
  template <PackDigits pack, bool record = false>
  [[gnu::always_inline]] static std::size_t takeLines(const char* data, WordMarks* marks,
                                                      std::size_t end, std::size_t& position,
                                                      LineIntake& intake) {
    const std::size_t start = position;
    if (end < start + 2 || intake.taken >= intake.limit) return 0;
    // A line is taken when its CR stands here at the latest: the byte after
    // the CR is in the read, and the lengths of the lines so far, which
    // bound their digits, fit in the room left.
    const std::size_t lastEnd = std::min(end - 2, start + (intake.limit - intake.taken));
    std::size_t at = start;  // where the next line begins
    std::size_t lines = 0;
    std::uint64_t ticks = intake.ticks;
    // Digits are counted, for the steps, from `start` up to `counted`.
    std::size_t counted = start;
    std::size_t digitsBefore = intake.taken;
    std::size_t digitsRecorded = 0;
    // The specials are taken one by one from their bits, which end in the
    // sentinel word after the read.
    std::size_t w = at / 64;
    std::uint64_t pending = marks[w].specials & bitsFrom(at % 64);
    for (;;) {
      while (pending == 0) pending = marks[++w].specials;
      const std::size_t lineEnd = w * 64 + static_cast<std::size_t>(__builtin_ctzll(pending));
      pending &= pending - 1;
      if (lineEnd > lastEnd || data[lineEnd] != carriageReturn) break;
      const char after = data[lineEnd + 1];
      const std::size_t length = lineEnd - at;
      if (after == nul || length > maxLineLength) break;
      if constexpr (record) {
        if (lines == intake.recordLimit) break;
      }

      // The dropped characters' digits go from the marks, so that the digit
      // bits left are those of the digits taken. Five bits go whatever the
      // length: those past a short line are its end's or the next line's
      // dropped ones.
      constexpr std::uint64_t droppedBits = (1u << droppedCharacters) - 1;
      const std::size_t shift = at % 64;
      marks[at / 64].digits &= ~(droppedBits << shift);
      marks[at / 64 + 1].digits &= ~(droppedBits >> 1 >> (63 - shift));

      // The characters left after the trimming: [first, first + lineTicks).
      std::size_t first = lineEnd;
      std::size_t lineTicks = 0;
      if (length > droppedCharacters) {
        first = firstNonBlank(data, marks, at + droppedCharacters);
        if (first < lineEnd) lineTicks = lastNonBlank(data, marks, lineEnd) + 1 - first;
      }
      if (ticks + lineTicks >= intake.nextStep) [[unlikely]] {
        if (intake.markCount >= intake.marksLimit) break;
        do {
          // The step comes with the tick of this character, before its digit.
          const std::size_t stepAt = first + static_cast<std::size_t>(intake.nextStep - ticks - 1);
          digitsBefore += countDigits(marks, counted, stepAt);
          counted = stepAt;
          intake.marks[intake.markCount++] = static_cast<std::uint32_t>(digitsBefore);
          intake.nextStep += ProgressIndicator::ticksPerStep;
        } while (ticks + lineTicks >= intake.nextStep);
      }
      ticks += lineTicks;
      at = lineEnd + 1;
      if (after == lineFeed) {
        // That line feed goes with the CR.
        ++at;
        while (pending == 0) pending = marks[++w].specials;
        pending &= pending - 1;
      }
      if constexpr (record) {
        digitsRecorded += countDigits(marks, first, first + lineTicks);
        intake.records[lines] = {.end = static_cast<std::uint32_t>(at),
                                 .first = static_cast<std::uint32_t>(first),
                                 .ticks = static_cast<std::uint32_t>(ticks - intake.ticks),
                                 .digits = static_cast<std::uint32_t>(digitsRecorded)};
      }
      ++lines;
    }
    // Ahead of the reader the digits are left in the read, for the reader to
    // pack once it knows where they go.
    if constexpr (!record)
      intake.taken += pack(data, marks, start, at, intake.digits + intake.taken);
    intake.ticks = ticks;
    position = at;
    return lines;
  }

  // The portable forms.
  static void markWordsPlain(const char* data, std::size_t size, WordMarks* marks) {
    for (std::size_t w = 0; w < (size + 63) / 64; ++w) {
      WordMarks word{};
      for (std::size_t i = 0; i < std::min<std::size_t>(64, size - 64 * w); ++i) {
        const char c = data[64 * w + i];
        word.specials |= bit(isSpecial(c), i);
        word.digits |= bit(isDigit(c), i);
        word.blanks |= bit(c == blank, i);
      }
      marks[w] = word;
    }
  }

  static std::size_t packDigitsPlain(const char* data, const WordMarks* marks, std::size_t from,
                                     std::size_t to, char* out) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to; ++i) {
      out[n] = data[i];
      n += (marks[i / 64].digits >> (i % 64)) & 1;
    }
    return n;
  }

#ifdef __x86_64__
  [[gnu::target("sse2")]] static void markWordsSse2(const char* data, std::size_t size,
                                                    WordMarks* marks) {
    for (std::size_t w = 0; w < (size + 63) / 64; ++w) {
      const char* at = data + 64 * w;
      const Marks32 a = marksOf16(at), b = marksOf16(at + 16), c = marksOf16(at + 32),
                    d = marksOf16(at + 48);
      marks[w] = {joined(a.specials | b.specials << 16, c.specials | d.specials << 16),
                  joined(a.digits | b.digits << 16, c.digits | d.digits << 16),
                  joined(a.blanks | b.blanks << 16, c.blanks | d.blanks << 16)};
    }
  }

  [[gnu::target("avx2")]] static void markWordsAvx2(const char* data, std::size_t size,
                                                    WordMarks* marks) {
    for (std::size_t w = 0; w < (size + 63) / 64; ++w) {
      const Marks32 low = marksOf32(data + 64 * w), high = marksOf32(data + 64 * w + 32);
      marks[w] = {joined(low.specials, high.specials), joined(low.digits, high.digits),
                  joined(low.blanks, high.blanks)};
    }
  }

  // Eight bytes at a time: the shuffle for their digit bits packs the digits
  // to the front, and the next eight are stored right after the last digit.
  [[gnu::target("ssse3,popcnt")]] static std::size_t packDigitsShuffled(const char* data,
                                                                        const WordMarks* marks,
                                                                        std::size_t from,
                                                                        std::size_t to, char* out) {
    if (from >= to) return 0;
    char* next = out;
    const std::size_t last = (to - 1) / 64;
    for (std::size_t w = from / 64; w <= last; ++w) {
      const std::uint64_t keep = digitsWithin(marks, w, from, to);
      const char* at = data + 64 * w;
      for (int group = 0; group < 8; ++group) {
        const unsigned mask = static_cast<unsigned>(keep >> (8 * group)) & 0xFF;
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 8 * group));
        const __m128i order =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packTable.order[mask]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(next), _mm_shuffle_epi8(bytes, order));
        next += __builtin_popcount(mask);
      }
    }
    return static_cast<std::size_t>(next - out);
  }

  // 64 bytes at a time: their digits compressed to the front of a register
  // and stored whole, the next word's digits going right after the last
  // digit. (A store under a mask of their count is far slower.)
  [[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt")]] static std::size_t packDigitsCompressed(
      const char* data, const WordMarks* marks, std::size_t from, std::size_t to, char* out) {
    if (from >= to) return 0;
    char* next = out;
    const std::size_t last = (to - 1) / 64;
    for (std::size_t w = from / 64; w <= last; ++w) {
      const std::uint64_t keep = digitsWithin(marks, w, from, to);
      const __m512i bytes = _mm512_load_si512(data + 64 * w);
      const auto count = static_cast<std::size_t>(__builtin_popcountll(keep));
      _mm512_storeu_si512(next, _mm512_maskz_compress_epi8(keep, bytes));
      next += count;
    }
    return static_cast<std::size_t>(next - out);
  }

  [[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt")]] static std::size_t takeLinesCompressed(
      const char* data, WordMarks* marks, std::size_t end, std::size_t& position,
      LineIntake& intake) {
    return takeLines<packDigitsCompressed>(data, marks, end, position, intake);
  }

  [[gnu::target("avx512f,avx512bw")]] static void markWordsAvx512(const char* data,
                                                                  std::size_t size,
                                                                  WordMarks* marks) {
    for (std::size_t w = 0; w < (size + 63) / 64; ++w) {
      const __m512i v = _mm512_load_si512(data + 64 * w);
      const std::uint64_t special = _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512()) |
                                    _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(lineFeed)) |
                                    _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(carriageReturn)) |
                                    _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(ctrlZ));
      // Unsigned: the bytes from 128 on are above '9'.
      const std::uint64_t digit =
          _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
      const std::uint64_t space = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(blank));
      marks[w] = {special, digit, space};
    }
  }

  [[gnu::target("ssse3,popcnt")]] static std::size_t takeLinesShuffled(const char* data,
                                                                       WordMarks* marks,
                                                                       std::size_t end,
                                                                       std::size_t& position,
                                                                       LineIntake& intake) {
    return takeLines<packDigitsShuffled>(data, marks, end, position, intake);
  }
  // Recording, no digits are packed: of the set, the popcnt counts.
  [[gnu::target("ssse3,popcnt")]] static std::size_t takeLinesShuffledRecorded(
      const char* data, WordMarks* marks, std::size_t end, std::size_t& position,
      LineIntake& intake) {
    return takeLines<packDigitsShuffled, true>(data, marks, end, position, intake);
  }
#endif

  static std::size_t takeLinesPlain(const char* data, WordMarks* marks, std::size_t end,
                                    std::size_t& position, LineIntake& intake) {
    return takeLines<packDigitsPlain>(data, marks, end, position, intake);
  }
  static std::size_t takeLinesPlainRecorded(const char* data, WordMarks* marks, std::size_t end,
                                            std::size_t& position, LineIntake& intake) {
    return takeLines<packDigitsPlain, true>(data, marks, end, position, intake);
  }
};

SourceTextReader::SourceTextReader(Source source, Refusal refuse, std::size_t chunkSize,
                                   InstructionSet ceiling, ReadAheadPlan plan)
    : source_(std::move(source)), refuse_(std::move(refuse)), capacity_(chunkSize) {
  static constexpr KernelVersion<MarkWords> markVersions[] = {
#ifdef __x86_64__
      {InstructionSet::avx512vbmi2, Kernels::markWordsAvx512},
      {InstructionSet::avx2, Kernels::markWordsAvx2},
      {InstructionSet::sse2, Kernels::markWordsSse2},
#endif
      {InstructionSet::portable, Kernels::markWordsPlain},
  };
  static constexpr KernelVersion<TakeLines> takeVersions[] = {
#ifdef __x86_64__
      {InstructionSet::avx512vbmi2, Kernels::takeLinesCompressed},
      {InstructionSet::ssse3, Kernels::takeLinesShuffled},
#endif
      {InstructionSet::portable, Kernels::takeLinesPlain},
  };
  static constexpr KernelVersion<TakeLines> recordedVersions[] = {
#ifdef __x86_64__
      {InstructionSet::ssse3, Kernels::takeLinesShuffledRecorded},
#endif
      {InstructionSet::portable, Kernels::takeLinesPlainRecorded},
  };
  markWords_ = pickKernel(markVersions, ceiling).function;
  takeLines_ = pickKernel(takeVersions, ceiling).function;
  takeLinesRecorded_ = pickKernel(recordedVersions, ceiling).function;
  static constexpr KernelVersion<PackDigits> packVersions[] = {
#ifdef __x86_64__
      {InstructionSet::avx512vbmi2, Kernels::packDigitsCompressed},
      {InstructionSet::ssse3, Kernels::packDigitsShuffled},
#endif
      {InstructionSet::portable, Kernels::packDigitsPlain},
  };
  packDigits_ = pickKernel(packVersions, ceiling).function;
  line_.reserve(maxLineLength + 1);
  if (plan.workers > 0 && plan.readAt) {
    readAhead_ = std::make_unique<ReadAhead>(*this, plan);
    if (readAhead_->started()) return;
    readAhead_.reset();
  }
  buffer_ = std::make_unique_for_overwrite<char[]>(chunkSize + 128);
  // Reads land on a cache line, so that no 32-byte load of the marking
  // straddles two.
  data_ = buffer_.get() + (-reinterpret_cast<std::uintptr_t>(buffer_.get()) & 63);
  ownMarks_ = std::make_unique_for_overwrite<WordMarks[]>(chunkSize / 64 + 2);
  marks_ = ownMarks_.get();
}

SourceTextReader::~SourceTextReader() = default;

bool SourceTextReader::fill() {
  position_ = end_ = 0;
  if (physicalEnd_) return false;
  if (readAhead_) return fillAhead();
  try {
    end_ = source_(data_, capacity_);
  } catch (...) {
    raiseFailedRead(std::current_exception());
  }
  if (end_ == 0) physicalEnd_ = true;
  markSpecials(markWords_, data_, end_, marks_);
  return end_ > 0;
}

// The next block read ahead, already marked; a failed read after the last
// block is raised when the reader comes to it.
bool SourceTextReader::fillAhead() {
  if (failedRead_) raiseFailedRead(failedRead_);
  ReadAhead::Block& block = readAhead_->next();
  data_ = block.data;
  marks_ = block.marks.get();
  end_ = block.size;
  ahead_ = &block.taken;
  aheadNext_ = 0;
  physicalEnd_ = block.physicalEnd;
  failedRead_ = block.failure;
  if (end_ == 0 && failedRead_) return fillAhead();
  return end_ > 0;
}

bool SourceTextReader::atEnd() {
  if (textEnded_) return true;
  if (position_ == end_ && !fill()) return true;
  return data_[position_] == ctrlZ;
}

void SourceTextReader::raiseFailedRead(std::exception_ptr failure) {
  if (beforeFailedRead_) beforeFailedRead_();
  std::rethrow_exception(failure);
}

// The specials, digits and blanks of a read, found once for it, so that the
// search for a line's end, its trimming and its digits cost next to nothing
// per line.
void SourceTextReader::markSpecials(MarkWords markWords, char* data, std::size_t size,
                                    WordMarks* marks) {
  const std::size_t words = (size + 63) / 64;
  // The bytes after the end up to the next word are none of the three.
  std::memset(data + size, 'x', words * 64 - size);
  markWords(data, size, marks);
  // The sentinel: a special after the read ends every search.
  marks[words] = {~std::uint64_t{0}, 0, 0};
}

std::size_t SourceTextReader::findSpecial(std::size_t from) const {
  return Kernels::findSpecial(marks_, from, end_);
}

// Adds buffer bytes [from, to) to the line being collected.
void SourceTextReader::keep(std::size_t from, std::size_t to) {
  if (line_.size() + (to - from) > maxLineLength) refuse_(error::illegalFunctionCall);
  line_.append(data_ + from, to - from);
}

std::string_view SourceTextReader::readLine() {
  line_.clear();
  bool collecting = false;  // the line lives in line_, not in the buffer
  bool afterLineFeed = false;
  std::size_t start = position_;
  for (;;) {
    if (position_ == end_) {
      keep(start, position_);
      collecting = true;
      if (!fill()) return line_;
      start = 0;
    }
    std::size_t at = findSpecial(position_);
    if (at > position_) afterLineFeed = false;
    if (!collecting && at - start > maxLineLength) refuse_(error::illegalFunctionCall);
    if (collecting && line_.size() + (at - start) > maxLineLength)
      refuse_(error::illegalFunctionCall);
    position_ = at;
    if (at == end_) continue;
    char c = data_[at];
    if (c == nul) {
      keep(start, at);
      collecting = true;
      start = position_ = at + 1;
    } else if (c == lineFeed || (c == carriageReturn && afterLineFeed)) {
      afterLineFeed = c == lineFeed;
      position_ = at + 1;
    } else if (c == ctrlZ) {
      textEnded_ = true;
      break;
    } else {  // a carriage return ends the line; a line feed after it goes with it
      std::string_view line;
      if (collecting) {
        keep(start, at);
        line = line_;
      } else {
        line = std::string_view(data_ + start, at - start);
      }
      position_ = at + 1;
      for (;;) {
        if (position_ == end_) {
          if (!collecting) {
            keep(start, at);
            line = line_;
            collecting = true;
          }
          if (!fill()) break;
        }
        char next = data_[position_];
        if (next == nul) {
          ++position_;
          continue;
        }
        if (next == lineFeed) ++position_;
        break;
      }
      return line;
    }
  }
  if (collecting) {
    keep(start, position_);
    return line_;
  }
  return std::string_view(data_ + start, position_ - start);
}

}  // namespace dg

namespace dg {

std::size_t SourceTextReader::takeLines(LineIntake& intake) {
  if (ahead_ != nullptr && ahead_->lines > 0 && position_ < ahead_->stop) {
    // The lines before the first one taken ahead come one at a time; those
    // taken ahead are handed over. Past them the marks are as the worker
    // left them, its lines' dropped digits cleared.
    if (position_ < ahead_->start) return 0;
    return takeAhead(intake);
  }
  return takeLines_(data_, marks_, end_, position_, intake);
}

void SourceTextReader::parseAhead(char* data, std::size_t size, WordMarks* marks,
                                  TakenAhead& taken) const {
  markSpecials(markWords_, data, size, marks);
  taken.start = taken.stop = taken.lines = 0;
  // The first CR after a character, followed by a byte of the block: the line
  // after it begins there, or after the line feed that goes with it.
  std::size_t at = Kernels::findSpecial(marks, 1, size);
  for (; at + 1 < size; at = Kernels::findSpecial(marks, at + 1, size)) {
    if (data[at] == ctrlZ) return;  // the text ends in this read
    if (data[at] == carriageReturn && !isSpecial(data[at - 1]) && data[at + 1] != nul) break;
  }
  if (at + 1 >= size) return;
  std::size_t position = at + 1 + (data[at + 1] == lineFeed);
  LineIntake intake{.digits = nullptr,
                    .taken = 0,
                    .limit = size,
                    .ticks = 0,
                    .nextStep = ~std::uint64_t{0},
                    .marks = nullptr,
                    .markCount = 0,
                    .marksLimit = 0,
                    .records = taken.records.get(),
                    .recordLimit = taken.recordLimit};
  taken.start = position;
  taken.lines = takeLinesRecorded_(data, marks, size, position, intake);
  taken.stop = position;
}

// Hands over the lines taken ahead from the one at position_, as the kernel
// would take them: while their digits fit, and no line bringing a step once
// the marks are full.
std::size_t SourceTextReader::takeAhead(LineIntake& intake) {
  const LineRecord* records = ahead_->records.get();
  const std::size_t lines = ahead_->lines;
  // Lines readLine went through are passed; position_ is where one begins.
  while (aheadNext_ < lines && records[aheadNext_].end <= position_) ++aheadNext_;
  const std::size_t from = aheadNext_;
  if (from == lines || intake.taken >= intake.limit) return 0;
  if ((from == 0 ? ahead_->start : records[from - 1].end) != position_) return 0;
  const std::uint32_t ticksBefore = from == 0 ? 0 : records[from - 1].ticks;
  const std::uint32_t digitsBefore = from == 0 ? 0 : records[from - 1].digits;
  // The lines whose digits fit: records[from, to).
  const std::size_t room = intake.limit - intake.taken;
  std::size_t to = static_cast<std::size_t>(
      std::partition_point(records + from, records + lines,
                           [&](const LineRecord& r) { return r.digits - digitsBefore <= room; }) -
      records);
  // The steps those lines bring, each with the digits taken before its tick:
  // the step due at tick intake.nextStep falls on the first line whose ticks
  // reach it, on the character (nextStep - ticks before that line) of it.
  // The lines are walked forward from one step's line to the next, a step
  // being due every ticksPerStep ticks, some dozen lines on.
  auto ticksAfter = [&](std::size_t line) {
    return intake.ticks + (records[line].ticks - ticksBefore);
  };
  std::size_t line = from;  // the line of the next step, once found
  std::size_t lastStepLine = lines;
  while (to > from && ticksAfter(to - 1) >= intake.nextStep) {
    while (ticksAfter(line) < intake.nextStep) ++line;
    if (line != lastStepLine) {
      if (intake.markCount >= intake.marksLimit) {
        to = line;
        break;
      }
      lastStepLine = line;
    }
    const LineRecord& record = records[line];
    const std::uint64_t ticksBeforeLine = line == from ? intake.ticks : ticksAfter(line - 1);
    const std::uint32_t digitsBeforeLine = line == 0 ? 0 : records[line - 1].digits;
    // The digits among the line's characters before the step's.
    const auto before = static_cast<std::size_t>(intake.nextStep - ticksBeforeLine - 1);
    const std::size_t digits = Kernels::countDigits(marks_, record.first, record.first + before);
    intake.marks[intake.markCount++] =
        static_cast<std::uint32_t>(intake.taken + (digitsBeforeLine - digitsBefore) + digits);
    intake.nextStep += ProgressIndicator::ticksPerStep;
  }
  if (to == from) return 0;
  // The digit bits of those lines are theirs alone: the worker cleared those
  // of their dropped characters.
  intake.taken +=
      packDigits_(data_, marks_, position_, records[to - 1].end, intake.digits + intake.taken);
  intake.ticks = ticksAfter(to - 1);
  position_ = records[to - 1].end;
  aheadNext_ = to;
  return to - from;
}

}  // namespace dg
