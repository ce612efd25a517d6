/*
 * Moves one index past the leading blanks and the query, then accepts the line if only blanks
 * remain.
 */
#include "searcher/prompt/TypedLine.h"

#include <algorithm>

namespace dg {

namespace {

constexpr char blank = ' ';
constexpr char quote = '"';
constexpr char comma = ',';

std::size_t skipBlanks(std::string_view line, std::size_t index) noexcept {
  while (index < line.size() && line[index] == blank) ++index;
  return index;
}

}  // namespace

std::optional<std::string> parseTypedLine(std::string_view line) {
  std::size_t index = skipBlanks(line, 0);
  std::string_view query;

  if (index < line.size() && line[index] == quote) {
    const std::size_t start = index + 1;
    const std::size_t closing = line.find(quote, start);
    if (closing == std::string_view::npos) {
      query = line.substr(start);
      // An unclosed quote takes the whole rest, leaving nothing for the final check to refuse.
      index = line.size();
    } else {
      query = line.substr(start, closing - start);
      index = closing + 1;
    }
  } else {
    // Without a comma find gives npos, which min turns into the line's length.
    const std::size_t stop = std::min(line.find(comma, index), line.size());
    query = line.substr(index, stop - index);
    const std::size_t last = query.find_last_not_of(blank);
    query = last == std::string_view::npos ? std::string_view{} : query.substr(0, last + 1);
    // The index stays on the comma, which the check below then refuses: 12,3 gives nullopt.
    index = stop;
  }

  if (skipBlanks(line, index) != line.size()) return std::nullopt;
  return std::string(query);
}

}  // namespace dg
