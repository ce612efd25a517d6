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
    pace.sent(c.drained);
    const auto asked = LinkPace::Clock::now();
    pace.measured(asked, asked + c.took);
    EXPECT_EQ(pace.inFlight(), 0u);
    EXPECT_NEAR(static_cast<double>(pace.budget(row)), static_cast<double>(c.budget), 2.0)
        << c.drained << " bytes in " << c.took.count() << " ms";
  }
}

TEST(LinkPaceTest, AnEndedPaceAsksNoMore) {
  LinkPace pace;
  pace.sent(1 << 20);
  pace.end();
  EXPECT_FALSE(pace.mustAsk(1, row));
}

}  // namespace
}  // namespace dg
