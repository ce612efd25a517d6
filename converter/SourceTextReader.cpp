#include "SourceTextReader.h"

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
}  // namespace

SourceTextReader::SourceTextReader(Source source, Refusal refuse, std::size_t chunkSize)
    : source_(std::move(source)),
      refuse_(std::move(refuse)),
      capacity_(chunkSize),
      buffer_(std::make_unique<char[]>(chunkSize)) {
#ifdef __x86_64__
  wide_ = __builtin_cpu_supports("avx2");
#endif
  line_.reserve(maxLineLength + 1);
}

bool SourceTextReader::fill() {
  position_ = end_ = 0;
  if (physicalEnd_) return false;
  end_ = source_(buffer_.get(), capacity_);
  if (end_ == 0) physicalEnd_ = true;
  return end_ > 0;
}

bool SourceTextReader::atEnd() {
  if (textEnded_) return true;
  if (position_ == end_ && !fill()) return true;
  return buffer_[position_] == ctrlZ;
}

#ifdef __x86_64__
__attribute__((target("avx2"))) std::size_t findSpecialWide(const char* data, std::size_t i,
                                                            std::size_t end) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lf = _mm256_set1_epi8(lineFeed);
  const __m256i cr = _mm256_set1_epi8(carriageReturn);
  const __m256i eof = _mm256_set1_epi8(ctrlZ);
  for (; i + 32 <= end; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    __m256i hit =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, zero), _mm256_cmpeq_epi8(v, lf)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, eof)));
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hit));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  for (; i < end; ++i)
    if (isSpecial(data[i])) return i;
  return end;
}
#endif

// Index of the first NUL, LF, CR or Ctrl-Z at or after `from`, or end_.
std::size_t SourceTextReader::findSpecial(std::size_t from) const {
  const char* data = buffer_.get();
  std::size_t i = from;
#ifdef __x86_64__
  if (wide_) return findSpecialWide(data, i, end_);
#endif
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i lf = _mm_set1_epi8(lineFeed);
  const __m128i cr = _mm_set1_epi8(carriageReturn);
  const __m128i eof = _mm_set1_epi8(ctrlZ);
  for (; i + 16 <= end_; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, lf)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, eof)));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < end_; ++i)
    if (isSpecial(data[i])) return i;
  return end_;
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
