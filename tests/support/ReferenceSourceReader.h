#pragma once
// The line rules of the source text, one byte at a time, for comparison with
// the buffered SourceTextReader: NUL dropped before anything else looks at the
// bytes; CR ends a line unless it directly follows a line feed of the line; a
// line feed right after an ending CR goes with it; Ctrl-Z or the physical end
// ends the text and the line; a line over 32766 characters is refused.
// Shared by the unit tests and the fuzz target of the reader.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Reads `bytes` with SourceTextReader in chunks of at most `chunk`, with short
// reads when `shortReads` is given, its fast path at most `ceiling`.
inline Reading readBySourceTextReader(std::string_view bytes, std::size_t chunk,
                                      const ShortReads& shortReads = {},
                                      InstructionSet ceiling = InstructionSet::avx2) {
  struct Refused {
    ErrorNumber number;
  };
  std::size_t offset = 0;
  auto source = [&](char* buffer, std::size_t size) {
    std::size_t n = std::min(size, bytes.size() - offset);
    if (shortReads && n > 1) n = shortReads(n);
    std::memcpy(buffer, bytes.data() + offset, n);
    offset += n;
    return n;
  };
  Reading reading;
  SourceTextReader reader(
      source, [](ErrorNumber number) { throw Refused{number}; }, chunk, ceiling);
  try {
    while (!reader.atEnd()) reading.lines.emplace_back(reader.readLine());
  } catch (const Refused& refused) {
    reading.refusal = refused.number;
  }
  return reading;
}

}  // namespace dg
