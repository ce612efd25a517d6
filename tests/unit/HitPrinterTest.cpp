#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "StdoutCapture.h"
#include "console/ProgressIndicator.h"
#include "searcher/HitLine.h"
#include "searcher/HitPrinter.h"

namespace dg {
namespace {

// A hit given to the printer: its position and its bytes.
struct TestHit {
  std::int64_t position;
  std::string bytes;
};

// Where the row and the dots stand before the hits: `column` items' worth of
// characters written, then `ticks` positions ticked (dots shown or not).
struct Before {
  const char* name;
  int column;
  std::uint64_t ticks;
};

// The printer's bytes for `hits`, after `before`, in groups of `group`.
std::string printed(const Before& before, const std::vector<TestHit>& hits, std::size_t length,
                    std::size_t group) {
  return streamOutput([&](StreamConsole& s) {
    ProgressIndicator progress(s.console);
    if (before.column > 1) s.console.write(std::string(before.column - 1, '-'));
    progress.advance(before.ticks);
    HitPrinter printer(s.console, progress);
    std::vector<Hit> pushed;
    for (const TestHit& hit : hits)
      pushed.push_back({hit.position, reinterpret_cast<const unsigned char*>(hit.bytes.data())});
    for (std::size_t at = 0; at < pushed.size(); at += group) {
      const std::size_t n = std::min(group, pushed.size() - at);
      printer.hits(std::span<const Hit>(pushed.data() + at, n), length);
      printer.reached(pushed[at + n - 1].position);
    }
  });
}

// The same through the console's items, as the scan describes a hit line.
std::string byItems(const Before& before, const std::vector<TestHit>& hits) {
  return streamOutput([&](StreamConsole& s) {
    ProgressIndicator progress(s.console);
    if (before.column > 1) s.console.write(std::string(before.column - 1, '-'));
    progress.advance(before.ticks);
    std::int64_t ticked = 0;
    for (const TestHit& hit : hits) {
      progress.advance(static_cast<std::uint64_t>(hit.position - ticked));
      ticked = hit.position;
      progress.finish();
      s.console.write(hit.bytes);
      s.console.write(HitLine::label);
      s.console.writeNumberLine(static_cast<std::int32_t>(hit.position));
    }
  });
}

// Runs of hits from `start`: one to five positions apart mostly, and now and
// then a gap that brings a dot or nearly does; `length` bytes each, of every
// kind (digits, '?', controls, CR and LF, character 29, high bytes).
std::vector<TestHit> hitRun(std::int64_t start, std::size_t length, std::mt19937& rng) {
  const std::int64_t gaps[] = {1023, 1024, 1030, 5000};
  const std::string kinds = std::string("0123456789?") + '\0' + "\r\n\x1d\x1b\x7f\xff a";
  std::vector<TestHit> hits;
  std::int64_t position = start;
  for (int i = 0; i < 40 && position <= std::numeric_limits<std::int32_t>::max(); ++i) {
    std::string bytes(length, '0');
    for (char& c : bytes) c = rng() % 4 == 0 ? kinds[rng() % kinds.size()] : '0' + rng() % 10;
    hits.push_back({position, bytes});
    position += rng() % 4 == 0 ? gaps[rng() % std::size(gaps)] : 1 + rng() % 5;
  }
  return hits;
}

void expectItemBytes(const Before& before, const std::vector<TestHit>& hits, std::size_t length) {
  const std::string expected = byItems(before, hits);
  for (std::size_t group : {std::size_t{1}, std::size_t{7}, hits.size()}) {
    EXPECT_EQ(printed(before, hits, length, group), expected)
        << before.name << ", length " << length << ", from " << hits.front().position
        << ", groups of " << group;
  }
}

TEST(HitPrinterTest, FastLinesEqualTheItems) {
  const Before befores[] = {
      {"column 1, no dots", 1, 0},
      {"ticks short of a dot", 1, 1000},
      {"dots shown", 1, 5 * 1024 + 3},
      {"dots shrinking", 1, 20 * 1024},
      {"mid-row", 30, 0},
      {"mid-row with dots", 41, 3 * 1024},
      {"last column", 80, 0},
      {"beyond the last column", 81, 0},
  };
  // Lengths about where a line of 1 to 8 digits stops fitting the row (the
  // position's digits, 17 more columns), and far past it.
  const std::size_t lengths[] = {1, 2, 5, 20, 45, 55, 56, 61, 62, 63, 64, 80, 81, 255, 300};
  const std::int64_t starts[] = {1, 1020, 9'999'990};
  std::mt19937 rng(17);
  for (const Before& before : befores) {
    for (std::size_t length : lengths) {
      for (std::int64_t start : starts) expectItemBytes(before, hitRun(start, length, rng), length);
    }
  }
}

TEST(HitPrinterTest, PositionsOfTenDigits) {
  // The highest positions: the line of a 53-byte query fills the row exactly.
  std::mt19937 rng(19);
  for (std::size_t length : {1, 52, 53, 54}) {
    for (const Before& before : {Before{"column 1", 1, 0}, Before{"column 2", 2, 0}})
      expectItemBytes(before, hitRun(2'147'483'000, length, rng), length);
  }
}

TEST(HitPrinterTest, ManyLinesInOneGroup) {
  // More lines than a group's room holds at their longest, some fitting the
  // row, some longer than it: the rest of them still goes by the fast path,
  // in order.
  for (std::size_t length : {62, 150, 255}) {
    std::vector<TestHit> hits;
    for (std::int64_t p = 1'000'000'000; p < 1'000'001'000; ++p)
      hits.push_back({p, std::string(length, static_cast<char>('0' + p % 10))});
    const Before before{"column 1", 1, 0};
    EXPECT_EQ(printed(before, hits, length, hits.size()), byItems(before, hits))
        << "length " << length;
  }
}

// Lines made off the printer's thread (its line format) and handed over as
// text where the scan has a hit at every position: the same bytes as the
// items, or declined where the fast path would not have made them.
TEST(HitPrinterTest, LinesMadeElsewhereEqualTheItems) {
  // Where the row and the dots stand before the run: the row at `column`,
  // and the last line `gap` positions before it (0: none).
  struct Case {
    const char* name;
    int column;
    std::int64_t gap;
    bool taken;
  };
  const Case cases[] = {
      {"the scan's first line", 1, 0, true}, {"the first line mid-row", 30, 0, false},
      {"after a line", 1, 1, true},          {"ticks short of a dot", 1, 1000, true},
      {"ticks up to a dot", 1, 1024, false}, {"a dot shown", 1, 2000, false},
  };
  // Lines that fit, fill or pass the row, at positions whose digit count
  // grows within the run.
  const std::size_t lengths[] = {1, 20, 62, 63, 64, 80, 150, 255};
  std::mt19937 rng(26);
  const std::string kinds = std::string("0123456789?") + '\0' + "\r\n\x1d\xff";
  constexpr std::size_t count = 30;
  for (const Case& c : cases) {
    for (std::size_t length : lengths) {
      for (std::int64_t start : c.gap == 0
                                    ? std::vector<std::int64_t>{1}
                                    : std::vector<std::int64_t>{2'001, 99'990, 999'999'990}) {
        std::string bytes(length + count, '0');
        for (char& b : bytes) b = kinds[rng() % kinds.size()];
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        std::vector<TestHit> hits;
        if (c.gap > 0) hits.push_back({start - c.gap, bytes.substr(0, length)});
        for (std::size_t k = 0; k < count; ++k)
          hits.push_back({start + static_cast<std::int64_t>(k), bytes.substr(k, length)});
        const std::int64_t last = start + static_cast<std::int64_t>(count) - 1;
        bool taken = false;
        const std::string made = streamOutput([&](StreamConsole& s) {
          ProgressIndicator progress(s.console);
          if (c.column > 1) s.console.write(std::string(c.column - 1, '-'));
          HitPrinter printer(s.console, progress);
          if (c.gap > 0) {
            const Hit before{start - c.gap, data};
            printer.hits(std::span<const Hit>(&before, 1), length);
            printer.reached(start - 1);
          }
          const LineFormat* format = printer.lineFormat();
          ASSERT_NE(format, nullptr);
          std::string text(count * format->maxLineBytes(length), '\0');
          const char* end = format->putRun(text.data(), start, data, count, length);
          text.resize(static_cast<std::size_t>(end - text.data()));
          taken = printer.takeLines(start, last, text);
          if (!taken) {
            std::vector<Hit> pushed;
            for (std::size_t k = 0; k < count; ++k)
              pushed.push_back({start + static_cast<std::int64_t>(k), data + k});
            printer.hits(pushed, length);
          }
          printer.reached(last);
          EXPECT_EQ(printer.hits(), static_cast<std::int32_t>(hits.size()));
        });
        const std::string where = std::string(c.name) + ", length " + std::to_string(length) +
                                  ", from " + std::to_string(start);
        EXPECT_EQ(taken, c.taken) << where;
        EXPECT_EQ(made, byItems(Before{c.name, c.column, 0}, hits)) << where;
      }
    }
  }
}

}  // namespace
}  // namespace dg
