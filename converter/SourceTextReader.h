#pragma once
// Reads the source text line by line: CR, CR LF and, at the end, nothing end a
// line; a line feed not taken by a CR is a character, and so is a CR right
// after such line feeds; NUL bytes are dropped first; Ctrl-Z or the physical
// end ends the text. Lines are handed out as views, copied only when they
// straddle a read or hold a NUL. For the converter's common case, takeLines
// hands whole plain lines to a LineIntake, cut, trimmed and their digits
// taken (LineTaker). A file may be read ahead (ReadAhead): worker threads
// read its blocks, mark them and take their plain lines while the reader
// goes through the blocks before, and takeLines then hands over what a
// worker took.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "converter/DigitKernels.h"
#include "converter/LineIntake.h"
#include "cpu/InstructionSet.h"
#include "files/ErrorNumbers.h"

namespace dg {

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
  static constexpr std::size_t maxLineLength = LineTaker::maxLineLength;
  // Fills `buffer` with up to `size` bytes; 0 at the physical end. A failure
  // is thrown.
  using Source = std::function<std::size_t(char* buffer, std::size_t size)>;
  // Called for a line over the limit; does not return.
  using Refusal = std::function<void(ErrorNumber)>;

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
  bool fill();
  bool fillAhead();
  // Calls beforeFailedRead, then raises `failure`.
  [[noreturn]] void raiseFailedRead(std::exception_ptr failure);
  void keep(std::size_t from, std::size_t to);
  // The line from `start` (or line_, when `collecting`) up to the CR at `at`
  // that ends it; the NULs after the CR and a line feed after those passed,
  // the line first copied to line_ when a read must follow.
  std::string_view endLine(std::size_t start, std::size_t at, bool collecting);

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
  LineTaker lineTaker_;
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
