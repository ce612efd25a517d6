// Typed lines of any bytes: no crash, and every accepted query keeps the shape its line gives it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "searcher/prompt/TypedLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto query = dg::parseTypedLine(line);
  if (!query) return 0;

  if (query->size() > line.size()) std::abort();
  const std::size_t first = line.find_first_not_of(' ');
  const bool quoted = first != std::string_view::npos && line[first] == '"';
  if (quoted) {
    if (query->find('"') != std::string::npos) std::abort();
  } else if (query->find(',') != std::string::npos ||
             (!query->empty() && (query->front() == ' ' || query->back() == ' '))) {
    std::abort();
  }

  // Quoting an accepted query, blanks around it, gives it back unchanged.
  if (query->find('"') == std::string::npos) {
    if (dg::parseTypedLine("  \"" + *query + "\"  ") != query) std::abort();
  }
  return 0;
}
