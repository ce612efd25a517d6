#include "terminal/LinkPace.h"

#include <algorithm>

namespace dg {

void LinkPace::measured(Clock::time_point answered) {
  // What was in flight has drained since its oldest byte went out: the
  // terminal takes at least that rate. Timed from the question alone, bytes
  // shown before it (while the output paused) would count as taken at once,
  // and a slow link taken for a fast one would get seconds of output in flight.
  const double seconds = std::max(std::chrono::duration<double>(answered - since_).count(), 0.001);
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
