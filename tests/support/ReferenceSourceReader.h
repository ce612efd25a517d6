#pragma once
// The line rules of the source text, one byte at a time, for comparison with
// the buffered SourceTextReader: NUL dropped before anything else looks at the
// bytes; CR ends a line unless it directly follows a line feed of the line; a
// line feed right after an ending CR goes with it; Ctrl-Z or the physical end
// ends the text and the line; a line over 32766 characters is refused. Then
// the converter's work on each line, a character at a time, beside the
// reader's own cutting, trimming and taking of digits (takeLines).
// Shared by the unit tests and the fuzz target of the reader.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/ProgressIndicator.h"
#include "converter/ConverterFlow.h"
#include "converter/SourceTextReader.h"
#include "files/ErrorNumbers.h"

namespace dg {

class ReferenceSourceReader {
 public:
  static constexpr std::size_t maxLineLength = 32766;

  explicit ReferenceSourceReader(std::string_view bytes) : bytes_(bytes) {}

  bool atEnd() const { return at_ == bytes_.size() || bytes_[at_] == ctrlZ; }

  // The next line, or nothing when it is too long to be read.
  std::optional<std::string> readLine() {
    std::string line;
    bool afterLineFeed = false;
    while (at_ < bytes_.size()) {
      const char c = bytes_[at_];
      if (c == nul) {
        ++at_;
        continue;
      }
      if (c == ctrlZ) break;  // stays unread: the text has ended
      ++at_;
      if (c == carriageReturn && !afterLineFeed) {
        skipNuls();
        if (at_ < bytes_.size() && bytes_[at_] == lineFeed) ++at_;
        break;
      }
      afterLineFeed = c == lineFeed;
      line += c;
    }
    if (line.size() > maxLineLength) return std::nullopt;
    return line;
  }

 private:
  static constexpr char nul = 0;
  static constexpr char lineFeed = 10;
  static constexpr char carriageReturn = 13;
  static constexpr char ctrlZ = 26;

  void skipNuls() {
    while (at_ < bytes_.size() && bytes_[at_] == nul) ++at_;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

// What a whole read of a text gives: its lines, and the error of a refused one.
struct Reading {
  std::vector<std::string> lines;
  std::optional<ErrorNumber> refusal{};
  bool operator==(const Reading&) const = default;
};

inline Reading readByReference(std::string_view bytes) {
  Reading reading;
  ReferenceSourceReader reader(bytes);
  while (!reader.atEnd()) {
    std::optional<std::string> line = reader.readLine();
    if (!line) {
      reading.refusal = error::illegalFunctionCall;
      break;
    }
    reading.lines.push_back(std::move(*line));
  }
  return reading;
}

// How many of the `available` bytes (more than one) a read hands out, as a
// pipe may hand out fewer than asked.
using ShortReads = std::function<std::size_t(std::size_t available)>;

// The reads of `bytes` from `offset` on, as the source text's descriptor would
// give them: short ones when `shortReads` is given.
inline auto sourceOf(std::string_view bytes, std::size_t& offset, const ShortReads& shortReads) {
  return [bytes, &offset, shortReads](char* buffer, std::size_t size) {
    std::size_t n = std::min(size, bytes.size() - offset);
    if (shortReads && n > 1) n = shortReads(n);
    std::memcpy(buffer, bytes.data() + offset, n);
    offset += n;
    return n;
  };
}

// How a text is read ahead in a test: no workers, as from a pipe; or as from
// a file, by `workers` threads in blocks of `blockSize` bytes, `depth` held.
struct Ahead {
  unsigned workers = 0;
  std::size_t blockSize = 1 << 18;
  std::size_t depth = 6;
};

// The plan that reads `bytes` as a file, by `ahead`.
inline ReadAheadPlan planOf(std::string_view bytes, const Ahead& ahead) {
  ReadAheadPlan plan{
      .workers = ahead.workers, .blockSize = ahead.blockSize, .depth = ahead.depth, .readAt = {}};
  if (ahead.workers > 0) {
    plan.readAt = [bytes](char* buffer, std::size_t size, std::int64_t offset) {
      const auto at = std::min(static_cast<std::size_t>(offset), bytes.size());
      const std::size_t n = std::min(size, bytes.size() - at);
      std::memcpy(buffer, bytes.data() + at, n);
      return n;
    };
  }
  return plan;
}

// Reads `bytes` with SourceTextReader in chunks of at most `chunk`, with short
// reads when `shortReads` is given (not when read ahead), its fast path at
// most `ceiling`.
inline Reading readBySourceTextReader(std::string_view bytes, std::size_t chunk,
                                      const ShortReads& shortReads = {},
                                      InstructionSet ceiling = InstructionSet::avx512vbmi2,
                                      const Ahead& ahead = {}) {
  struct Refused {
    ErrorNumber number;
  };
  std::size_t offset = 0;
  auto source = sourceOf(bytes, offset, shortReads);
  Reading reading;
  SourceTextReader reader(
      source, [](ErrorNumber number) { throw Refused{number}; }, chunk, ceiling,
      planOf(bytes, ahead));
  try {
    while (!reader.atEnd()) reading.lines.emplace_back(reader.readLine());
  } catch (const Refused& refused) {
    reading.refusal = refused.number;
  }
  return reading;
}

// What converting a text gives: its digits, for each step the digits
// before its tick, the ticks, the lines and the error of a refused line;
// whether takeLines ever wrote more marks than its batch has room for.
// `fastLines`, the lines takeLines took, is left out of the comparison.
struct Conversion {
  std::string digits;
  std::vector<std::size_t> steps;
  std::uint64_t ticks = 0;
  std::size_t lines = 0;
  std::optional<ErrorNumber> refusal{};
  bool marksOverrun = false;
  std::size_t fastLines = 0;
  bool operator==(const Conversion& other) const {
    return digits == other.digits && steps == other.steps && ticks == other.ticks &&
           lines == other.lines && refusal == other.refusal && marksOverrun == other.marksOverrun;
  }
};

// Ticks every character of a cut and trimmed line, the step due first at
// the tick numbered `nextStep`, and takes its digits.
inline void convertCharacters(std::string_view characters, Conversion& conversion,
                              std::uint64_t& nextStep) {
  for (char c : characters) {
    if (++conversion.ticks == nextStep) {
      conversion.steps.push_back(conversion.digits.size());
      nextStep += ProgressIndicator::ticksPerStep;
    }
    if (c >= '0' && c <= '9') conversion.digits += c;
  }
}

// Each line read by the reference: five characters dropped, blanks trimmed
// at both ends, then a character at a time. The first step comes at the tick
// numbered `firstStep`.
inline Conversion convertByReference(std::string_view bytes, std::uint64_t firstStep) {
  Conversion conversion;
  std::uint64_t nextStep = firstStep;
  const Reading reading = readByReference(bytes);
  for (const std::string& line : reading.lines) {
    std::string_view rest = line;
    rest.remove_prefix(std::min<std::size_t>(5, rest.size()));
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    convertCharacters(rest, conversion, nextStep);
  }
  conversion.lines = reading.lines.size();
  conversion.refusal = reading.refusal;
  return conversion;
}

// How the reader's own line taking is driven in a conversion.
struct Intake {
  std::uint64_t firstStep = ProgressIndicator::ticksPerStep;
  std::size_t room = 1 << 18;        // digits a batch holds
  std::size_t marksLimit = 1 << 14;  // steps a batch holds
};

// The converter's loop on SourceTextReader: takeLines as far as it goes
// into batches of `intake`, the other lines by readLine and cutAndTrim.
inline Conversion convertBySourceTextReader(std::string_view bytes, std::size_t chunk,
                                            const ShortReads& shortReads = {},
                                            InstructionSet ceiling = InstructionSet::avx512vbmi2,
                                            const Intake& intake = {}, const Ahead& ahead = {}) {
  struct Refused {
    ErrorNumber number;
  };
  std::size_t offset = 0;
  auto source = sourceOf(bytes, offset, shortReads);
  Conversion conversion;
  // A batch with room for more digits than the text holds never fills.
  const std::size_t room = std::min(intake.room, bytes.size() + 1);
  std::vector<char> digits(room + 64);
  std::vector<std::uint32_t> marks(intake.marksLimit + 64);
  LineIntake batch{.digits = digits.data(),
                   .taken = 0,
                   .limit = room,
                   .ticks = 0,
                   .nextStep = intake.firstStep,
                   .marks = marks.data(),
                   .markCount = 0,
                   .marksLimit = intake.marksLimit};
  // The batch joins the conversion; the next one starts at its end.
  auto empty = [&] {
    for (std::size_t i = 0; i < batch.markCount; ++i)
      conversion.steps.push_back(conversion.digits.size() + marks[i]);
    conversion.digits.append(digits.data(), batch.taken);
    conversion.ticks += batch.ticks;
    batch.nextStep -= batch.ticks;
    batch.taken = batch.ticks = batch.markCount = 0;
  };
  SourceTextReader reader(
      source, [](ErrorNumber number) { throw Refused{number}; }, chunk, ceiling,
      planOf(bytes, ahead));
  try {
    while (!reader.atEnd()) {
      if (batch.taken == batch.limit || batch.markCount >= batch.marksLimit) empty();
      const std::size_t taken = reader.takeLines(batch);
      if (batch.markCount > batch.marksLimit + 64) conversion.marksOverrun = true;
      conversion.lines += taken;
      conversion.fastLines += taken;
      if (reader.atEnd()) break;
      empty();
      std::uint64_t nextStep = conversion.ticks + batch.nextStep;
      convertCharacters(cutAndTrim(reader.readLine()), conversion, nextStep);
      batch.nextStep = nextStep - conversion.ticks;
      ++conversion.lines;
    }
  } catch (const Refused& refused) {
    conversion.refusal = refused.number;
  }
  empty();
  return conversion;
}

}  // namespace dg
