#include "converter/LineIntake.h"

#include <algorithm>

#include "converter/SourceTextBytes.h"

namespace dg {

namespace {

using namespace sourceTextBytes;
constexpr std::size_t droppedCharacters = 5;

inline bool isSpecial(char c) {
  return c == nul || c == lineFeed || c == carriageReturn || c == ctrlZ;
}

// The dropped characters' digits go from the marks of the line that begins
// at `at`, so that the digit bits left are those of the digits taken. Five
// bits go whatever the length: those past a short line are its end's or the
// next line's dropped ones.
[[gnu::always_inline]] inline void clearDroppedDigits(WordMarks* marks, std::size_t at) {
  constexpr std::uint64_t droppedBits = (1u << droppedCharacters) - 1;
  const std::size_t shift = at % 64;
  marks[at / 64].digits &= ~(droppedBits << shift);
  marks[at / 64 + 1].digits &= ~(droppedBits >> 1 >> (63 - shift));
}

// The characters of the line [at, lineEnd) left after the cut and the
// trimming: [first, first + ticks).
struct Trimmed {
  std::size_t first;
  std::size_t ticks;
};
[[gnu::always_inline]] inline Trimmed trimmedLine(const char* data, const WordMarks* marks,
                                                  std::size_t at, std::size_t lineEnd) {
  Trimmed trimmed{lineEnd, 0};
  if (lineEnd - at > droppedCharacters) {
    trimmed.first = firstNonBlank(data, marks, at + droppedCharacters);
    if (trimmed.first < lineEnd)
      trimmed.ticks = lastNonBlank(data, marks, lineEnd) + 1 - trimmed.first;
  }
  return trimmed;
}

// The steps that the ticks of a trimmed line bring, `ticks` having been
// counted before it: for each, the digits taken before its tick go to the
// marks. `digitsBefore` counts the digits up to `counted`.
[[gnu::always_inline]] inline void markSteps(const WordMarks* marks, const Trimmed& line,
                                             std::uint64_t ticks, std::size_t& counted,
                                             std::size_t& digitsBefore, LineIntake& intake) {
  do {
    // The step comes with the tick of this character, before its digit.
    const std::size_t stepAt = line.first + static_cast<std::size_t>(intake.nextStep - ticks - 1);
    digitsBefore += countDigits(marks, counted, stepAt);
    counted = stepAt;
    intake.marks[intake.markCount++] = static_cast<std::uint32_t>(digitsBefore);
    intake.nextStep += intake.ticksPerStep;
  } while (ticks + line.ticks >= intake.nextStep);
}

// LineTaker::take on the read data[0, end), from `position` on; `position`
// ends after the last line taken. With `record`, each line taken goes to
// intake.records too, and no digits are packed.
template <PackDigits pack, bool record = false>
[[gnu::always_inline]] inline std::size_t takeLines(const char* data, WordMarks* marks,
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
    if (after == nul || length > LineTaker::maxLineLength) break;
    if constexpr (record) {
      if (lines == intake.recordLimit) break;
    }

    clearDroppedDigits(marks, at);
    const Trimmed line = trimmedLine(data, marks, at, lineEnd);
    if (ticks + line.ticks >= intake.nextStep) [[unlikely]] {
      if (intake.markCount >= intake.marksLimit) break;
      markSteps(marks, line, ticks, counted, digitsBefore, intake);
    }
    ticks += line.ticks;
    at = lineEnd + 1;
    if (after == lineFeed) {
      // That line feed goes with the CR.
      ++at;
      while (pending == 0) pending = marks[++w].specials;
      pending &= pending - 1;
    }
    if constexpr (record) {
      digitsRecorded += countDigits(marks, line.first, line.first + line.ticks);
      intake.records[lines] = {.end = static_cast<std::uint32_t>(at),
                               .first = static_cast<std::uint32_t>(line.first),
                               .ticks = static_cast<std::uint32_t>(ticks - intake.ticks),
                               .digits = static_cast<std::uint32_t>(digitsRecorded)};
    }
    ++lines;
  }
  // Ahead of the reader the digits are left in the read, for the reader to
  // pack once it knows where they go.
  if constexpr (!record) intake.taken += pack(data, marks, start, at, intake.digits + intake.taken);
  intake.ticks = ticks;
  position = at;
  return lines;
}

// The versions by instruction set, each with the searches in the marks
// inlined for its own (popcnt, beyond the portable form).

std::size_t takeLinesPlain(const char* data, WordMarks* marks, std::size_t end,
                           std::size_t& position, LineIntake& intake) {
  return takeLines<packDigitsPlain>(data, marks, end, position, intake);
}
std::size_t takeLinesPlainRecorded(const char* data, WordMarks* marks, std::size_t end,
                                   std::size_t& position, LineIntake& intake) {
  return takeLines<packDigitsPlain, true>(data, marks, end, position, intake);
}

#ifdef __x86_64__
[[gnu::target("ssse3,popcnt")]] std::size_t takeLinesShuffled(const char* data, WordMarks* marks,
                                                              std::size_t end,
                                                              std::size_t& position,
                                                              LineIntake& intake) {
  return takeLines<packDigitsShuffled>(data, marks, end, position, intake);
}
// Recording, no digits are packed: of the set, the popcnt counts.
[[gnu::target("ssse3,popcnt")]] std::size_t takeLinesShuffledRecorded(const char* data,
                                                                      WordMarks* marks,
                                                                      std::size_t end,
                                                                      std::size_t& position,
                                                                      LineIntake& intake) {
  return takeLines<packDigitsShuffled, true>(data, marks, end, position, intake);
}
[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt")]] std::size_t takeLinesCompressed(
    const char* data, WordMarks* marks, std::size_t end, std::size_t& position,
    LineIntake& intake) {
  return takeLines<packDigitsCompressed>(data, marks, end, position, intake);
}
#endif

}  // namespace

LineTaker::LineTaker(InstructionSet ceiling) : pack_(fastestPackDigits(ceiling)) {
  static constexpr KernelVersion<Take> takeVersions[] = {
#ifdef __x86_64__
      {InstructionSet::avx512vbmi2, takeLinesCompressed},
      {InstructionSet::ssse3, takeLinesShuffled},
#endif
      {InstructionSet::portable, takeLinesPlain},
  };
  static constexpr KernelVersion<Take> recordedVersions[] = {
#ifdef __x86_64__
      {InstructionSet::ssse3, takeLinesShuffledRecorded},
#endif
      {InstructionSet::portable, takeLinesPlainRecorded},
  };
  take_ = pickKernel(takeVersions, ceiling).function;
  takeRecorded_ = pickKernel(recordedVersions, ceiling).function;
}

void LineTaker::takeAhead(const char* data, std::size_t size, WordMarks* marks,
                          TakenAhead& taken) const {
  taken.start = taken.stop = taken.lines = 0;
  // The first CR after a character, followed by a byte of the block: the line
  // after it begins there, or after the line feed that goes with it.
  std::size_t at = findSpecial(marks, 1, size);
  for (; at + 1 < size; at = findSpecial(marks, at + 1, size)) {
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
  taken.lines = takeRecorded_(data, marks, size, position, intake);
  taken.stop = position;
}

std::size_t LineTaker::handOver(const TakenAhead& taken, std::size_t& next, const char* data,
                                const WordMarks* marks, std::size_t& position,
                                LineIntake& intake) const {
  const LineRecord* records = taken.records.get();
  const std::size_t lines = taken.lines;
  // Lines readLine went through are passed; `position` is where one begins.
  while (next < lines && records[next].end <= position) ++next;
  const std::size_t from = next;
  if (from == lines || intake.taken >= intake.limit) return 0;
  if ((from == 0 ? taken.start : records[from - 1].end) != position) return 0;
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
    const std::size_t digits = countDigits(marks, record.first, record.first + before);
    intake.marks[intake.markCount++] =
        static_cast<std::uint32_t>(intake.taken + (digitsBeforeLine - digitsBefore) + digits);
    intake.nextStep += intake.ticksPerStep;
  }
  if (to == from) return 0;
  // The digit bits of those lines are theirs alone: the worker cleared those
  // of their dropped characters.
  intake.taken += pack_(data, marks, position, records[to - 1].end, intake.digits + intake.taken);
  intake.ticks = ticksAfter(to - 1);
  position = records[to - 1].end;
  next = to;
  return to - from;
}

}  // namespace dg
