#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "searcher/PlainPrinter.h"
#include "searcher/scan/ScanVocabulary.h"
#include "terminal/CodePage437.h"

namespace dg {
namespace {

// The plain formatting the printer's fast path must agree with.
std::string referenceLine(std::int64_t position, const std::string& bytes) {
  return std::to_string(position) + '\t' + bytes + '\n';
}

// Every write the printer makes, one message each: a sequenced-packet socket
// keeps the bounds of the writes, so the test sees their sizes.
class WriteRecorder {
 public:
  WriteRecorder() {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_) != 0) throw std::runtime_error("socketpair");
    reader_ = std::thread([this] {
      std::vector<char> message(std::size_t{1} << 22);
      for (ssize_t n; (n = ::recv(fds_[1], message.data(), message.size(), 0)) > 0;)
        writes.emplace_back(message.data(), static_cast<std::size_t>(n));
    });
  }
  ~WriteRecorder() { finish(); }

  int fd() const { return fds_[0]; }
  // Ends the output and waits until every write has been taken.
  void finish() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
    if (reader_.joinable()) reader_.join();
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  std::string all() const {
    std::string text;
    for (const std::string& write : writes) text += write;
    return text;
  }

  std::vector<std::string> writes;

 private:
  int fds_[2] = {-1, -1};
  std::thread reader_;
};

struct Pushed {
  std::int64_t position;
  std::string bytes;
};

// Hands `hits` to the printer in groups of up to `group`, with the positions
// reached after each group.
void push(PlainPrinter& printer, const std::vector<Pushed>& hits, std::size_t group) {
  for (std::size_t i = 0; i < hits.size(); i += group) {
    std::vector<Hit> part;
    for (std::size_t j = i; j < hits.size() && j < i + group; ++j)
      part.push_back(
          {hits[j].position, reinterpret_cast<const unsigned char*>(hits[j].bytes.data())});
    printer.hits(part, hits[i].bytes.size());
    printer.reached(part.back().position);
  }
}

TEST(PlainPrinterTest, LinesAsTheReferenceInWholeWritesOfTheirSize) {
  struct Case {
    const char* name;
    std::size_t queryLength;
    std::size_t writeBytes;
    std::size_t group;
  };
  // Writes smaller than a line, about one line, many lines; hits one by one and
  // in groups; queries of one place and longer than a write.
  const Case cases[] = {
      {"one place, tiny writes", 1, 3, 1},
      {"one place, grouped", 1, 64, 256},
      {"six places", 6, 4096, 17},
      {"line of a write's size", 5, 16, 3},
      {"query longer than a write", 300, 128, 5},
  };
  std::mt19937 rng(2024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Pushed> hits;
    std::string expected;
    std::int64_t position = 0;
    for (int i = 0; i < 3000; ++i) {
      // Dense runs, gaps, and the positions up to the highest.
      position += 1 + static_cast<std::int64_t>(rng() % (i % 7 == 0 ? 100000 : 3));
      if (i == 2999) position = std::numeric_limits<std::int32_t>::max();
      std::string bytes(c.queryLength, '0');
      for (char& b : bytes) b = static_cast<char>('0' + rng() % 10);
      hits.push_back({position, bytes});
      expected += referenceLine(position, bytes);
    }
    WriteRecorder out;
    PlainPrinter printer(
        out.fd(), c.queryLength,
        {.writeBytes = c.writeBytes, .holdPositions = std::numeric_limits<std::int64_t>::max()});
    push(printer, hits, c.group);
    printer.flush();
    out.finish();
    EXPECT_EQ(out.all(), expected);
    EXPECT_EQ(printer.hitCount(), 3000);
    ASSERT_FALSE(out.writes.empty());
    for (std::size_t i = 0; i + 1 < out.writes.size(); ++i)
      ASSERT_EQ(out.writes[i].size(), c.writeBytes) << "write " << i;
    EXPECT_LE(out.writes.back().size(), c.writeBytes);
  }
}

// Runs of lines made by the printer's line format (as the scan's workers
// make them for a hit at every position) between hits pushed one by one: the
// same lines, in whole writes of their size, whatever a run's length.
TEST(PlainPrinterTest, RunsOfLinesTakenAsTextInWholeWritesOfTheirSize) {
  struct Case {
    const char* name;
    std::size_t queryLength;
    std::size_t writeBytes;
  };
  const Case cases[] = {
      {"tiny writes", 1, 5},
      {"runs about a write", 3, 700},
      {"runs of many writes", 2, 64},
      {"query longer than a write", 255, 128},
  };
  std::mt19937 rng(2026);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = [&] {
      std::string digits(20000, '0');
      for (char& b : digits) b = static_cast<char>('0' + rng() % 10);
      return digits;
    }();
    const auto* data = reinterpret_cast<const unsigned char*>(db.data());
    WriteRecorder out;
    PlainPrinter printer(
        out.fd(), c.queryLength,
        {.writeBytes = c.writeBytes, .holdPositions = std::numeric_limits<std::int64_t>::max()});
    const LineFormat* format = printer.lineFormat();
    ASSERT_NE(format, nullptr);
    std::string expected;
    std::int64_t taken = 0;
    for (std::int64_t first = 1; first + static_cast<std::int64_t>(c.queryLength) <= 15000;) {
      const auto count = static_cast<std::size_t>(1 + rng() % 2000);
      const std::size_t at = static_cast<std::size_t>(first) - 1;
      for (std::size_t k = 0; k < count; ++k)
        expected +=
            referenceLine(first + static_cast<std::int64_t>(k), db.substr(at + k, c.queryLength));
      const std::int64_t last = first + static_cast<std::int64_t>(count) - 1;
      if (rng() % 3 == 0) {
        std::vector<Hit> hits;
        for (std::size_t k = 0; k < count; ++k)
          hits.push_back({first + static_cast<std::int64_t>(k), data + at + k});
        printer.hits(hits, c.queryLength);
      } else {
        std::string text(count * format->maxLineBytes(c.queryLength), '\0');
        const char* end = format->putRun(text.data(), first, data + at, count, c.queryLength);
        text.resize(static_cast<std::size_t>(end - text.data()));
        ASSERT_TRUE(printer.takeLines(first, last, text));
        ++taken;
      }
      printer.reached(last);
      first = last + 1;
    }
    printer.flush();
    out.finish();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(out.all(), expected);
    EXPECT_EQ(printer.hitCount(),
              static_cast<std::int64_t>(std::count(expected.begin(), expected.end(), '\n')));
    ASSERT_FALSE(out.writes.empty());
    for (std::size_t i = 0; i + 1 < out.writes.size(); ++i)
      ASSERT_EQ(out.writes[i].size(), c.writeBytes) << "write " << i;
    EXPECT_LE(out.writes.back().size(), c.writeBytes);
  }
}

TEST(PlainPrinterTest, GlyphsForTheBytesThatWouldActOnATerminal) {
  // Every byte value once, in hits of four bytes.
  std::string expected;
  std::vector<Pushed> hits;
  for (int first = 0; first < 256; first += 4) {
    std::string bytes;
    std::string glyphs;
    for (int b = first; b < first + 4; ++b) {
      bytes += static_cast<char>(b);
      if (b >= 32 && b <= 126)
        glyphs += static_cast<char>(b);
      else
        appendGlyph(glyphs, static_cast<unsigned char>(b));
    }
    hits.push_back({first + 1, bytes});
    expected += referenceLine(first + 1, glyphs);
  }
  WriteRecorder out;
  PlainPrinter printer(out.fd(), 4, {.writeBytes = 64, .glyphs = true});
  EXPECT_EQ(printer.lineFormat(), nullptr);  // lines made elsewhere would show no glyphs
  push(printer, hits, 5);
  printer.flush();
  out.finish();
  EXPECT_EQ(out.all(), expected);
}

TEST(PlainPrinterTest, HeldLinesGoOutOnceTheScanIsFarPastThem) {
  WriteRecorder out;
  PlainPrinter printer(out.fd(), 3, {.writeBytes = 4096, .holdPositions = 1000});
  const unsigned char bytes[] = "919";
  const Hit hit{5, bytes};
  printer.hits({&hit, 1}, 3);
  printer.reached(1004);  // less than the hold past the hit: kept
  printer.reached(1005);  // the hold reached: handed on, though short of a write
  printer.reached(5000);  // nothing held: no write
  printer.flush();        // nothing held: no write
  out.finish();
  EXPECT_EQ(out.writes, std::vector<std::string>{"5\t919\n"});
}

TEST(PlainPrinterTest, AFailedWriteTellsItsError) {
  const unsigned char bytes[] = "7";
  const Hit hit{1, bytes};
  {
    SCOPED_TRACE("a full disk");
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    PlainPrinter printer(full, 1, {.holdPositions = 1});
    printer.hits({&hit, 1}, 1);
    try {
      printer.flush();
      ADD_FAILURE() << "no failure";
    } catch (const PlainPrinter::WriteFailed& failure) {
      EXPECT_EQ(failure.error, ENOSPC);
    }
    ::close(full);
  }
  {
    SCOPED_TRACE("a reader gone, SIGPIPE ignored");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    PlainPrinter printer(pipeFds[1], 1, {.holdPositions = 1});
    printer.hits({&hit, 1}, 1);
    try {
      printer.reached(2);
      ADD_FAILURE() << "no failure";
    } catch (const PlainPrinter::WriteFailed& failure) {
      EXPECT_EQ(failure.error, EPIPE);
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(pipeFds[1]);
  }
}

}  // namespace
}  // namespace dg
