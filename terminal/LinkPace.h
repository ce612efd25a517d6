#pragma once
// How much output is on its way to the terminal, bounded by time: a
// cursor-position question is answered only once the terminal has shown what
// was written before it, so the time it takes tells the rate at which the
// terminal takes bytes (a pseudo-terminal's own queue cannot be read). Before
// more would be in flight than about a tenth of a second at that rate, the
// terminal is asked and the answer waited for. Arithmetic alone: the terminal
// writes the question and reads the answer.

#include <chrono>
#include <cstddef>

namespace dg {

class LinkPace {
 public:
  using Clock = std::chrono::steady_clock;
  // The output in flight is kept to about this much time at the rate measured.
  static constexpr double flightSeconds = 0.1;
  // Before the first measure.
  static constexpr std::size_t firstBudget = 1 << 10;

  // `bytes` more handed to the terminal `at` that time.
  void sent(std::size_t bytes, Clock::time_point at = Clock::now()) {
    if (inFlight() == 0) since_ = at;
    sent_ += bytes;
  }
  // Whether the terminal is to be asked, and the answer waited for, before
  // `next` bytes go out (`floor`: the least that may be in flight, a row).
  bool mustAsk(std::size_t next, std::size_t floor) const {
    return !ended_ && inFlight() > 0 && inFlight() + next > budget(floor);
  }
  // A question went out after everything sent so far, and its answer came at
  // `answered`: everything is shown.
  void measured(Clock::time_point answered);
  // The terminal answers no more: it is not asked again.
  void end() { ended_ = true; }

  bool ended() const { return ended_; }
  std::size_t inFlight() const { return sent_ - shown_; }
  double rate() const { return rate_; }
  // The bytes that may be in flight: about flightSeconds at the rate
  // measured, never less than `floor`.
  std::size_t budget(std::size_t floor) const;

 private:
  std::size_t sent_ = 0;
  std::size_t shown_ = 0;
  // When the oldest byte in flight went out.
  Clock::time_point since_{};
  double rate_ = 0;  // bytes a second; 0 before the first measure
  bool ended_ = false;
};

}  // namespace dg
