#pragma once
// The scan: the query tried at every position of the database, a hit line for
// each place it occurs, Escape ending it early; then the summary.
//
// Positions are handled in batches: the key poll, the progress ticks and the
// search for hits each run over a whole batch at once, with the same results
// as position-by-position work.

#include <cstdint>
#include <memory>
#include <string_view>

#include "Console.h"
#include "DigitDatabase.h"
#include "Keyboard.h"
#include "ProgressIndicator.h"

namespace dg {

struct ScanResult {
  std::int32_t hits = 0;
  bool found = false;
  std::int32_t lastPosition = 0;
};

class Scanner {
 public:
  Scanner(Console& console, ProgressIndicator& progress, DigitDatabase& database,
          Keyboard& keyboard)
      : console_(console), progress_(progress), database_(database), keyboard_(keyboard) {}

  ScanResult scanDatabase(std::string_view query);
  void printSummary(const ScanResult& result);

 private:
  class Window;
  void printHit(const unsigned char* found, std::size_t length, std::int32_t position);

  Console& console_;
  ProgressIndicator& progress_;
  DigitDatabase& database_;
  Keyboard& keyboard_;
};

}  // namespace dg
