#include "terminal/LinkPace.h"

#include <algorithm>

namespace dg {

void LinkPace::measured(Clock::time_point asked, Clock::time_point answered) {
  // What was in flight when asked has drained meanwhile (some of it perhaps
  // before): the rate the terminal takes, or more. A terminal faster than the
  // output is never waited for long, whatever it is taken for.
  const double seconds = std::max(std::chrono::duration<double>(answered - asked).count(), 0.001);
  const std::size_t drained = inFlight();
  shown_ = sent_;
  if (drained < 64) return;  // too few to tell
  const double sample = static_cast<double>(drained) / seconds;
  rate_ = rate_ == 0 ? sample : 0.5 * rate_ + 0.5 * sample;
}

std::size_t LinkPace::budget(std::size_t floor) const {
  if (rate_ == 0) return std::max(floor, firstBudget);
  return std::max(floor, static_cast<std::size_t>(rate_ * flightSeconds));
}

}  // namespace dg
