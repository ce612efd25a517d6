#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dg {

// The query in a line typed at the prompt: after the leading blanks either a quoted text (up to
// the next double quote or the end of the line, blanks kept) or the text up to the first comma
// with its trailing blanks removed. Only blanks may follow the query; anything else refuses the
// line (nullopt: "Redo from start"). A line of blanks gives the empty query.
[[nodiscard]] std::optional<std::string> parseTypedLine(std::string_view line);

}  // namespace dg
