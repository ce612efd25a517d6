#include "console/ProgressIndicator.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "console/Console.h"

namespace dg {

bool ProgressIndicator::countStep() {
  // Step 17 flips the direction and counts as the first of the next 16, so dotsShown_ climbs from
  // 1 to 16, then falls from 15 to 0.
  if (++stepCount_ > maxDots) {
    stepCount_ = 1;
    shrinking_ = !shrinking_;
  }
  if (shrinking_) {
    --dotsShown_;
    return false;
  }
  ++dotsShown_;
  return true;
}

void ProgressIndicator::tick() {
  if (++tickCount_ != ticksPerStep) return;
  tickCount_ = 0;
  console_.writeSteps(countStep() ? std::string_view(".") : Console::eraseItems, dotsShown_);
  console_.showCursor();
  console_.flushSoon();
}

void ProgressIndicator::advance(std::uint64_t ticks) {
  std::uint64_t total = static_cast<std::uint64_t>(tickCount_) + ticks;
  std::uint64_t steps = total / ticksPerStep;
  tickCount_ = static_cast<int>(total % ticksPerStep);
  if (steps == 0) return;
  // Every step's characters, each an item of its own on a stream, handed
  // over a few hundred steps at a time; the screen shows only where the dots
  // end (the counters repeat every 32 steps: a run of 256 ends where it began).
  constexpr std::uint64_t stepsPerWrite = 256;
  char text[3 * stepsPerWrite];
  while (steps > 0) {
    std::size_t size = 0;
    for (std::uint64_t i = 0; i < std::min(steps, stepsPerWrite); ++i) {
      if (countStep()) {
        text[size++] = '.';
      } else {
        size += Console::eraseItems.copy(text + size, Console::eraseItems.size());
      }
    }
    steps -= std::min(steps, stepsPerWrite);
    console_.writeSteps(std::string_view(text, size), dotsShown_);
  }
  console_.showCursor();
  console_.flushSoon();
}

void ProgressIndicator::finish() {
  if (dotsShown_ > 0) {
    char erases[Console::eraseItems.size() * maxDots];
    std::size_t size = 0;
    for (int k = dotsShown_; k > 0; --k)
      size += Console::eraseItems.copy(erases + size, Console::eraseItems.size());
    console_.writeSteps(std::string_view(erases, size), 0);
  }
  tickCount_ = stepCount_ = dotsShown_ = 0;
  shrinking_ = false;
}

}  // namespace dg
