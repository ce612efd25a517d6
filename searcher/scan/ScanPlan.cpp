/*
 * Settles the worker count and chunk size from sources of rising precedence: the cores, then the
 * test worker count, then the test plan, which replaces both values or neither.
 */
#include "searcher/scan/ScanPlan.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "cpu/CoresAvailable.h"
#include "cpu/TestWorkers.h"

namespace dg {

namespace {
// More would only add chunks in flight, whose memory the plan keeps bounded.
constexpr unsigned maxWorkers = 16;
constexpr std::size_t maxChunkBytes = std::size_t{16} << 20;

// "workers:chunkBytes", each a decimal number; false when malformed.
bool parseTestPlan(std::string_view text, ScanPlan& plan) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned workers = 0;
  std::size_t chunk = 0;
  const char* end = text.data() + text.size();
  auto [w, we] = std::from_chars(text.data(), text.data() + colon, workers);
  auto [c, ce] = std::from_chars(text.data() + colon + 1, end, chunk);
  // Parsing stops at the first character that is no digit, so both ends are checked: "2:4096"
  // passes, "2x:4096" and "2:" fail.
  if (we != std::errc() || w != text.data() + colon || ce != std::errc() || c != end) return false;
  // Zero workers is valid, a zero chunk is not; 17 workers are refused here, whereas
  // forThisProcess lowers them to 16.
  if (chunk == 0 || chunk > maxChunkBytes || workers > maxWorkers) return false;
  plan.workers = workers;
  plan.chunkBytes = chunk;
  return true;
}
}  // namespace

ScanPlan ScanPlan::forThisProcess() {
  ScanPlan plan;
  const unsigned cores = coresAvailable();
  plan.workers = cores > 1 ? std::min(cores, maxWorkers) : 0;
  if (const auto asked = testWorkers()) plan.workers = std::min(*asked, maxWorkers);
  // A malformed text leaves the plan untouched, so the result can be ignored.
  if (const char* test = std::getenv("DG_SCAN_TEST_PLAN")) parseTestPlan(test, plan);
  return plan;
}

}  // namespace dg
