#include "console/ProgressIndicator.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "console/Console.h"

namespace dg {

bool ProgressIndicator::countStep() {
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
  if (countStep())
    console_.write(".");
  else
    console_.eraseLeft();
  console_.showCursor();
  console_.flushSoon();
}

void ProgressIndicator::advance(std::uint64_t ticks) {
  std::uint64_t total = static_cast<std::uint64_t>(tickCount_) + ticks;
  std::uint64_t steps = total / ticksPerStep;
  tickCount_ = static_cast<int>(total % ticksPerStep);
  if (steps == 0) return;
  if (console_.isStream()) {
    // Every step's characters, each an item of its own, handed over a few
    // hundred steps at a time.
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
      console_.writeEach(std::string_view(text, size));
    }
  } else {
    // The counters repeat every 32 steps; the screen shows only where they end.
    int before = dotsShown_;
    for (std::uint64_t i = 0; i < steps % (2 * maxDots); ++i) countStep();
    for (int i = before; i < dotsShown_; ++i) console_.write(".");
    for (int i = dotsShown_; i < before; ++i) console_.eraseLeft();
  }
  console_.showCursor();
  console_.flushSoon();
}

void ProgressIndicator::finish() {
  for (int k = dotsShown_; k > 0; --k) console_.eraseLeft();
  tickCount_ = stepCount_ = dotsShown_ = 0;
  shrinking_ = false;
}

}  // namespace dg
