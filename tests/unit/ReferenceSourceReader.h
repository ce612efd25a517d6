#pragma once
// The line rules of the source text, one byte at a time, for comparison with
// the buffered SourceTextReader: NUL dropped before anything else looks at the
// bytes; CR ends a line unless it directly follows a line feed of the line; a
// line feed right after an ending CR goes with it; Ctrl-Z or the physical end
// ends the text and the line; a line over 32766 characters is refused.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace dg
