#pragma once
// The line intake: the converter's common case, whole plain lines of a read
// cut, trimmed, ticked and their digits packed in one pass over the read's
// marks, with the steps of the dots those ticks bring. On a read-ahead
// worker the lines of a block are only recorded, and the reader hands them
// over from the records once it reaches them.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "converter/DigitKernels.h"
#include "cpu/InstructionSet.h"

namespace dg {

// A line taken ahead of the reader (ReadAhead): where the next line begins and
// where its cut and trimmed characters begin, in its read; the ticks and the
// digits of the lines taken ahead so far, this one's included.
struct LineRecord {
  std::uint32_t end;
  std::uint32_t first;
  std::uint32_t ticks;
  std::uint32_t digits;
};

// Where whole lines go, as digit-by-digit work would have met them: each
// digit at digits[taken], then taken + 1; one tick per character of the cut
// and trimmed line; and for each step those ticks bring (the tick numbered
// nextStep, then every ticksPerStep on) the digits taken before that tick,
// appended to marks.
struct LineIntake {
  char* digits;  // with room for 64 bytes more than `limit`
  std::size_t taken;
  std::size_t limit;  // lines are taken only while their digits, all told, fit in limit - taken
  std::uint64_t ticks;
  std::uint64_t nextStep;
  std::uint32_t* marks;  // with room for 64 marks beyond `marksLimit`
  std::size_t markCount;
  std::size_t marksLimit;  // no line that brings a step is taken once this many are there
  // Ahead of the reader, each line taken is recorded, up to recordLimit lines,
  // and its digits are left in the read (`digits` and `taken` unused).
  LineRecord* records = nullptr;
  std::size_t recordLimit = 0;
  // The cadence of the dots: the ticks from one step to the next.
  std::uint64_t ticksPerStep = 1024;
};

// The plain lines of one block that a worker took ahead, from the first
// line start the bytes before the block cannot move: the one after a CR
// that follows a character (such a CR always ends a line) and is followed
// by a byte of the block other than NUL. The reader hands them over only
// from a line it reached itself at one's beginning.
struct TakenAhead {
  std::size_t start = 0;  // where records[0]'s line begins
  std::size_t lines = 0;  // the lines taken: records[0, lines)
  std::size_t stop = 0;   // where the line after the last taken begins; `start` when none
  std::unique_ptr<LineRecord[]> records;
  std::size_t recordLimit = 0;
};

// The intake's kernels, the fastest the processor runs up to a ceiling.
class LineTaker {
 public:
  static constexpr std::size_t maxLineLength = 32766;

  explicit LineTaker(InstructionSet ceiling);

  // Takes the whole lines of the read data[0, end) from `position` on that
  // the line rules leave plain (no NUL, LF or Ctrl-Z in them, no longer than
  // the limit, ended by a CR whose next byte is in the read and no NUL) while
  // they fit in `intake`; `position` ends after the last line taken. Returns
  // the number of lines taken.
  std::size_t take(const char* data, WordMarks* marks, std::size_t end, std::size_t& position,
                   LineIntake& intake) const {
    return take_(data, marks, end, position, intake);
  }
  // On a worker: the plain lines of a marked block of `size` bytes, recorded
  // in `taken`, their digits left in the block.
  void takeAhead(const char* data, std::size_t size, WordMarks* marks, TakenAhead& taken) const;
  // take() from what a worker took, from its line that begins at `position`
  // on (`next`: the first of its lines not yet passed): while their digits
  // fit, and no line bringing a step once the marks are full.
  std::size_t handOver(const TakenAhead& taken, std::size_t& next, const char* data,
                       const WordMarks* marks, std::size_t& position, LineIntake& intake) const;

  using Take = std::size_t (*)(const char* data, WordMarks* marks, std::size_t end,
                               std::size_t& position, LineIntake& intake);

 private:
  Take take_;
  Take takeRecorded_;  // the same, recording each line for TakenAhead, packing none
  PackDigits pack_;
};

}  // namespace dg
