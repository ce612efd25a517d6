#pragma once
// Reads the source text line by line: CR, CR LF and, at the end, nothing end a
// line; a line feed not taken by a CR is a character, and so is a CR right
// after such line feeds; NUL bytes are dropped first; Ctrl-Z or the physical
// end ends the text. Lines are handed out as views, copied only when they
// straddle a read or hold a NUL. For the converter's common case, takeLines
// also cuts and trims whole lines and takes their digits itself. A file may be
// read ahead (ReadAhead): worker threads read its blocks, mark them and take
// their plain lines while the reader goes through the blocks before, and
// takeLines then hands over what a worker took.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cpu/InstructionSet.h"
#include "files/ErrorNumbers.h"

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

// Where takeLines puts what whole lines give, as digit-by-digit work would
// have met it: each digit at digits[taken], then taken + 1; one tick per
// character of the cut and trimmed line; and for each step those ticks bring
// (the tick numbered nextStep, then every ProgressIndicator::ticksPerStep on)
// the digits taken before that tick, appended to marks.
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
};

class ReadAhead;

// How a file is read ahead: `workers` threads read blocks of `blockSize`
// bytes, each at its place in the text, and mark them and take their plain
// lines; `depth` blocks are held. `readAt` reads up to `size` bytes at
// `offset`, fewer only at the end, and throws a failure; a block is read a
// chunk at a time. No workers: each read is done when the reader needs it,
// through the reader's Source, and marked on the reader's thread.
struct ReadAheadPlan {
  unsigned workers = 0;
  std::size_t blockSize = 1 << 18;
  std::size_t depth = 6;
  std::function<std::size_t(char* buffer, std::size_t size, std::int64_t offset)> readAt;
};

class SourceTextReader {
 public:
  static constexpr std::size_t maxLineLength = 32766;
  // Fills `buffer` with up to `size` bytes; 0 at the physical end. A failure
  // is thrown.
  using Source = std::function<std::size_t(char* buffer, std::size_t size)>;
  // Called for a line over the limit; does not return.
  using Refusal = std::function<void(ErrorNumber)>;

  // Per 64-byte word of a read, one bit per byte.
  struct WordMarks {
    std::uint64_t specials;  // NUL, LF, CR, Ctrl-Z
    std::uint64_t digits;    // 0 to 9; takeLines clears those of dropped characters
    std::uint64_t blanks;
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

  // `ceiling`: the best instruction set the reader's fast path may use.
  SourceTextReader(Source source, Refusal refuse, std::size_t chunkSize = 1 << 17,
                   InstructionSet ceiling = InstructionSet::avx512vbmi2, ReadAheadPlan plan = {});
  ~SourceTextReader();
  // Called before a failed read is raised, when the reader comes to it: after
  // the lines of the reads before it, however far ahead it was done.
  void beforeFailedRead(std::function<void()> call) { beforeFailedRead_ = std::move(call); }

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
  friend class ReadAhead;
  // Marks the `size` bytes at `data` a word at a time; the bytes after them
  // up to the next word are none of the three.
  using MarkWords = void (*)(const char* data, std::size_t size, WordMarks* marks);
  // Copies the bytes in [from, to) whose digit bits are set to `out`; returns
  // how many. May write 64 bytes beyond them.
  using PackDigits = std::size_t (*)(const char* data, const WordMarks* marks, std::size_t from,
                                     std::size_t to, char* out);
  using TakeLines = std::size_t (*)(const char* data, WordMarks* marks, std::size_t end,
                                    std::size_t& position, LineIntake& intake);

  struct Kernels;

  bool fill();
  bool fillAhead();
  // Calls beforeFailedRead, then raises `failure`.
  [[noreturn]] void raiseFailedRead(std::exception_ptr failure);
  void keep(std::size_t from, std::size_t to);
  // Marks the `size` bytes at `data`, which have room for a word more, and
  // ends `marks` with the sentinel.
  static void markSpecials(MarkWords markWords, char* data, std::size_t size, WordMarks* marks);
  // On a worker: marks a block of ReadAhead and takes its plain lines.
  void parseAhead(char* data, std::size_t size, WordMarks* marks, TakenAhead& taken) const;
  // takeLines from what a worker took, when position_ is at one of its lines.
  std::size_t takeAhead(LineIntake& intake);
  // Index of the first NUL, LF, CR or Ctrl-Z at or after `from`, or end_.
  std::size_t findSpecial(std::size_t from) const;

  Source source_;
  Refusal refuse_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<WordMarks[]> ownMarks_;
  // The current read and its marks: buffer_ at its first 64-byte boundary
  // and ownMarks_, or a block of readAhead_.
  char* data_ = nullptr;
  WordMarks* marks_ = nullptr;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  bool physicalEnd_ = false;
  bool textEnded_ = false;
  // The fastest versions the processor runs, up to the ceiling.
  MarkWords markWords_;
  TakeLines takeLines_;
  TakeLines takeLinesRecorded_;  // the same, recording each line for TakenAhead, packing none
  PackDigits packDigits_;
  std::string line_;
  std::function<void()> beforeFailedRead_;
  // Reading ahead: what a worker took of the current read, the first of its
  // lines not yet passed, and the failed read after the current one.
  const TakenAhead* ahead_ = nullptr;
  std::size_t aheadNext_ = 0;
  std::exception_ptr failedRead_;
  std::unique_ptr<ReadAhead> readAhead_;  // last: its workers end before what they use
};

}  // namespace dg
