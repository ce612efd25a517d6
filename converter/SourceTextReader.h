#pragma once
// Reads the source text line by line: CR, CR LF and, at the end, nothing end a
// line; a line feed not taken by a CR is a character, and so is a CR right
// after such line feeds; NUL bytes are dropped first; Ctrl-Z or the physical
// end ends the text. Lines are handed out as views, copied only when they
// straddle a read or hold a NUL. For the converter's common case, takeLines
// also cuts and trims whole lines and takes their digits itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cpu/InstructionSet.h"
#include "files/ErrorNumbers.h"

namespace dg {

// Where takeLines puts what whole lines give, as digit-by-digit work would
// have met it: each digit at digits[taken], then taken + 1; one tick per
// character of the cut and trimmed line; and for each step those ticks bring
// (the tick numbered nextStep, then every ProgressIndicator::ticksPerStep on)
// the digits taken before that tick, appended to marks.
struct LineIntake {
  char* digits;  // with room for 8 bytes more than `limit`
  std::size_t taken;
  std::size_t limit;  // lines are taken while their lengths, all told, fit in limit - taken
  std::uint64_t ticks;
  std::uint64_t nextStep;
  std::uint32_t* marks;  // with room for 64 marks beyond `marksLimit`
  std::size_t markCount;
  std::size_t marksLimit;  // no line that brings a step is taken once this many are there
};

class SourceTextReader {
 public:
  static constexpr std::size_t maxLineLength = 32766;
  // Fills `buffer` with up to `size` bytes; 0 at the physical end.
  using Source = std::function<std::size_t(char* buffer, std::size_t size)>;
  // Called for a line over the limit; does not return.
  using Refusal = std::function<void(ErrorNumber)>;

  // `ceiling`: the best instruction set the reader's fast path may use.
  SourceTextReader(Source source, Refusal refuse, std::size_t chunkSize = 1 << 17,
                   InstructionSet ceiling = InstructionSet::avx512vbmi2);

  bool atEnd();
  // The next line without its end; valid until the next call.
  std::string_view readLine();
  // Takes the whole lines of the current read that the line rules leave
  // plain (no NUL, LF or Ctrl-Z in them, no longer than the limit, ended by a
  // CR whose next byte is in this read and no NUL) while they fit in
  // `intake`: each has its first five characters dropped, the blanks at both
  // ends of the rest trimmed, and what remains ticked and its digits taken,
  // as cutAndTrim and the converter would. Stops before the first other
  // line, which readLine reads then; reads nothing itself. Returns the
  // number of lines taken.
  std::size_t takeLines(LineIntake& intake);

 private:
  // Per 64-byte word of the buffer, one bit per byte.
  struct WordMarks {
    std::uint64_t specials;  // NUL, LF, CR, Ctrl-Z
    std::uint64_t digits;    // 0 to 9; takeLines clears those of dropped characters
    std::uint64_t blanks;
  };
  // Marks the `size` bytes at `data` a word at a time; the bytes after them
  // up to the next word are none of the three.
  using MarkWords = void (*)(const char* data, std::size_t size, WordMarks* marks);
  // Copies the bytes in [from, to) whose digit bits are set to `out`; returns
  // how many. May write 8 bytes beyond them.
  using PackDigits = std::size_t (*)(const char* data, const WordMarks* marks, std::size_t from,
                                     std::size_t to, char* out);
  using TakeLines = std::size_t (*)(const char* data, WordMarks* marks, std::size_t end,
                                    std::size_t& position, LineIntake& intake);

  struct Kernels;

  bool fill();
  void keep(std::size_t from, std::size_t to);
  void markSpecials();
  // Index of the first NUL, LF, CR or Ctrl-Z at or after `from`, or end_.
  std::size_t findSpecial(std::size_t from) const;

  Source source_;
  Refusal refuse_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  char* data_;  // in buffer_, at its first 64-byte boundary
  std::unique_ptr<WordMarks[]> marks_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  bool physicalEnd_ = false;
  bool textEnded_ = false;
  // The fastest versions the processor runs, up to the ceiling.
  MarkWords markWords_;
  TakeLines takeLines_;
  std::string line_;
};

}  // namespace dg
