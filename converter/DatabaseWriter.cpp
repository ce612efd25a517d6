#include "converter/DatabaseWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "files/RaisedError.h"

namespace dg {

// The line intake steps the dots at the console's cadence.
static_assert(LineIntake{}.ticksPerStep == ProgressIndicator::ticksPerStep);

DatabaseWriter::DatabaseWriter(int fd, ProgressIndicator& progress, RaisingFileOperations& fileOps,
                               std::int64_t count)
    : fd_(fd),
      progress_(progress),
      fileOps_(fileOps),
      written_(count),
      extract_(fastestDigitExtractor()),
      firstStep_(static_cast<std::uint64_t>(progress.ticksToNextStep())),
      nextStep_(firstStep_),
      writeBehind_(fileOps) {
  for (Batch& batch : batches_) {
    batch.digits = std::make_unique_for_overwrite<char[]>(capacity + slack);
    batch.marks = std::make_unique_for_overwrite<std::uint32_t[]>(maxMarks + 64);
    if (!writeBehind_.started()) break;
    // The write thread has nothing to do until the first batch is full: it
    // takes the page faults of the next ones' digits meanwhile.
    if (&batch != &batches_[0]) writeBehind_.touchFirst(batch.digits.get(), capacity + slack);
  }
  digits_ = batches_[0].digits.get();
  marks_ = batches_[0].marks.get();
}

void DatabaseWriter::addLineWithSteps(std::string_view characters) {
  if (used_ + characters.size() > capacity || markCount_ >= maxMarks) makeRoom();
  std::int64_t room = highestPosition - written_ - static_cast<std::int64_t>(used_);
  if (static_cast<std::int64_t>(characters.size()) > room &&
      static_cast<std::int64_t>(countDigits(characters)) > room) {
    // The count would pass the highest position: the digits up to there are
    // written, the next one is ticked and refused.
    std::size_t cut = 0;
    for (std::int64_t seen = 0; cut < characters.size(); ++cut) {
      if (static_cast<unsigned char>(characters[cut] - '0') < 10 && ++seen > room) break;
    }
    take(characters.substr(0, cut + 1));
    used_ -= 1;
    flush();
    raiseError(error::badRecordNumber);
  }
  take(characters);
}

void DatabaseWriter::take(std::string_view characters) {
  // The steps that fall on this line, with the digits taken before each.
  std::uint64_t next = firstStep_ + markCount_ * ProgressIndicator::ticksPerStep;
  std::size_t counted = 0;  // characters of the line looked at so far
  std::size_t digits = used_;
  while (next <= ticks_ + characters.size()) {
    auto before = static_cast<std::size_t>(next - ticks_ - 1);
    digits += countDigits(characters.substr(counted, before - counted));
    counted = before;
    marks_[markCount_++] = static_cast<std::uint32_t>(digits);
    next += ProgressIndicator::ticksPerStep;
  }
  nextStep_ = next;
  used_ += extract_(characters, digits_ + used_);
  ticks_ += characters.size();
}

void DatabaseWriter::addLines(SourceTextReader& reader) {
  // Lines are taken only while their length fits: a batch near full is
  // written first, and the highest position leaves its lines to addLine.
  if (capacity - used_ < minRoom || markCount_ >= maxMarks) makeRoom();
  const std::int64_t toHighest = highestPosition - written_;
  const auto limit = static_cast<std::size_t>(std::min<std::int64_t>(
      static_cast<std::int64_t>(capacity), std::max<std::int64_t>(toHighest, 0)));
  if (limit <= used_) return;
  LineIntake intake{.digits = digits_,
                    .taken = used_,
                    .limit = limit,
                    .ticks = ticks_,
                    .nextStep = nextStep_,
                    .marks = marks_,
                    .markCount = markCount_,
                    .marksLimit = maxMarks,
                    .ticksPerStep = ProgressIndicator::ticksPerStep};
  reader.takeLines(intake);
  used_ = intake.taken;
  ticks_ = intake.ticks;
  nextStep_ = intake.nextStep;
  markCount_ = intake.markCount;
}

std::size_t DatabaseWriter::stepsWithin(const std::uint32_t* marks, std::size_t count,
                                        std::size_t digits) {
  std::size_t steps = 0;
  while (steps < count && marks[steps] <= digits) ++steps;
  return steps;
}

// Shows `steps` steps, the first of them `firstStep` ticks on.
void DatabaseWriter::showSteps(std::uint64_t firstStep, std::size_t steps) {
  const std::uint64_t ticks = ticksOfSteps(firstStep, steps);
  if (ticks > 0) progress_.advance(ticks);
}

// On a short write the steps that came before the digit that did not fit
// are shown, then the failure is raised.
void DatabaseWriter::write(std::size_t size) {
  fileOps_.writeAt(fd_, digits_, size, written_,
                   [&](std::size_t stored) { showSteps(firstStep_, stepsWithin(stored)); });
}

void DatabaseWriter::makeRoom() {
  // Writes end on a unit's or a page's boundary, which the page cache takes
  // whole: the digits up to the last boundary they reach go, the rest moves to the
  // front, and the steps whose digits have all gone are shown.
  const auto end = written_ + static_cast<std::int64_t>(used_);
  const std::int64_t boundary = end / writeUnit * writeUnit > written_ ? end / writeUnit * writeUnit
                                                                       : end / pageSize * pageSize;
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(boundary - written_, 0));
  if (size > 0) writeFront(size);
  // Steps of lines without digits that fill the marks go all together.
  if (markCount_ >= maxMarks) flush();
}

void DatabaseWriter::handOver() {
  if (writeBehind_.started() && used_ > 0) writeFront(used_);
}

// The first `size` digits go to the file, on the write thread when there is
// one, and the rest moves to the front.
void DatabaseWriter::writeFront(std::size_t size) {
  const std::size_t steps = stepsWithin(size);
  const std::uint64_t shown = ticksOfSteps(firstStep_, steps);
  if (writeBehind_.started()) {
    // The pages go on the write thread, their steps are shown once their
    // write has ended; the rest starts the next batch, whose buffer is
    // free once the write that had it has ended.
    if (writeBehind_.handedOver() == WriteBehind::maxWrites) waitForOldestWrite();
    writeBehind_.write(fd_, digits_, size, written_);
    Batch& handed = batches_[current_];
    handed.firstStep = firstStep_;
    handed.steps = steps;
    current_ = (current_ + 1) % batches_.size();
    digits_ = batches_[current_].digits.get();
    marks_ = batches_[current_].marks.get();
    std::memcpy(digits_, handed.digits.get() + size, used_ - size);
    for (std::size_t i = steps; i < markCount_; ++i)
      marks_[i - steps] = static_cast<std::uint32_t>(handed.marks[i] - size);
  } else {
    write(size);
    showSteps(firstStep_, steps);
    for (std::size_t i = steps; i < markCount_; ++i)
      marks_[i - steps] = static_cast<std::uint32_t>(marks_[i] - size);
    std::memmove(digits_, digits_ + size, used_ - size);
  }
  if (steps > 0) firstStep_ = ProgressIndicator::ticksPerStep;
  ticks_ -= shown;
  nextStep_ -= shown;
  markCount_ -= steps;
  used_ -= size;
  written_ += static_cast<std::int64_t>(size);
}

void DatabaseWriter::waitForOldestWrite() {
  const Batch& batch =
      batches_[(current_ + batches_.size() - writeBehind_.handedOver()) % batches_.size()];
  WriteBehind::Outcome outcome = writeBehind_.wait();
  // On a short write the steps that came before the digit that did not fit
  // are shown, then the failure is raised, as write() does.
  const std::size_t steps =
      outcome.failure ? stepsWithin(batch.marks.get(), batch.steps, outcome.stored) : batch.steps;
  showSteps(batch.firstStep, steps);
  if (outcome.failure) std::rethrow_exception(outcome.failure);
}

void DatabaseWriter::waitForWrites() {
  while (writeBehind_.handedOver() > 0) waitForOldestWrite();
}

void DatabaseWriter::flush() {
  waitForWrites();
  write(used_);
  progress_.advance(ticks_);
  written_ += static_cast<std::int64_t>(used_);
  used_ = 0;
  ticks_ = 0;
  markCount_ = 0;
  firstStep_ = nextStep_ = static_cast<std::uint64_t>(progress_.ticksToNextStep());
}

}  // namespace dg
