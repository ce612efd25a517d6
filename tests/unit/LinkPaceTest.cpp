#include <gtest/gtest.h>

#include <chrono>

#include "terminal/LinkPace.h"

namespace dg {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t row = 88;

TEST(LinkPaceTest, NothingInFlightIsNeverAskedAbout) {
  LinkPace pace;
  EXPECT_FALSE(pace.mustAsk(1 << 20, row));
  pace.sent(100);
  EXPECT_FALSE(pace.mustAsk(LinkPace::firstBudget - 100, row));
  EXPECT_TRUE(pace.mustAsk(LinkPace::firstBudget - 99, row));
}

TEST(LinkPaceTest, BudgetIsATenthOfASecondAtTheRateMeasured) {
  struct Case {
    std::size_t drained;
    std::chrono::milliseconds took;
    std::size_t budget;
  };
  // 2 KiB/s, 25 KiB/s, a fast terminal; one too slow for a row; too few bytes to tell.
  for (const Case& c :
       {Case{2048, 1000ms, 204}, Case{2560, 100ms, 2560}, Case{1 << 20, 10ms, 10 << 20},
        Case{100, 1000ms, row}, Case{50, 1000ms, LinkPace::firstBudget}}) {
    LinkPace pace;
    const auto at = LinkPace::Clock::now();
    pace.sent(c.drained, at);
    pace.measured(at + c.took);
    EXPECT_EQ(pace.inFlight(), 0u);
    EXPECT_NEAR(static_cast<double>(pace.budget(row)), static_cast<double>(c.budget), 2.0)
        << c.drained << " bytes in " << c.took.count() << " ms";
  }
}

TEST(LinkPaceTest, TheRateIsTimedFromTheOldestByteInFlight) {
  // 2560 bytes written over a second, shown by its end: 2560 B/s, however
  // soon after its question the answer came.
  LinkPace pace;
  const auto at = LinkPace::Clock::now();
  pace.sent(1280, at);
  pace.sent(1280, at + 500ms);
  pace.measured(at + 1000ms);
  EXPECT_NEAR(pace.rate(), 2560.0, 1.0);
  // Once everything is shown, the next write starts the time again.
  pace.sent(2560, at + 5000ms);
  pace.measured(at + 5100ms);
  EXPECT_NEAR(pace.rate(), 0.5 * 2560.0 + 0.5 * 25600.0, 1.0);
}

TEST(LinkPaceTest, AnEndedPaceAsksNoMore) {
  LinkPace pace;
  pace.sent(1 << 20);
  pace.end();
  EXPECT_FALSE(pace.mustAsk(1, row));
}

}  // namespace
}  // namespace dg
