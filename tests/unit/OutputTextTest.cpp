/*
 * Checks the two pieces that output text is built from: decimal formatting, compared with
 * std::to_string, and OutputBuffer, whose writer is replaced by a recorder of each call's size and
 * bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/OutputBuffer.h"
#include "searcher/DecimalText.h"

namespace dg {
namespace {

TEST(DecimalTextTest, AgreesWithToString) {
  // Every number below 1000, each digit count's edges, the positions' limit,
  // the edge of the 32-bit steps.
  std::vector<std::uint64_t> values = {std::numeric_limits<std::int32_t>::max(),
                                       std::numeric_limits<std::uint32_t>::max(),
                                       std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1,
                                       std::numeric_limits<std::uint64_t>::max()};
  for (std::uint64_t v = 0; v < 1000; ++v) values.push_back(v);
  // The last power used is 10^18. At 10^19 both power * 5 and the next step of the loop would
  // overflow 64 bits.
  for (std::uint64_t power = 10; power < 10'000'000'000'000'000'000u; power *= 10) {
    values.insert(values.end(), {power - 1, power, power + 1, power * 5 + 7});
  }
  std::mt19937_64 rng(11);
  // The random shift spreads the values over all bit lengths; unshifted, nearly all would have 19
  // or 20 digits.
  for (int i = 0; i < 2000; ++i) values.push_back(rng() >> (rng() % 64));
  for (std::uint64_t value : values) {
    // Room for the longest value, 20 digits. The returned end bounds the text, so no terminator is
    // needed.
    char text[24];
    char* end = decimal::put(text, value);
    EXPECT_EQ(std::string(text, end), std::to_string(value));
    EXPECT_EQ(decimal::digitCount(value), end - text) << value;
  }
}

// What reaches the writer of an OutputBuffer: every call's size, and the bytes.
struct Written {
  std::vector<std::size_t> sizes;
  std::string bytes;
};

TEST(OutputBufferTest, WholePagesThenTheRestInOrder) {
  constexpr std::size_t page = OutputBuffer::pageBytes;
  Written written;
  std::string expected;
  {
    OutputBuffer buffer(
        [&](std::string_view bytes) {
          written.sizes.push_back(bytes.size());
          written.bytes += bytes;
        },
        4 * page);
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
      // About a third of the pieces run up to just under three pages, the others stay below 90
      // bytes, and some are empty.
      const std::size_t n = rng() % 3 == 0 ? rng() % (3 * page) : rng() % 90;
      std::string piece(n, static_cast<char>('a' + i % 26));
      expected += piece;
      buffer.append(piece);
      if (i % 1000 == 999) buffer.writePages();
    }
    buffer.writeAll();
    EXPECT_EQ(buffer.size(), 0u);
  }
  // Compared after the buffer is destroyed, so bytes written twice by its destructor would show.
  EXPECT_EQ(written.bytes, expected);
  ASSERT_FALSE(written.sizes.empty());
  // Leaves out the last write, the only one that may be part of a page.
  for (std::size_t i = 0; i + 1 < written.sizes.size(); ++i) {
    EXPECT_EQ(written.sizes[i] % page, 0u) << "write " << i << " of " << written.sizes[i];
    EXPECT_GT(written.sizes[i], 0u);
  }
}

}  // namespace
}  // namespace dg
