#pragma once
// Fills the digit database: each digit at the next position, in order. Digits
// are collected and handed to the file in one call before the dots of their
// characters are shown, so the screen never runs ahead of the file and a full
// disk is reported after the same dots as digit-by-digit writing would give.
// Whole pages go to the file on a thread of their own (WriteBehind) while the
// next batch is collected; their steps are shown once that write has ended.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "console/ProgressIndicator.h"
#include "converter/DigitKernels.h"
#include "converter/SourceTextReader.h"
#include "converter/WriteBehind.h"
#include "cpu/InstructionSet.h"
#include "files/RaisingFileOperations.h"

namespace dg {

class DatabaseWriter {
 public:
  DatabaseWriter(int fd, ProgressIndicator& progress, RaisingFileOperations& fileOps,
                 std::int64_t count = 0);

  // Ticks every character of a cut and trimmed line and takes its digits.
  void addLine(std::string_view characters) {
    // Once per line: the rare cases (a full batch, a step on this line, the
    // highest position near) go the long way.
    if (used_ + characters.size() > capacity || ticks_ + characters.size() >= nextStep_ ||
        written_ + static_cast<std::int64_t>(used_ + characters.size()) > highestPosition)
      return addLineWithSteps(characters);
    used_ += extract_(characters, digits_ + used_);
    ticks_ += characters.size();
  }
  // Takes the whole lines that `reader` cuts, trims and extracts itself.
  void addLines(SourceTextReader& reader);
  // Writes the digits collected so far, then shows the steps of their ticks.
  void flush();
  // Hands the digits collected so far to the write thread, if there is one,
  // without waiting for it; flush() waits.
  void handOver();
  std::int32_t count() const { return static_cast<std::int32_t>(written_ + used_); }

 private:
  // Writes end where the file's 1 MiB units do, which the page cache holds in
  // large pages; a batch holds a unit and room for the lines past it.
  static constexpr std::int64_t writeUnit = 1 << 20;
  static constexpr std::size_t capacity = (1 << 20) + (1 << 17);
  static constexpr std::size_t slack = 64;
  static constexpr std::size_t minRoom = 1 << 16;
  static constexpr std::int64_t pageSize = 4096;
  static constexpr std::size_t maxMarks = 1 << 14;
  static constexpr std::int64_t highestPosition = 2147483647;
  void addLineWithSteps(std::string_view characters);
  void take(std::string_view characters);
  // Writes all but the digits past the last unit boundary (the last page
  // boundary when they reach none), or all when the steps' marks are full.
  void makeRoom();
  void writeFront(std::size_t size);
  void write(std::size_t size);
  // The first of the `count` steps at `marks` whose digits are not all among
  // the first `digits`.
  static std::size_t stepsWithin(const std::uint32_t* marks, std::size_t count, std::size_t digits);
  std::size_t stepsWithin(std::size_t digits) const {
    return stepsWithin(marks_, markCount_, digits);
  }
  // The ticks that bring `steps` steps, the first of them `firstStep` ticks on.
  static std::uint64_t ticksOfSteps(std::uint64_t firstStep, std::size_t steps) {
    return steps == 0 ? 0 : firstStep + (steps - 1) * ProgressIndicator::ticksPerStep;
  }
  void showSteps(std::uint64_t firstStep, std::size_t steps);
  // Waits for the oldest write in progress, shows its steps or raises its failure.
  void waitForOldestWrite();
  // The same for every write in progress, oldest first.
  void waitForWrites();

  int fd_;
  ProgressIndicator& progress_;
  RaisingFileOperations& fileOps_;
  std::int64_t written_;  // digits in the file before this batch
  DigitExtractor extract_;
  // A batch's digits and, for each of its steps, the digits taken before it;
  // once handed to the write thread, where its steps begin and how many
  // there are.
  struct Batch {
    std::unique_ptr<char[]> digits;
    std::unique_ptr<std::uint32_t[]> marks;
    std::uint64_t firstStep = 0;
    std::size_t steps = 0;
  };
  // The batch being collected is batches_[current_], the ones on their way
  // to the file, oldest first, those before it (without a write thread
  // there is only the one).
  std::array<Batch, 1 + WriteBehind::maxWrites> batches_;
  std::size_t current_ = 0;
  char* digits_;          // batches_[current_].digits
  std::uint32_t* marks_;  // batches_[current_].marks
  std::size_t used_ = 0;
  std::uint64_t ticks_ = 0;      // ticks of this batch, not yet shown
  std::uint64_t firstStep_ = 0;  // the batch tick that brings the first step
  std::uint64_t nextStep_ = 0;   // the batch tick that brings the next step
  std::size_t markCount_ = 0;    // marks_ in use
  WriteBehind writeBehind_;      // last: it ends before the buffers it writes from go
};

}  // namespace dg
