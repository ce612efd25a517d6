#include "converter/SourceTextReader.h"

#include <cstdint>
#include <cstring>

#ifdef __x86_64__
#include <immintrin.h>
#endif

namespace dg {

namespace {
constexpr char nul = 0;
constexpr char lineFeed = 10;
constexpr char carriageReturn = 13;
constexpr char ctrlZ = 26;

inline bool isSpecial(char c) {
  return c == nul || c == lineFeed || c == carriageReturn || c == ctrlZ;
}

void markSpecialsPlain(const char* data, std::size_t words, std::uint64_t* bits) {
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 64; ++i)
      word |= static_cast<std::uint64_t>(isSpecial(data[64 * w + i])) << i;
    bits[w] = word;
  }
}
}  // namespace

#ifdef __x86_64__
namespace {

[[gnu::target("avx2")]] inline std::uint64_t specialsOf32(const char* at) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  __m256i hit =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(lineFeed))),
                      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(carriageReturn)),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(ctrlZ))));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
}

[[gnu::target("avx2")]] void markSpecialsWide(const char* data, std::size_t words,
                                              std::uint64_t* bits) {
  for (std::size_t w = 0; w < words; ++w)
    bits[w] = specialsOf32(data + 64 * w) | specialsOf32(data + 64 * w + 32) << 32;
}

}  // namespace
#endif

SourceTextReader::SourceTextReader(Source source, Refusal refuse, std::size_t chunkSize,
                                   InstructionSet ceiling)
    : source_(std::move(source)),
      refuse_(std::move(refuse)),
      capacity_(chunkSize),
      buffer_(std::make_unique<char[]>(chunkSize + 64)),
      specials_(std::make_unique<std::uint64_t[]>(chunkSize / 64 + 1)) {
  static constexpr KernelVersion<decltype(markWords_)> versions[] = {
#ifdef __x86_64__
      {InstructionSet::avx2, markSpecialsWide},
#endif
      {InstructionSet::portable, markSpecialsPlain},
  };
  markWords_ = pickKernel(versions, ceiling).function;
  line_.reserve(maxLineLength + 1);
}

bool SourceTextReader::fill() {
  position_ = end_ = 0;
  if (physicalEnd_) return false;
  end_ = source_(buffer_.get(), capacity_);
  if (end_ == 0) physicalEnd_ = true;
  markSpecials();
  return end_ > 0;
}

bool SourceTextReader::atEnd() {
  if (textEnded_) return true;
  if (position_ == end_ && !fill()) return true;
  return buffer_[position_] == ctrlZ;
}

// One bit per byte read: set for a NUL, LF, CR or Ctrl-Z. Found once per read,
// so that the search for a line's end costs next to nothing per line.
void SourceTextReader::markSpecials() {
  const std::size_t words = (end_ + 63) / 64;
  char* data = buffer_.get();
  // The bytes after the end up to the next word are no line ends.
  std::memset(data + end_, 'x', words * 64 - end_);
  markWords_(data, words, specials_.get());
}

// Index of the first NUL, LF, CR or Ctrl-Z at or after `from`, or end_.
std::size_t SourceTextReader::findSpecial(std::size_t from) const {
  if (from >= end_) return end_;
  const std::size_t words = (end_ + 63) / 64;
  std::size_t w = from / 64;
  std::uint64_t bits = specials_[w] & (~std::uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++w == words) return end_;
    bits = specials_[w];
  }
  return w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// Adds buffer bytes [from, to) to the line being collected.
void SourceTextReader::keep(std::size_t from, std::size_t to) {
  if (line_.size() + (to - from) > maxLineLength) refuse_(error::illegalFunctionCall);
  line_.append(buffer_.get() + from, to - from);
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
    char c = buffer_[at];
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
        line = std::string_view(buffer_.get() + start, at - start);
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
        char next = buffer_[position_];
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
  return std::string_view(buffer_.get() + start, position_ - start);
}

}  // namespace dg
