#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ReferenceSourceReader.h"
#include "StdoutCapture.h"
#include "converter/ConverterFlow.h"
#include "converter/DatabaseWriter.h"
#include "converter/SourceTextReader.h"
#include "files/RaisedError.h"

namespace dg {
namespace {

constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();

class TempDatabase {
 public:
  TempDatabase() {
    char name[] = "/tmp/dg-writer-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::close(fd);
    path_ = name;
  }
  ~TempDatabase() { ::unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }
  // The file's bytes from `from` on, and its length.
  std::string bytesFrom(std::int64_t from, std::int64_t& length) const {
    int fd = ::open(path(), O_RDONLY);
    struct stat status {};
    ::fstat(fd, &status);
    length = status.st_size;
    std::string out;
    char chunk[65536];
    off_t at = static_cast<off_t>(from);
    for (ssize_t n; (n = ::pread(fd, chunk, sizeof chunk, at)) > 0; at += n)
      out.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
  }

 private:
  std::string path_;
};

struct Outcome {
  std::string stream;
  std::string database;  // from the start position on
  std::int64_t length = 0;
  int error = 0;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "error " << o.error << ", length " << o.length << ", " << o.database.size()
      << " database bytes, stream [" << o.stream.size() << "] \"" << o.stream.substr(0, 200)
      << "\"";
}

using Lines = std::vector<std::string>;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// One tick per character, then each digit written by itself at the next
// position; stops at the first digit that cannot be stored.
int referenceWork(StreamConsole& s, const char* path, const Lines& lines, std::int64_t start) {
  ProgressIndicator progress(s.console);
  int fd = ::open(path, O_RDWR);
  std::int64_t count = start;
  int failure = 0;
  for (const auto& line : lines) {
    for (char c : line) {
      progress.tick();
      if (!isDigit(c)) continue;
      if (++count > highest) {
        failure = error::badRecordNumber;
        break;
      }
      if (::pwrite(fd, &c, 1, static_cast<off_t>(count - 1)) != 1) {
        failure = error::diskFull;
        break;
      }
    }
    if (failure != 0) break;
  }
  ::close(fd);
  return failure;
}

// Outcomes of the writer's run besides its error number.
constexpr int databaseLeftOpen = 240;
constexpr int wrongCount = 241;

// The batch writer as the converter drives it, flushed at the end: a line
// at a time, or, `asText`, each line after five characters and ended by
// CR LF, read by SourceTextReader, which cuts, trims and sorts plain lines
// itself.
int batchWork(StreamConsole& s, const char* path, const Lines& lines, std::int64_t start,
              bool asText) {
  ProgressIndicator progress(s.console);
  int fd = ::open(path, O_RDWR);
  s.files.add(fd);
  RaisingFileOperations fileOps(s.files);
  DatabaseWriter writer(fd, progress, fileOps, start);
  std::string text;
  if (asText)
    for (const auto& line : lines) text += "00000" + line + "\r\n";
  std::size_t offset = 0;
  SourceTextReader reader(sourceOf(text, offset, {}), [&](ErrorNumber number) {
    writer.flush();
    raiseError(number);
  });
  try {
    if (asText)
      convertLines(reader, writer);
    else
      for (const auto& line : lines) writer.addLine(line);
    writer.flush();
  } catch (const RaisedError& raised) {
    // A full disk closes the database before the report.
    if (raised.number == error::diskFull && ::fcntl(fd, F_GETFD) != -1) return databaseLeftOpen;
    return raised.number;
  }
  std::int64_t digits = start;
  for (const auto& line : lines)
    for (char c : line) digits += isDigit(c);
  if (writer.count() != static_cast<std::int32_t>(digits)) return wrongCount;
  return 0;
}

int writerWork(StreamConsole& s, const char* path, const Lines& lines, std::int64_t start) {
  return batchWork(s, path, lines, start, false);
}
int textWork(StreamConsole& s, const char* path, const Lines& lines, std::int64_t start) {
  return batchWork(s, path, lines, start, true);
}

using Work = std::function<int(StreamConsole&, const char*, const Lines&, std::int64_t)>;

Outcome runHere(const Work& work, const Lines& lines, std::int64_t start = 0) {
  TempDatabase database;
  Outcome outcome;
  outcome.stream = streamOutput(
      [&](StreamConsole& s) { outcome.error = work(s, database.path(), lines, start); });
  outcome.database = database.bytesFrom(start, outcome.length);
  return outcome;
}

// Runs `work` in a child whose files may grow to `limit` bytes at most, with
// SIGXFSZ ignored so that a write past the limit fails with EFBIG.
Outcome runWithFileLimit(const Work& work, const Lines& lines, rlim_t limit) {
  TempDatabase database;
  Outcome outcome;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  std::fflush(stdout);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[1]);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit fileSize{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    int status = 250;
    try {
      StreamConsole s;
      status = work(s, database.path(), lines, 0);
      s.console.flush();
    } catch (...) {
    }
    ::_exit(status);
  }
  ::close(pipeFds[1]);
  char chunk[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
    outcome.stream.append(chunk, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  outcome.error = WIFEXITED(status) ? WEXITSTATUS(status) : 300 + WTERMSIG(status);
  outcome.database = database.bytesFrom(0, outcome.length);
  return outcome;
}

enum class Profile { digits, mixed, sparse };

// Cut and trimmed lines as the converter hands them over: digits among
// blanks, letters and the bytes next to the digits.
Lines randomLines(std::mt19937& random, Profile profile, std::size_t characters) {
  static const std::string others = " a/:Z\t\xb0\xb5\xc8.";
  const int digitPercent = profile == Profile::digits ? 100 : profile == Profile::mixed ? 60 : 3;
  std::uniform_int_distribution<int> percent(0, 99), digit(0, 9);
  std::uniform_int_distribution<std::size_t> length(0, 200), other(0, others.size() - 1);
  Lines lines;
  for (std::size_t total = 0; total < characters;) {
    std::string line(length(random), ' ');
    for (char& c : line)
      c = percent(random) < digitPercent ? static_cast<char>('0' + digit(random))
                                         : others[other(random)];
    total += line.size();
    lines.push_back(std::move(line));
  }
  return lines;
}

// The lines with the blanks at their ends trimmed, as the converter trims them.
Lines trimmed(const Lines& lines) {
  Lines out;
  for (const auto& line : lines) {
    const auto first = line.find_first_not_of(' ');
    out.push_back(first == std::string::npos
                      ? std::string()
                      : line.substr(first, line.find_last_not_of(' ') - first + 1));
  }
  return out;
}

// The two ways the converter feeds the writer, and the characters that
// digit-by-digit work must tick for the same lines.
struct Feeding {
  const char* name;
  Work work;
  Lines (*characters)(const Lines& lines);
};
const Feeding feedings[] = {
    {"line by line", writerWork, [](const Lines& lines) { return lines; }},
    {"as a text", textWork, trimmed},
};

// Every extractor the writer may pick keeps exactly the digits, at every
// length around the vector widths and for every byte value.
TEST(DatabaseWriterTest, DigitExtractors) {
  std::vector<DigitExtractor> extractors = {fastestDigitExtractor(InstructionSet::portable),
                                            fastestDigitExtractor(),
                                            fastestDigitExtractor(InstructionSet::ssse3)};
  std::mt19937 random(3);
  std::uniform_int_distribution<int> anyByte(0, 255), digit('0', '9'), coin(0, 1);
  for (std::size_t length = 0; length <= 70; ++length) {
    for (int round = 0; round < 200; ++round) {
      std::string characters(length, ' ');
      for (char& c : characters)
        c = static_cast<char>(coin(random) != 0 ? digit(random) : anyByte(random));
      std::string expected;
      for (char c : characters)
        if (isDigit(c)) expected += c;
      for (DigitExtractor extract : extractors) {
        std::string out(length + 16, '\0');
        out.resize(extract(characters, out.data()));
        ASSERT_EQ(out, expected) << "length " << length << ", round " << round;
      }
    }
  }
}

struct BatchCase {
  const char* name;
  Profile profile;
  std::size_t characters;
  int seeds;
  std::int64_t start = 0;
};

TEST(DatabaseWriterTest, MatchesDigitByDigitWriting) {
  const BatchCase cases[] = {
      {"few characters", Profile::mixed, 50, 20},
      {"a few steps", Profile::mixed, 40000, 10},
      {"digits only", Profile::digits, 70000, 5},
      {"mostly other characters", Profile::sparse, 70000, 5},
      {"more digits than one batch holds", Profile::digits, (1 << 20) + 70000, 1},
      {"digits of three batches", Profile::digits, (2 << 20) + 70000, 1},
      {"more steps than one batch holds", Profile::sparse, 17 << 20, 1},
      {"batches from a position inside a page", Profile::digits, (1 << 20) + 70000, 1, 12345},
  };
  for (const auto& c : cases) {
    for (int seed = 0; seed < c.seeds; ++seed) {
      std::mt19937 random(static_cast<unsigned>(seed));
      const Lines lines = randomLines(random, c.profile, c.characters);
      for (const auto& feeding : feedings)
        EXPECT_EQ(runHere(feeding.work, lines, c.start),
                  runHere(referenceWork, feeding.characters(lines), c.start))
            << c.name << ", seed " << seed << ", " << feeding.name;
    }
  }
}

// Steps of lines without digits fill the marks: the batch is written whole,
// and the batches after it go on from a step inside its last line, also to
// a full disk two batches on.
TEST(DatabaseWriterTest, StepsWithoutDigitsFillTheMarks) {
  Lines lines = {std::string(5000, '7')};
  for (int i = 0; i < (17 << 20) / 200; ++i) lines.emplace_back(199, 'a');
  for (int i = 0; i < 600000 / 200; ++i) lines.emplace_back(200, '3');
  for (const auto& feeding : feedings) {
    EXPECT_EQ(runHere(feeding.work, lines), runHere(referenceWork, feeding.characters(lines)))
        << feeding.name;
    const rlim_t limit = 5000 + (1 << 19) + 777;
    EXPECT_EQ(runWithFileLimit(feeding.work, lines, limit),
              runWithFileLimit(referenceWork, feeding.characters(lines), limit))
        << feeding.name << ", disk full";
  }
}

TEST(DatabaseWriterTest, EmptyAndDigitlessLines) {
  const Lines lines = {"", "abc", "", " / : ", ""};
  const Outcome outcome = runHere(writerWork, lines);
  EXPECT_EQ(outcome, (Outcome{"", "", 0, 0}));
}

// The count passing the highest position: the digits before are stored, the
// failing digit is ticked, then 63.
TEST(DatabaseWriterTest, CountPassingTheHighestPosition) {
  const Lines lines = {"12", "3a4", std::string(2000, '5'), "6"};
  for (const auto& feeding : feedings) {
    for (std::int64_t room : {0, 1, 3, 1500}) {
      const std::int64_t start = highest - room;
      const Outcome writer = runHere(feeding.work, lines, start);
      EXPECT_EQ(writer.error, error::badRecordNumber) << "room " << room << ", " << feeding.name;
      EXPECT_EQ(writer, runHere(referenceWork, lines, start))
          << "room " << room << ", " << feeding.name;
    }
  }
}

struct DiskFullCase {
  const char* name;
  Profile profile;
  std::size_t characters;
  rlim_t limit;
};

// The disk fills: the file holds the digits up to the limit, the stream the
// dots up to the tick of the digit that did not fit.
TEST(DatabaseWriterTest, DiskFull) {
  const DiskFullCase cases[] = {
      {"no digit fits", Profile::mixed, 5000, 0},
      {"one digit fits", Profile::mixed, 5000, 1},
      {"the failing digit just before the first dot", Profile::digits, 5000, 1022},
      {"the failing digit brings the first dot", Profile::digits, 5000, 1023},
      {"the failing digit just after the first dot", Profile::digits, 5000, 1024},
      {"mixed, a few dots", Profile::mixed, 40000, 7777},
      {"sparse, many dots", Profile::sparse, 200000, 2000},
      {"after many batches", Profile::digits, (1 << 20) + 40000, (1 << 20) + 500},
      // the batch being written fails while the next one is collected
      {"in the first batch, the second collected", Profile::digits, (2 << 20) + 40000, 300000},
      {"in the second batch, the third collected", Profile::digits, (3 << 20) + 40000,
       (1 << 20) + 300000},
  };
  for (const auto& c : cases) {
    std::mt19937 random(7);
    const Lines lines = randomLines(random, c.profile, c.characters);
    for (const auto& feeding : feedings) {
      const Outcome writer = runWithFileLimit(feeding.work, lines, c.limit);
      EXPECT_EQ(writer.error, error::diskFull) << c.name << ", " << feeding.name;
      EXPECT_EQ(writer.length, static_cast<std::int64_t>(c.limit))
          << c.name << ", " << feeding.name;
      EXPECT_EQ(writer, runWithFileLimit(referenceWork, feeding.characters(lines), c.limit))
          << c.name << ", " << feeding.name;
    }
  }
}

}  // namespace
}  // namespace dg
