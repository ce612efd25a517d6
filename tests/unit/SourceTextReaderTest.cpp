/*
 * Holds the source text reader against a reference, both for the lines it returns and for the
 * digits, ticks and steps it draws from them. Hand-written examples pin the reference itself;
 * fixed patterns and seeded random texts then take the reference's answer as the expected value.
 * Texts are run repeatedly with other read sizes, instruction set ceilings, batch limits and
 * read-ahead blocks, and none of these may change the result. Many texts put line ends, NULs and
 * Ctrl-Z on the boundaries of reads and blocks, where the reader has to carry its state across.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

// Makes bytes readable in failure messages: a CR becomes \13; and byte 200 becomes \200; in
// decimal. The backslash is escaped too, so an escape cannot be confused with text. The loop
// variable is unsigned so that bytes from 128 on print as positive numbers; the longest code,
// \255; with its end, takes 6 of the 8 bytes.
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
  // Cut to 20 lines of 120 bytes, because a failing text can hold lines near the length limit; the
  // full size in brackets still shows a difference in length beyond the cut.
  for (std::size_t i = 0; i < reading.lines.size() && i < 20; ++i)
    *os << "\n  [" << reading.lines[i].size() << "] \"" << visible(reading.lines[i].substr(0, 120))
        << "\"";
  if (reading.refusal) *os << "\n  refused with " << *reading.refusal;
}

// Digits and steps are cut short here, so two conversions that print alike can still differ
// further on; the totals in front help to tell such cases apart.
void PrintTo(const Conversion& conversion, std::ostream* os) {
  *os << conversion.lines << " lines (" << conversion.fastLines << " taken whole), "
      << conversion.ticks << " ticks, " << conversion.digits.size() << " digits \""
      << conversion.digits.substr(0, 60) << "\", steps after";
  for (std::size_t i = 0; i < conversion.steps.size() && i < 12; ++i)
    *os << " " << conversion.steps[i];
  if (conversion.refusal) *os << ", refused with " << *conversion.refusal;
  if (conversion.marksOverrun) *os << ", more marks than room";
}

namespace {

// Thrown by the refusal handler in AtEndConsumesNothing, so that a refusal leaves the reader at
// once instead of returning into it.
struct Refused {
  ErrorNumber number;
};

// Small reads make lines straddle them; the largest holds a whole over-long line.
constexpr std::size_t chunkSizes[] = {1, 2, 3, 7, 16, 64, 4096, 1 << 20};

// Read as from a pipe, and ahead as from a file in blocks small enough for
// lines to straddle them, and for a line to be the whole of one.
constexpr Ahead aheads[] = {{},
                            {.workers = 2, .blockSize = 64, .depth = 3},
                            {.workers = 2, .blockSize = 200, .depth = 4},
                            {.workers = 3, .blockSize = 4096, .depth = 6}};

// The text lives in one static buffer that the next call with workers overwrites, so use the
// result at once and not twice in one message. Only the block size is named, which is enough as
// long as the settings in use differ in it.
const char* nameOf(const Ahead& ahead) {
  static char text[64];
  if (ahead.workers == 0) return "no read ahead";
  std::snprintf(text, sizeof text, "read ahead in blocks of %zu", ahead.blockSize);
  return text;
}

using namespace std::string_literals;

struct ExampleCase {
  const char* name;
  std::string bytes;
  Reading expected;
};

// Exactly at the limit: accepted as it stands, refused with one character more.
const std::string longest(ReferenceSourceReader::maxLineLength, '7');

// Expected values give the lines, then the refusal if there is one; lines before a refusal are
// still delivered. A CR ends a line unless it follows a line feed that belongs to the line: in
// "\n\r\rz" the first CR stays and the second ends the line. Literals holding NUL need the s
// suffix, or the string would stop at the NUL. They are split after an escape because \x1a and \0
// would otherwise take the digits that follow as part of the number.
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
    // The reference is checked against the hand-written lines as well, since the random tests
    // below have nothing else to go by.
    EXPECT_EQ(readByReference(c.bytes), c.expected) << "reference: " << c.name;
    for (std::size_t chunk : chunkSizes)
      for (const Ahead& ahead : aheads)
        EXPECT_EQ(readBySourceTextReader(c.bytes, chunk, {}, InstructionSet::avx512vbmi2, ahead),
                  c.expected)
            << c.name << ", chunks of " << chunk << ", " << nameOf(ahead);
  }
}

// Every version of the reader's fast path, down to the portable one.
constexpr InstructionSet ceilings[] = {InstructionSet::avx512vbmi2, InstructionSet::avx2,
                                       InstructionSet::ssse3, InstructionSet::sse2,
                                       InstructionSet::portable};

// Ticks count what is left of a line after its first five characters go and blanks at both ends
// are trimmed, whether digit or not. "00017 48213 90576" leaves "48213 90576": 11 ticks, but 10
// digits, as the blank inside counts only as a tick.
struct ConversionCase {
  const char* name;
  std::string bytes;
  std::string digits;
  std::uint64_t ticks;
};

TEST(SourceTextReaderTest, ConversionExamples) {
  const ConversionCase cases[] = {
      {"a table line", "00017 48213 90576\r\n", "4821390576", 11},
      {"only the first five go", "12345678", "678", 3},
      {"a blank among the first five", " 00017 5\r\n", "75", 3},
      {"short lines", "abc\r\n\r\n12345\r\n", "", 0},
      {"blanks at the ends only are trimmed; tabs stay", "12345  \t9 4 \r\n", "94", 4},
      {"a line feed begins the next line", "\r\n\n\r\n00017 5", "0175", 5},
      {"a NUL among the first five",
       "00\0"
       "017 5\r"s,
       "5", 1},
      {"Ctrl-Z in the middle of a line",
       "00017 12\x1a"
       "34\r\n5",
       "12", 2},
      {"bytes from 128 on are passed over",
       "00001\xb5\xb9\xc8"
       "7\r",
       "7", 4},
  };
  for (const auto& c : cases) {
    const Conversion expected = convertByReference(c.bytes, 1024);
    EXPECT_EQ(expected.digits, c.digits) << c.name;
    EXPECT_EQ(expected.ticks, c.ticks) << c.name;
    for (std::size_t chunk : chunkSizes)
      for (InstructionSet ceiling : ceilings)
        EXPECT_EQ(convertBySourceTextReader(c.bytes, chunk, {}, ceiling), expected)
            << c.name << ", chunks of " << chunk << ", " << nameOf(ceiling);
  }
  // The line examples have no hand-written digits, so here the reference alone decides. They bring
  // the odd line ends, NULs and over-long lines to the read-ahead route.
  for (const auto& c : examples)
    for (std::size_t chunk : chunkSizes)
      for (const Ahead& ahead : aheads)
        EXPECT_EQ(
            convertBySourceTextReader(c.bytes, chunk, {}, InstructionSet::avx512vbmi2, {}, ahead),
            convertByReference(c.bytes, 1024))
            << c.name << ", chunks of " << chunk << ", " << nameOf(ahead);
}

// Table lines as the generator writes them, of `count` lines from `first`.
std::string tableLines(int first, int count) {
  // Each line is 67 bytes: the number, ten groups of a blank and five digits, CR and LF. Only the
  // number changes, and it goes on from 99999 to 00000.
  std::string text;
  for (int n = first; n < first + count; ++n) {
    char line[80];
    std::snprintf(line, sizeof line,
                  "%05d 31415 92653 58979 32384 62643 38327 95028 84197 16939 93751\r\n",
                  n % 100000);
    text += line;
  }
  return text;
}

// A text of plain lines is taken whole by the fast path, at every length;
// read ahead, all but the first line of each block, whose start the worker
// cannot know, are taken on the workers.
TEST(SourceTextReaderTest, TakesPlainLinesItself) {
  // The tail adds four lines to the forty: a short one, an empty one ended by CR LF, an empty one
  // ended by CR alone and another short one. That makes the 44 expected below. The read size of
  // 131072 takes the whole text at once, so no line straddles two reads.
  const std::string text = tableLines(1, 40) + "00041 17\r\n\r\n\r00043 5\r\n";
  for (InstructionSet ceiling : ceilings) {
    const Conversion conversion = convertBySourceTextReader(text, 1 << 17, {}, ceiling);
    EXPECT_EQ(conversion, convertByReference(text, 1024)) << nameOf(ceiling);
    EXPECT_EQ(conversion.fastLines, 44u) << nameOf(ceiling);
    const Ahead ahead{.workers = 2, .blockSize = 640};
    const Conversion aheadConversion =
        convertBySourceTextReader(text, 1 << 17, {}, ceiling, {}, ahead);
    EXPECT_EQ(aheadConversion, conversion) << nameOf(ceiling);
    // One line may be lost to the fast path for each block begun. The text has 2702 bytes, so
    // (2702 + 639) / 640 gives 5 blocks and at least 39 fast lines.
    EXPECT_GE(aheadConversion.fastLines, 44u - (text.size() + 639) / 640) << nameOf(ceiling);
  }
}

// A line end, NUL, Ctrl-Z, blank or digit at every offset of three 64-byte
// blocks of table lines, read in blocks, two blocks and whole.
TEST(SourceTextReaderTest, ConversionWithAByteAtEveryOffset) {
  // Four lines, 268 bytes, so the 192 offsets changed below all lie inside the text, and the line
  // numbers pass from 99999 to 00000 within it.
  const std::string base = tableLines(99998, 4);
  const char bytes[] = {13, 10, 0, 26, ' ', '7', 'x'};
  for (char byte : bytes) {
    for (std::size_t offset = 0; offset < 192; ++offset) {
      std::string text = base;
      text[offset] = byte;
      const Conversion expected = convertByReference(text, 1024);
      // ASSERT rather than EXPECT, here and in the loops below: one fault would otherwise repeat
      // its message through thousands of combinations. This test alone has 7 * 192 texts with 19
      // comparisons each.
      for (std::size_t chunk : {std::size_t{64}, std::size_t{128}, std::size_t{1} << 17})
        for (InstructionSet ceiling : ceilings)
          ASSERT_EQ(convertBySourceTextReader(text, chunk, {}, ceiling), expected)
              << "byte " << int(byte) << " at " << offset << ", chunks of " << chunk << ", "
              << nameOf(ceiling);
      for (const Ahead& ahead : aheads)
        ASSERT_EQ(convertBySourceTextReader(text, 64, {}, InstructionSet::avx512vbmi2, {}, ahead),
                  expected)
            << "byte " << int(byte) << " at " << offset << ", " << nameOf(ahead);
    }
  }
}

// Lines of every length from 0 to 140 in a row: their CR and LF fall on
// every offset of a block and of a read, and on both sides of a boundary.
TEST(SourceTextReaderTest, ConversionWithLineEndsAtEveryOffset) {
  for (std::size_t length = 0; length <= 140; ++length) {
    for (const char* end : {"\r\n", "\r"}) {
      std::string text;
      // Adds whole lines until the text has 700 bytes or more. Six lines of 136 ended by CR give 6
      // * 131 = 786 ticks and pass the first step at 700; five lines of 140 give 675 and stay
      // below it, so both outcomes occur.
      for (int n = 0; text.size() < 700; ++n) {
        std::string line(length, ' ');
        // A blank at offsets 3, 10, 17 and so on, digits elsewhere. The digits shift by one from
        // line to line, so a line dropped or taken twice shows up in the digits and not just in
        // the count.
        for (std::size_t i = 0; i < length; ++i)
          line[i] = static_cast<char>(i % 7 == 3 ? ' ' : '0' + (n + i) % 10);
        text += line + end;
      }
      const Conversion expected = convertByReference(text, 700);
      for (std::size_t chunk :
           {std::size_t{64}, std::size_t{100}, std::size_t{128}, std::size_t{1} << 17})
        for (InstructionSet ceiling : ceilings)
          ASSERT_EQ(convertBySourceTextReader(text, chunk, {}, ceiling, {.firstStep = 700}),
                    expected)
              << "lines of " << length << ", chunks of " << chunk << ", " << nameOf(ceiling);
      for (const Ahead& ahead : aheads)
        ASSERT_EQ(convertBySourceTextReader(text, 64, {}, InstructionSet::avx512vbmi2,
                                            {.firstStep = 700}, ahead),
                  expected)
            << "lines of " << length << ", " << nameOf(ahead);
    }
  }
}

// Steps inside lines, several in one long line, and batches whose digits or
// steps run out part of the way through a read.
TEST(SourceTextReaderTest, ConversionStepsAndFullBatches) {
  // The runs of 8 lie just below, at and above 1024 and at several times that, so one line can
  // hold no step, end on one or contain many. Table lines in between check that the reader finds
  // its way back to ordinary lines.
  std::string longLines;
  for (std::size_t length : {5000, 1023, 1024, 1025, 2048, 12000})
    longLines += "00001" + std::string(length, '8') + "\r\n" + tableLines(2, 3);
  // A table line gives 59 ticks: 50 digits and the 9 blanks between groups. First steps of 59, 60
  // and 61 therefore fall on the last character of the first table line and on the first two of
  // the next.
  const Intake intakes[] = {{.firstStep = 1},
                            {.firstStep = 1024},
                            {.firstStep = 300, .room = 1},
                            {.firstStep = 59, .room = 100},
                            {.firstStep = 60, .room = 5000},
                            {.firstStep = 61, .marksLimit = 1},
                            {.firstStep = 1000, .room = 3000, .marksLimit = 2}};
  // A read of many steps: the marks run out far before its end.
  for (const std::string& text : {tableLines(1, 200), longLines, tableLines(1, 3000)}) {
    // The reference is given the first step but neither room nor marks limit: those may change how
    // the work is cut into batches, not what comes out, so one expected value serves them all.
    for (const Intake& intake : intakes) {
      const Conversion expected = convertByReference(text, intake.firstStep);
      for (std::size_t chunk : {std::size_t{4096}, std::size_t{1} << 17})
        for (InstructionSet ceiling : ceilings)
          ASSERT_EQ(convertBySourceTextReader(text, chunk, {}, ceiling, intake), expected)
              << "first step " << intake.firstStep << ", room " << intake.room << ", marks "
              << intake.marksLimit << ", chunks of " << chunk << ", " << nameOf(ceiling);
      // Blocks of many steps too, so that the marks run out inside one.
      for (const Ahead& ahead : {aheads[2], aheads[3], Ahead{.workers = 2, .blockSize = 1 << 17}})
        for (InstructionSet ceiling : {InstructionSet::avx512vbmi2, InstructionSet::portable})
          ASSERT_EQ(convertBySourceTextReader(text, 4096, {}, ceiling, intake, ahead), expected)
              << "first step " << intake.firstStep << ", room " << intake.room << ", marks "
              << intake.marksLimit << ", " << nameOf(ceiling) << ", " << nameOf(ahead);
    }
  }
}

TEST(SourceTextReaderTest, AtEndConsumesNothing) {
  // Reads of two bytes split this as NUL 1, 2 CR, LF. To answer the first atEnd the reader has to
  // see past the NUL without losing the 1, and after the line the LF still to come belongs to its
  // CR and must not count as another line.
  std::string text =
      "\0"
      "12\r\n"s;
  std::size_t offset = 0;
  SourceTextReader reader(
      sourceOf(text, offset, {}), [](ErrorNumber number) { throw Refused{number}; }, 2);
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
  // One weight for each alphabet entry, in the same order; the two arrays must keep equal lengths,
  // since the drawn index is used on the alphabet. Ctrl-Z gets 0.1 of 30.1, about one byte in 300,
  // because it hides the rest of the text and would leave little to compare if it came often.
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
  // Up to four over the limit, matching the at most four special bytes put in below: a run of
  // limit + 4 with four NULs is still a longest line, as NULs do not count, while with line feeds
  // in their place it is too long.
  std::size_t length = std::uniform_int_distribution<std::size_t>(limit - 4, limit + 4)(random);
  std::string run(length, '3');
  static const char inside[] = {0, 10, 13, 'a'};
  for (int k = std::uniform_int_distribution<int>(0, 4)(random); k > 0; --k)
    run[std::uniform_int_distribution<std::size_t>(0, length - 1)(random)] =
        inside[std::uniform_int_distribution<int>(0, 3)(random)];
  return randomText(random, 20) + run + randomText(random, 20);
}

// Lines mostly plain, ended by CR LF or CR, now and then a NUL, a lone line
// feed or a Ctrl-Z: the fast path takes most of them, the rest go by readLine.
std::string plainLinesText(std::mt19937& random) {
  static const char inside[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ' ', ' ', 'a'};
  static const char rare[] = {0, 10, 26, 13};
  // Draws thousandths, not hundredths: below 3 means 0.3 % of the characters are rare ones, and
  // below 900 means nine lines in ten end with CR LF.
  std::uniform_int_distribution<int> percent(0, 999);
  std::string text;
  const std::size_t lines = std::uniform_int_distribution<std::size_t>(0, 60)(random);
  for (std::size_t n = 0; n < lines; ++n) {
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 150)(random);
    for (std::size_t i = 0; i < length; ++i) {
      if (percent(random) < 3)
        text += rare[std::uniform_int_distribution<int>(0, 3)(random)];
      else
        text += inside[std::uniform_int_distribution<int>(0, 12)(random)];
    }
    text += percent(random) < 900 ? "\r\n" : "\r";
  }
  return text;
}

// ASSERT_EQ returns only from the function it stands in and needs that function to return void.
// The tests that call this do nothing afterwards, so the first mismatch ends them.
void compareOnRandomTexts(const char* kind, int count, unsigned seed,
                          std::string (*make)(std::mt19937&)) {
  // A fixed seed repeats the same texts in each run. The generator is laid down by the C++
  // standard but the distributions are not, so text numbers in a message may mean other texts with
  // another standard library.
  std::mt19937 random(seed);
  for (int i = 0; i < count; ++i) {
    const std::string text = make(random);
    const Reading expected = readByReference(text);
    // Steps anywhere, and batches from a few digits up.
    const Intake intake{.firstStep = std::uniform_int_distribution<std::uint64_t>(1, 1024)(random),
                        .room = std::size_t{1} << std::uniform_int_distribution<int>(0, 18)(random),
                        .marksLimit = std::uniform_int_distribution<std::size_t>(1, 4)(random)};
    const Conversion expectedConversion = convertByReference(text, intake.firstStep);
    for (std::size_t chunk : chunkSizes) {
      for (bool shortReads : {false, true}) {
        // The fast paths and the portable one alike.
        for (InstructionSet ceiling :
             {InstructionSet::avx512vbmi2, InstructionSet::avx2, InstructionSet::portable}) {
          // Seeded afresh with the number of the text, so each ceiling starts from the same
          // sequence of read lengths and a difference points to the ceiling. It is declared in the
          // loop body because the lambda holds it by reference.
          std::mt19937 reads(static_cast<unsigned>(i));
          auto fewer = [&](std::size_t n) {
            // At least one byte and at most what was asked for; n must be 1 or more, or the range
            // is not valid.
            return std::uniform_int_distribution<std::size_t>(1, n)(reads);
          };
          const ShortReads readsGiven = shortReads ? ShortReads(fewer) : nullptr;
          ASSERT_EQ(readBySourceTextReader(text, chunk, readsGiven, ceiling), expected)
              << kind << " text " << i << " \"" << visible(text.substr(0, 200)) << "\", chunks of "
              << chunk << (shortReads ? ", short reads" : "") << ", " << nameOf(ceiling);
          ASSERT_EQ(convertBySourceTextReader(text, chunk, readsGiven, ceiling, intake),
                    expectedConversion)
              << kind << " text " << i << " \"" << visible(text.substr(0, 200)) << "\", chunks of "
              << chunk << (shortReads ? ", short reads" : "") << ", " << nameOf(ceiling)
              << ", first step " << intake.firstStep << ", room " << intake.room;
        }
      }
    }
    // Every fourth text read ahead too, in blocks of one size or another,
    // each read in pieces.
    if (i % 4 != 0) continue;
    // Takes turns through entries 1 to 3 and passes over entry 0, which has no read-ahead: text 0
    // uses entry 1, text 4 entry 2, text 8 entry 3 and text 12 entry 1 again.
    const Ahead& ahead = aheads[1 + i / 4 % 3];
    for (std::size_t chunk : {std::size_t{16}}) {
      for (InstructionSet ceiling : {InstructionSet::avx512vbmi2, InstructionSet::portable}) {
        ASSERT_EQ(readBySourceTextReader(text, chunk, {}, ceiling, ahead), expected)
            << kind << " text " << i << " \"" << visible(text.substr(0, 200)) << "\", chunks of "
            << chunk << ", " << nameOf(ceiling) << ", " << nameOf(ahead);
        ASSERT_EQ(convertBySourceTextReader(text, chunk, {}, ceiling, intake, ahead),
                  expectedConversion)
            << kind << " text " << i << " \"" << visible(text.substr(0, 200)) << "\", chunks of "
            << chunk << ", " << nameOf(ceiling) << ", " << nameOf(ahead) << ", first step "
            << intake.firstStep << ", room " << intake.room;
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

TEST(SourceTextReaderTest, MatchesReferenceOnMostlyPlainLines) {
  compareOnRandomTexts("plain", 400, 3, plainLinesText);
}

}  // namespace
}  // namespace dg
