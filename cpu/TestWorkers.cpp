#include "cpu/TestWorkers.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace dg {

namespace {
// More would only add threads whose work the plans keep bounded.
constexpr unsigned maxTestWorkers = 16;
}  // namespace

std::optional<unsigned> testWorkers() {
  const char* setting = std::getenv("DG_TEST_WORKERS");
  if (setting == nullptr) return std::nullopt;
  const std::string_view text(setting);
  unsigned workers = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), workers);
  if (error != std::errc() || end != text.data() + text.size() || workers > maxTestWorkers)
    return std::nullopt;
  return workers;
}

}  // namespace dg
