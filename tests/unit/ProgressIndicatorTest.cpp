/*
 * Drives a ProgressIndicator with lists of ticks, finishes and console lines, and compares the
 * bytes that reach the stream. A fixed table pins down the expected output for single ticks.
 * Random sequences then run twice, once tick by tick and once through advance, and must agree in
 * output, dots shown and ticks left to the next step.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "StdoutCapture.h"
#include "console/ProgressIndicator.h"

namespace dg {
namespace {

std::string dots(int n) {
  return std::string(static_cast<std::size_t>(n), '.');
}
std::string erases(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\x1d \x1d";
  return s;
}

// count matters only for ticks and text only for line; the other kinds leave the defaults.
struct Op {
  enum Kind { ticks, finish, line } kind;
  std::uint64_t count = 0;
  const char* text = "";
};
Op ticks(std::uint64_t n) {
  return {Op::ticks, n};
}
Op finish() {
  return {Op::finish};
}
Op line(const char* text) {
  return {Op::line, 0, text};
}

struct StepCase {
  const char* name;
  std::vector<Op> ops;
  std::string expected;
  int dotsShown;
};

// Each 1024 ticks make one step: sixteen steps add a dot, the next sixteen erase one, and so on.
// After 20 steps 16 dots have been written and 4 erased, so finish erases the other 12. finish
// also drops ticks short of a step: 1500 ticks leave 476 over, yet 1023 more after finish still
// write nothing.
const StepCase stepCases[] = {
    {"1023 ticks write nothing", {ticks(1023)}, "", 0},
    {"1023 ticks and finish write nothing", {ticks(1023), finish()}, "", 0},
    {"the 1024th tick writes a dot", {ticks(1024)}, ".", 1},
    {"16384 ticks: 16 dots", {ticks(16 * 1024)}, dots(16), 16},
    {"17th step erases at once", {ticks(17 * 1024)}, dots(16) + erases(1), 15},
    {"32 steps: none left", {ticks(32 * 1024)}, dots(16) + erases(16), 0},
    {"33rd step grows again", {ticks(33 * 1024)}, dots(16) + erases(16) + ".", 1},
    {"finish with 16 dots: 16 erases", {ticks(16 * 1024), finish()}, dots(16) + erases(16), 0},
    {"finish mid-shrink erases what is shown, then growth",
     {ticks(20 * 1024), finish(), ticks(1024)},
     dots(16) + erases(4) + erases(12) + ".",
     1},
    {"after finish 1023 fresh ticks write nothing",
     {ticks(1500), finish(), ticks(1023)},
     "." + erases(1),
     0},
    {"after finish the 1024th fresh tick writes a dot",
     {ticks(1500), finish(), ticks(1024)},
     "." + erases(1) + ".",
     1},
    {"finish with no dot resets the tick count", {ticks(1000), finish(), ticks(1000)}, "", 0},
    {"16 dots and 16 erases leave column 65",
     {ticks(16 * 1024), finish(), line("Conversion complete.")},
     dots(16) + erases(16) + "\r\nConversion complete.\r\n",
     0},
    {"a long run is cut into rows by the fit rule",
     {ticks(49 * 1024)},
     dots(16) + erases(16) + dots(16) + "\r\n" + erases(1),
     15},
};

void apply(ProgressIndicator& progress, Console& console, const Op& op, bool bulk) {
  switch (op.kind) {
    case Op::ticks:
      if (bulk) {
        progress.advance(op.count);
      } else {
        for (std::uint64_t i = 0; i < op.count; ++i) progress.tick();
      }
      break;
    case Op::finish:
      progress.finish();
      break;
    case Op::line:
      console.writeLine(op.text);
      break;
  }
}

struct Outcome {
  std::string bytes;
  int dotsShown = 0;
  // Shows a wrong count of leftover ticks even when no output differs yet.
  int ticksToNextStep = 0;
};

Outcome runOps(const std::vector<Op>& ops, bool bulk) {
  Outcome result;
  result.bytes = streamOutput([&](StreamConsole& s) {
    ProgressIndicator progress(s.console);
    for (const Op& op : ops) apply(progress, s.console, op, bulk);
    // Read inside the callback, because the indicator lives only there.
    result.dotsShown = progress.dotsShown();
    result.ticksToNextStep = progress.ticksToNextStep();
  });
  return result;
}

TEST(ProgressIndicatorTest, StepTable) {
  for (const auto& c : stepCases) {
    Outcome single = runOps(c.ops, false);
    EXPECT_EQ(single.bytes, c.expected) << c.name;
    EXPECT_EQ(single.dotsShown, c.dotsShown) << c.name;
  }
}

// A bulk advance on the stream must write exactly what as many ticks write.
TEST(ProgressIndicatorTest, AdvanceMatchesSingleTicks) {
  // The fixed seed repeats the same sequences on each run, so a reported sequence number can be
  // found again.
  std::mt19937_64 random(20240611);
  auto pick = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  for (int sequence = 0; sequence < 200; ++sequence) {
    std::vector<Op> ops;
    for (int n = static_cast<int>(pick(1, 12)); n > 0; --n) {
      switch (pick(0, 5)) {
        case 0:
          // Includes zero, so an advance by nothing is tried too.
          ops.push_back(ticks(pick(0, 3)));
          break;
        case 1:
          ops.push_back(ticks(pick(1, 1100)));
          break;
        case 2:
          // Lands one tick before, exactly on or one tick after a multiple of 1024, where a bulk
          // advance could miscount a step.
          ops.push_back(ticks(pick(1, 40) * 1024 + pick(0, 2) - 1));
          break;
        case 3:
          // Up to 117 steps in one call, more than three rounds of growing and shrinking.
          ops.push_back(ticks(pick(1, 120000)));
          break;
        case 4:
          ops.push_back(finish());
          break;
        default:
          ops.push_back(ticks(pick(1, 20000)));
          break;
      }
    }
    Outcome single = runOps(ops, false);
    Outcome bulk = runOps(ops, true);
    ASSERT_EQ(bulk.bytes, single.bytes) << "sequence " << sequence;
    ASSERT_EQ(bulk.dotsShown, single.dotsShown) << "sequence " << sequence;
    ASSERT_EQ(bulk.ticksToNextStep, single.ticksToNextStep) << "sequence " << sequence;
  }
}

}  // namespace
}  // namespace dg
