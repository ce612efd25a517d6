#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ReferenceSourceReader.h"
#include "converter/SourceTextReader.h"

namespace dg {
namespace {

std::string visible(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\%u;", c);
      out += code;
    }
  }
  return out;
}

}  // namespace

// Found by GoogleTest beside Reading, in dg.
void PrintTo(const Reading& reading, std::ostream* os) {
  *os << reading.lines.size() << " lines";
  for (std::size_t i = 0; i < reading.lines.size() && i < 20; ++i)
    *os << "\n  [" << reading.lines[i].size() << "] \"" << visible(reading.lines[i].substr(0, 120))
        << "\"";
  if (reading.refusal) *os << "\n  refused with " << *reading.refusal;
}

namespace {

struct Refused {
  ErrorNumber number;
};

// Small reads make lines straddle them; the largest holds a whole over-long line.
constexpr std::size_t chunkSizes[] = {1, 2, 3, 7, 16, 64, 4096, 1 << 20};

using namespace std::string_literals;

struct ExampleCase {
  const char* name;
  std::string bytes;
  Reading expected;
};

const std::string longest(ReferenceSourceReader::maxLineLength, '7');

const ExampleCase examples[] = {
    {"empty text", "", {}},
    {"only a Ctrl-Z", "\x1a", {}},
    {"Ctrl-Z hides what follows",
     "\x1a"
     "00017 5\r\n",
     {}},
    {"one line, no end", "00017 48213 90576", {{"00017 48213 90576"}}},
    {"CR LF, CR alone, nothing", "a\r\nb\rc", {{"a", "b", "c"}}},
    {"line feeds alone make one line", "12345\n67890\n", {{"12345\n67890\n"}}},
    {"CR LF LF CR LF then a line", "\r\n\n\r\n00017 5", {{"", "\n\r\n00017 5"}}},
    {"a CR after a run of line feeds stays", "x\n\n\ry\r", {{"x\n\n\ry"}}},
    {"a second CR after the line feed ends the line", "\n\r\rz", {{"\n\r", "z"}}},
    {"CR after a line feed ended with a CR ends a line", "a\r\n\rb", {{"a", "", "b"}}},
    {"NUL among the first five",
     "00\0"
     "017 5"s,
     {{"00017 5"}}},
    {"CR NUL LF reads as CR LF", "ab\r\0\ncd"s, {{"ab", "cd"}}},
    {"NUL between line feed and CR", "\n\0\rq"s, {{"\n\rq"}}},
    {"a lone NUL is an empty line", "\0"s, {{""}}},
    {"NULs before a Ctrl-Z", "a\r\n\0\0\x1a"s, {{"a", ""}}},
    {"Ctrl-Z in the middle of a line",
     "00017 12\x1a"
     "34\r\n5",
     {{"00017 12"}}},
    {"CR then Ctrl-Z", "x\r\x1a", {{"x"}}},
    {"CR at the very end", "x\r", {{"x"}}},
    {"two CRs: two empty lines", "\r\r", {{"", ""}}},
    {"byte 200 begins a line after a CR", "a\r\xc8", {{"a", "\xc8"}}},
    {"longest line", longest + "\r\n1", {{longest, "1"}}},
    {"NULs do not count for the length", longest + "\0\0"s + "\r", {{longest}}},
    {"a line feed counts for the length", longest + "\n", {{}, error::illegalFunctionCall}},
    {"one character too long, after a good line",
     "ok\r\n" + longest + "7",
     {{"ok"}, error::illegalFunctionCall}},
};

TEST(SourceTextReaderTest, Examples) {
  for (const auto& c : examples) {
    EXPECT_EQ(readByReference(c.bytes), c.expected) << "reference: " << c.name;
    for (std::size_t chunk : chunkSizes)
      EXPECT_EQ(readBySourceTextReader(c.bytes, chunk), c.expected)
          << c.name << ", chunks of " << chunk;
  }
}

TEST(SourceTextReaderTest, AtEndConsumesNothing) {
  std::string text =
      "\0"
      "12\r\n"s;
  std::size_t offset = 0;
  SourceTextReader reader(
      [&](char* buffer, std::size_t size) {
        std::size_t n = std::min(size, text.size() - offset);
        std::memcpy(buffer, text.data() + offset, n);
        offset += n;
        return n;
      },
      [](ErrorNumber number) { throw Refused{number}; }, 2);
  EXPECT_FALSE(reader.atEnd());
  EXPECT_FALSE(reader.atEnd());
  EXPECT_EQ(reader.readLine(), "12");
  EXPECT_TRUE(reader.atEnd());
  EXPECT_TRUE(reader.atEnd());
}

// Texts from a few bytes, weighted towards the ones the line rules look at.
std::string randomText(std::mt19937& random, std::size_t maxLength) {
  static const char alphabet[] = {0,   10,  13,  26,  ' ', 'a', '\xc8', '0', '1',
                                  '2', '3', '4', '5', '6', '7', '8',    '9'};
  static const double weights[] = {3, 4, 5, 0.1, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  std::discrete_distribution<std::size_t> pick(std::begin(weights), std::end(weights));
  std::size_t length = std::uniform_int_distribution<std::size_t>(0, maxLength)(random);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(random)];
  return text;
}

// A run of characters near the length limit with a few special bytes inside.
std::string nearLimitText(std::mt19937& random) {
  const std::size_t limit = ReferenceSourceReader::maxLineLength;
  std::size_t length = std::uniform_int_distribution<std::size_t>(limit - 4, limit + 4)(random);
  std::string run(length, '3');
  static const char inside[] = {0, 10, 13, 'a'};
  for (int k = std::uniform_int_distribution<int>(0, 4)(random); k > 0; --k)
    run[std::uniform_int_distribution<std::size_t>(0, length - 1)(random)] =
        inside[std::uniform_int_distribution<int>(0, 3)(random)];
  return randomText(random, 20) + run + randomText(random, 20);
}

void compareOnRandomTexts(const char* kind, int count, unsigned seed,
                          std::string (*make)(std::mt19937&)) {
  std::mt19937 random(seed);
  for (int i = 0; i < count; ++i) {
    const std::string text = make(random);
    const Reading expected = readByReference(text);
    for (std::size_t chunk : chunkSizes) {
      for (bool shortReads : {false, true}) {
        // The fast path and the portable one alike.
        for (InstructionSet ceiling : {InstructionSet::avx2, InstructionSet::portable}) {
          std::mt19937 reads(static_cast<unsigned>(i));
          auto fewer = [&](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(1, n)(reads);
          };
          ASSERT_EQ(readBySourceTextReader(text, chunk, shortReads ? ShortReads(fewer) : nullptr,
                                           ceiling),
                    expected)
              << kind << " text " << i << " \"" << visible(text.substr(0, 200)) << "\", chunks of "
              << chunk << (shortReads ? ", short reads" : "") << ", " << nameOf(ceiling);
        }
      }
    }
  }
}

TEST(SourceTextReaderTest, MatchesReferenceOnRandomTexts) {
  compareOnRandomTexts("short", 3000, 1, [](std::mt19937& r) { return randomText(r, 300); });
}

TEST(SourceTextReaderTest, MatchesReferenceNearTheLengthLimit) {
  compareOnRandomTexts("long", 60, 2, nearLimitText);
}

}  // namespace
}  // namespace dg
