/*
 * Checks byte for byte what Console writes when its output is a stream and not a screen. Most
 * cases run a short piece of work on a StreamConsole inside streamOutput and compare the captured
 * bytes, with the column count deciding where line ends are inserted. The exit sequence and the
 * fatal error report finish by throwing ExitStatus, which the tests catch to see the status. The
 * last test sets up a pipe and a pseudo-terminal itself, because the bytes differ between the two.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "StdoutCapture.h"
#include "console/Console.h"
#include "program/FailureHandler.h"

namespace dg {
namespace {

std::string xs(std::size_t n) {
  return std::string(n, 'x');
}
// One eraseLeft as the stream gets it: 29, a blank, 29. It takes three columns of the count, and
// the cases below split it between two lines.
const std::string erase = "\x1d \x1d";
std::string erases(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += erase;
  return s;
}

struct NumberCase {
  std::int32_t number;
  const char* text;
};

TEST(ConsoleTest, NumberText) {
  // A number from 0 up has a blank where the minus sign would stand. The lowest one is a case
  // because its magnitude does not fit in 32 signed bits.
  const NumberCase cases[] = {
      {12, " 12"},
      {-12, "-12"},
      {0, " 0"},
      {-5, "-5"},
      {std::numeric_limits<std::int32_t>::max(), " 2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(Console::numberText(c.number), c.text) << c.number;
}

struct StreamCase {
  const char* name;
  std::function<void(Console&)> work;
  std::string expected;
};

// Bytes on the stream: items as they are, CR LF line ends, and line ends
// inserted only by the fit rule at 80 columns.
const StreamCase streamCases[] = {
    {"number item with its blank", [](Console& c) { c.writeNumber(0); }, " 0 "},
    {"negative number", [](Console& c) { c.writeNumber(-5); }, "-5 "},
    {"lowest number", [](Console& c) { c.writeNumber(std::numeric_limits<std::int32_t>::min()); },
     "-2147483648 "},
    {"number line ends with a blank", [](Console& c) { c.writeNumberLine(12); }, " 12 \r\n"},
    {"summary line",
     [](Console& c) {
       c.write("Converted");
       c.writeNumber(750);
       c.writeLine("digits.");
     },
     "Converted 750 digits.\r\n"},
    {"empty line", [](Console& c) { c.writeLine(""); }, "\r\n"},
    {"item at column 69 fills the line",
     [](Console& c) {
       // 68 characters and the 12 of the item make exactly 80, so no line end is inserted. With 69
       // in the next case the sum is 81, and the whole item moves.
       c.write(xs(68));
       c.write("Fatal error;");
     },
     xs(68) + "Fatal error;"},
    {"item at column 70 moves to the next line",
     [](Console& c) {
       c.write(xs(69));
       c.write("Fatal error;");
     },
     xs(69) + "\r\nFatal error;"},
    {"number's blank counts: fits",
     [](Console& c) {
       // The item is four wide with both blanks: 76 + 4 = 80 fits. After 77 the digits would still
       // end at column 80, but the closing blank would not fit, so the item moves.
       c.write(xs(76));
       c.writeNumber(12);
     },
     xs(76) + " 12 "},
    {"number's blank counts: moves",
     [](Console& c) {
       c.write(xs(77));
       c.writeNumber(12);
     },
     xs(77) + "\r\n 12 "},
    {"long item at column 1 is not cut",
     [](Console& c) {
       // An item already at column 1 goes out whole, however long. The column is then past 80, so
       // even one more character starts a new line.
       c.write(xs(100));
       c.write("a");
     },
     xs(100) + "\r\na"},
    {"row of exactly 80 then a line end",
     [](Console& c) {
       // A full row gets just its own line end: an inserted one waits for a next item, so no empty
       // line appears.
       c.writeLine(xs(80));
       c.write("b");
     },
     xs(80) + "\r\nb"},
    {"eraseLeft at column 79: the last 29 moves",
     [](Console& c) {
       // The three bytes are fitted one by one: 29 takes column 79, the blank column 80, and the
       // last 29 would need column 81.
       c.write(xs(78));
       c.eraseLeft();
     },
     xs(78) + "\x1d \r\n\x1d"},
    {"eraseLeft at column 80: the blank moves",
     [](Console& c) {
       c.write(xs(79));
       c.eraseLeft();
     },
     xs(79) + "\x1d\r\n \x1d"},
    {"eraseLeft beyond the last column: all three move",
     [](Console& c) {
       c.write(xs(80));
       c.eraseLeft();
     },
     xs(80) + "\r\n" + erase},
    {"erase bytes advance the column",
     [](Console& c) {
       // 16 dots and 16 times 3 erase bytes bring the count to 64, although erasing leads back to
       // the left. The 20 characters of the text would end at 84, so a line end comes first.
       for (int i = 0; i < 16; ++i) c.write(".");
       for (int i = 0; i < 16; ++i) c.eraseLeft();
       c.writeLine("Conversion complete.");
     },
     std::string(16, '.') + erases(16) + "\r\nConversion complete.\r\n"},
    {"colour and cursor write nothing",
     [](Console& c) {
       c.setColour(Console::brightWhite, Console::black);
       c.showCursor();
       c.write("a");
       c.setColour(Console::yellow, Console::black);
       c.showCursor();
     },
     "a"},
};

TEST(ConsoleTest, StreamBytes) {
  for (const auto& c : streamCases) {
    std::string bytes = streamOutput([&](StreamConsole& s) { c.work(s.console); });
    EXPECT_EQ(bytes, c.expected) << c.name;
  }
}

TEST(ConsoleTest, ExitSequenceEndsWithStatusZero) {
  // Stays empty unless ExitStatus is thrown, so a sequence that simply returned would fail the
  // comparison with 0.
  std::optional<int> status;
  std::string bytes = streamOutput([&](StreamConsole& s) {
    s.console.writeLine("Conversion complete.");
    try {
      s.end.exitSequence();
    } catch (const ExitStatus& end) {
      status = end.status;
    }
  });
  EXPECT_EQ(bytes, "Conversion complete.\r\nReturning to system.\r\n");
  EXPECT_EQ(status, 0);
}

struct ReportCase {
  const char* name;
  std::size_t before;  // characters on the line when the failure comes
  std::string expected;
};

// The report continues the current line; only the fit rule moves its items.
TEST(ConsoleTest, FatalErrorReportFollowsTheFitRule) {
  const ReportCase cases[] = {
      {"at column 1", 0, "Fatal error; 61 \r\n"},
      {"after a few dots", 3, "...Fatal error; 61 \r\n"},
      {"at column 69 the text stays, the number moves", 68,
       std::string(68, '.') + "Fatal error;\r\n 61 \r\n"},
      {"at column 70 the text moves", 69, std::string(69, '.') + "\r\nFatal error; 61 \r\n"},
  };
  for (const auto& c : cases) {
    std::optional<int> status;
    std::string bytes = streamOutput([&](StreamConsole& s) {
      FailureHandler failures(s.console, s.files, s.end, "DGPACK  ");
      failures.installFatalErrorReport();
      s.console.write(std::string(c.before, '.'));
      try {
        // Text and number are fitted as separate items: after 68 dots the text fills the row and
        // the number goes to the next. The status expected is 0 even though a failure is reported.
        failures.fatalErrorReport(61);
      } catch (const ExitStatus& end) {
        status = end.status;
      }
    });
    EXPECT_EQ(bytes, c.expected) << c.name;
    EXPECT_EQ(status, 0) << c.name;
  }
}

// The console writes to the descriptor it is given. On a terminal whose TERM is
// dumb (the stream route) a database byte outside 32 to 126, 29 excepted, is its
// glyph; a pipe gets every byte as it is.
TEST(ConsoleTest, StreamToATerminalShowsGlyphs) {
  // Holds an escape sequence, the excepted 29, a control byte and a byte above 126. On the
  // terminal the escape byte must come out as an arrow, so the sequence is shown and not obeyed.
  const std::string item = "1\x1b[?25l\x1d\x07\xe9";
  struct Case {
    const char* name;
    bool terminal;
    std::string expected;
  };
  const Case cases[] = {
      {"pipe", false, item + "\r\n"},
      {"terminal", true, "1\u2190[?25l\x1d\u2022\u0398\r\n"},
  };
  const char* term = std::getenv("TERM");
  // Copied because the setenv below may invalidate the string that getenv returned.
  const std::string savedTerm = term != nullptr ? term : "";
  ::setenv("TERM", "dumb", 1);
  for (const Case& c : cases) {
    int reader = -1, writer = -1;
    if (c.terminal) {
      // The test reads the master side and the console writes to the slave side. O_NOCTTY keeps
      // the pair from becoming the controlling terminal of the test process.
      reader = ::posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(reader, 0);
      ASSERT_EQ(::grantpt(reader), 0);
      ASSERT_EQ(::unlockpt(reader), 0);
      std::array<char, 128> name{};
      ASSERT_EQ(::ptsname_r(reader, name.data(), name.size()), 0);
      writer = ::open(name.data(), O_RDWR | O_NOCTTY);
      // Raw mode turns output processing off; otherwise the terminal could turn the line feed of
      // CR LF into another CR LF and spoil the comparison.
      termios modes{};
      ::tcgetattr(writer, &modes);
      ::cfmakeraw(&modes);
      ::tcsetattr(writer, TCSANOW, &modes);
    } else {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      reader = fds[0];
      writer = fds[1];
    }
    ASSERT_GE(writer, 0);
    {
      Terminal terminal(-1, writer);
      Console console(terminal);
      EXPECT_FALSE(console.isScreen()) << c.name;
      console.writeLine(item);
      // The bytes must be out before the read below, which would otherwise wait for them.
      console.flush();
    }
    std::string got;
    // Counts bytes, not glyphs. The writer is still open, so no end of file would come, and a read
    // after the last expected byte would block.
    while (got.size() < c.expected.size()) {
      char chunk[256];
      ssize_t n = ::read(reader, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, c.expected) << c.name;
    ::close(writer);
    ::close(reader);
  }
  if (term != nullptr)
    ::setenv("TERM", savedTerm.c_str(), 1);
  else
    ::unsetenv("TERM");
}

}  // namespace
}  // namespace dg
