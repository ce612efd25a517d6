#pragma once
// The scan on the console: the database search with the hit lines as its sink
// and the keyboard as its stop source (Escape), then the summary.

#include <cstdint>
#include <string_view>

#include "console/Console.h"
#include "console/ProgressIndicator.h"
#include "searcher/scan/DigitDatabase.h"
#include "searcher/scan/Scan.h"
#include "searcher/scan/ScanPlan.h"
#include "terminal/Keyboard.h"

namespace dg {

struct ScanResult {
  ScanOutcome outcome;
  std::int32_t hits = 0;
};

class ConsoleScan {
 public:
  ConsoleScan(Console& console, ProgressIndicator& progress, DigitDatabase& database,
              Keyboard& keyboard, ScanPlan plan)
      : console_(console),
        progress_(progress),
        database_(database),
        keyboard_(keyboard),
        plan_(plan) {}

  // Prints the hit lines as they are found; the caller decides what the
  // outcome means.
  ScanResult scanDatabase(std::string_view query);
  // The count line and the searched line.
  void printSummary(const ScanResult& result);

 private:
  Console& console_;
  ProgressIndicator& progress_;
  DigitDatabase& database_;
  Keyboard& keyboard_;
  ScanPlan plan_;
};

}  // namespace dg
