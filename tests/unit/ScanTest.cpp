#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "StdoutCapture.h"
#include "files/RaisingFileOperations.h"
#include "program/FailureHandler.h"
#include "searcher/scan/DigitDatabase.h"
#include "searcher/scan/Scan.h"

namespace dg {
namespace {

struct Found {
  std::int64_t position;
  std::string bytes;
  bool operator==(const Found&) const = default;
};

void PrintTo(const Found& hit, std::ostream* os) {
  *os << hit.position << ":" << hit.bytes.substr(0, 20);
}

// Lines a scan may make off the sink's thread: the position, a colon, the
// bytes and LF.
class TestLines final : public LineFormat {
 public:
  std::size_t maxLineBytes(std::size_t length) const override { return 12 + length; }
  char* putRun(char* out, std::int64_t first, const unsigned char* bytes, std::size_t count,
               std::size_t length) const override {
    for (std::size_t k = 0; k < count; ++k) {
      const std::string line = std::to_string(first + static_cast<std::int64_t>(k)) + ":" +
                               std::string(reinterpret_cast<const char*>(bytes + k), length) + "\n";
      out = std::copy(line.begin(), line.end(), out);
    }
    return out;
  }
};

// Whether the sink offers lines made off its thread, and takes them.
enum class SinkLines { none, taken, everyOtherDeclined };

// What the search pushed, checked for order as it comes.
class RecordingSink final : public HitSink {
 public:
  explicit RecordingSink(SinkLines lines = SinkLines::none) : lines_(lines) {}

  const LineFormat* lineFormat() const override {
    return lines_ == SinkLines::none ? nullptr : &format_;
  }
  bool takeLines(std::int64_t first, std::int64_t last, std::string_view text) override {
    EXPECT_NE(lines_, SinkLines::none);
    if (lines_ == SinkLines::everyOtherDeclined && ++offers_ % 2 == 0) return false;
    EXPECT_GT(first, reached_) << "lines at or before a position already reached";
    EXPECT_TRUE(found.empty() || first == found.back().position + 1) << "lines out of order";
    for (std::int64_t p = first; p <= last; ++p) {
      const std::string label = std::to_string(p) + ":";
      const std::size_t end = text.find('\n');
      if (!text.starts_with(label) || end == std::string_view::npos) {
        ADD_FAILURE() << "no line for " << p << " in the text";
        return true;
      }
      found.push_back({p, std::string(text.substr(label.size(), end - label.size()))});
      text.remove_prefix(end + 1);
    }
    EXPECT_TRUE(text.empty()) << "lines beyond " << last;
    ++linesTaken;
    return true;
  }

  void hits(std::span<const dg::Hit> group, std::size_t length) override {
    EXPECT_FALSE(group.empty());
    for (const dg::Hit& hit : group) {
      EXPECT_GT(hit.position, reached_) << "a hit at or before a position already reached";
      EXPECT_TRUE(found.empty() || hit.position > found.back().position) << "hits out of order";
      found.push_back(
          {hit.position, std::string(reinterpret_cast<const char*>(hit.bytes), length)});
    }
  }
  void reached(std::int64_t position) override {
    EXPECT_GE(position, reached_);
    reached_ = position;
  }
  std::int64_t lastReached() const { return reached_; }

  std::vector<Found> found;
  int linesTaken = 0;  // runs of lines taken as text

 private:
  SinkLines lines_;
  TestLines format_;
  int offers_ = 0;
  std::int64_t reached_ = 0;
};

// Stops (Escape) or ends the input at one chosen position; `onPoll` runs at each poll.
class ScriptedStop final : public StopSource {
 public:
  ScriptedStop(Answer answer, std::int64_t at) : answer_(answer), at_(at) {}

  Poll poll(std::uint64_t positions) override {
    EXPECT_GE(positions, 1U);
    EXPECT_LE(positions, static_cast<std::uint64_t>(Scan::batchPositions));
    if (onPoll) onPoll();
    const std::int64_t first = polled_ + 1;
    polled_ += static_cast<std::int64_t>(positions);
    if (answer_ != Answer::goOn && at_ >= first && at_ <= polled_)
      return {answer_, static_cast<std::uint64_t>(at_ - first)};
    return {Answer::goOn, positions};
  }

  std::function<void()> onPoll;

 private:
  Answer answer_;
  std::int64_t at_;
  std::int64_t polled_ = 0;
};

// Answers every poll alike, whatever the batch: positions taken that are none
// (as a pacing rule once answered for a rare query) or more than were offered.
class FixedStop final : public StopSource {
 public:
  FixedStop(Answer answer, std::uint64_t taken) : answer_(answer), taken_(taken) {}

  Poll poll(std::uint64_t) override {
    ++polls;
    return {answer_, taken_};
  }

  std::int64_t polls = 0;

 private:
  Answer answer_;
  std::uint64_t taken_;
};

// Position by position, every place compared, up to a stop at `stopAt`.
std::vector<Found> referenceHits(const std::string& db, const std::string& query,
                                 std::int64_t stopAt) {
  std::vector<Found> hits;
  const auto length = static_cast<std::int64_t>(db.size());
  const auto size = static_cast<std::int64_t>(query.size());
  for (std::int64_t p = 1; p <= length && p != stopAt; ++p) {
    if (p - 1 + size > length) continue;
    bool match = true;
    for (std::int64_t j = 0; j < size && match; ++j)
      match = query[j] == '?' || query[j] == db[p - 1 + j];
    if (match) hits.push_back({p, db.substr(p - 1, query.size())});
  }
  return hits;
}

// The searcher's database handle on a digits.dat in a directory of its own,
// with the console on the stream route.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dg-search-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = name;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  struct Run {
    std::vector<Found> hits;
    ScanOutcome outcome;
    int linesTaken = 0;
  };

  // Searches `db` for `query` with `plan`, stopped as `stop` says, the sink
  // offering lines as `lines` says.
  Run search(const std::string& db, const std::string& query, ScanPlan plan, StopSource& stop,
             SinkLines lines = SinkLines::none) {
    writeDatabase(db);
    Run run;
    streamOutput([&](StreamConsole& s) {
      FailureHandler failures(s.console, s.files, s.end, "DGFINDER");
      failures.installFatalErrorReport();
      RaisingFileOperations fileOps(s.files);
      DigitDatabase database(fileOps);
      database.open();
      RecordingSink sink(lines);
      Scan searching(database, query, plan);
      run.outcome = searching.run(database.length(), sink, stop);
      run.hits = std::move(sink.found);
      run.linesTaken = sink.linesTaken;
      if (run.outcome.end == ScanOutcome::End::ranToTheEnd) {
        EXPECT_EQ(sink.lastReached(), static_cast<std::int64_t>(db.size()));
      }
    });
    return run;
  }

  static void writeDatabase(const std::string& db) {
    int fd = ::open("digits.dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, db.data(), db.size()), static_cast<ssize_t>(db.size()));
    ::close(fd);
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

// One core, one worker, a few, many; chunks from one byte up, so that many
// hits cross a chunk's edge and dense queries fill the hit lists.
const ScanPlan plans[] = {{0, 1}, {0, 4096}, {1, 1},    {1, 64},
                          {2, 7}, {3, 100},  {8, 4096}, {4, ScanPlan::defaultChunkBytes}};

std::string describe(const ScanPlan& plan) {
  return std::to_string(plan.workers) + " workers, chunks of " + std::to_string(plan.chunkBytes);
}

std::string randomDatabase(std::mt19937& rng, std::size_t size, char low, char high) {
  std::uniform_int_distribution<int> byte(low, high);
  std::string db(size, '0');
  for (char& c : db) c = static_cast<char>(byte(rng));
  return db;
}

// A query cut from the database at a random place, some of it turned into '?'.
std::string queryFrom(const std::string& db, std::mt19937& rng, std::size_t length) {
  length = std::min(length, db.size());
  const std::size_t at = std::uniform_int_distribution<std::size_t>(0, db.size() - length)(rng);
  std::string query = db.substr(at, length);
  std::bernoulli_distribution hole(0.3);
  for (char& c : query)
    if (hole(rng)) c = '?';
  return query;
}

TEST_F(ScanTest, AgreesWithThePlainScanUnderEveryPlan) {
  std::mt19937 rng(20241224);
  struct Case {
    std::string db;
    std::string query;
  };
  std::vector<Case> cases = {
      {"999", "99"},
      {"0001", "01"},
      {"0001", "1?"},
      {"123", "1234"},
      {std::string(5000, '7'), "?"},  // a hit at every position, nothing to search
      // A hit at every position, where random digits would give one in ten:
      // the chunks' hit lists fill, the main thread searches on.
      {std::string(5000, '7'), "7"},
      {std::string(3000, '7'), std::string(300, '?')},
  };
  for (int i = 0; i < 12; ++i) {
    const std::size_t size =
        std::uniform_int_distribution<std::size_t>(1, i % 2 ? 2000 : 20000)(rng);
    const bool dense = i % 3 == 0;
    std::string db = randomDatabase(rng, size, dense ? '8' : '0', '9');
    for (std::size_t length : {1, 2, 6, 40, 300}) cases.push_back({db, queryFrom(db, rng, length)});
  }
  for (const Case& c : cases) {
    const std::vector<Found> expected = referenceHits(c.db, c.query, 0);
    for (const ScanPlan& plan : plans) {
      if (plan.chunkBytes < 64 && c.db.size() > 5000) continue;  // a hand-over per few bytes: slow
      SCOPED_TRACE(testing::Message() << describe(plan) << ", size " << c.db.size() << ", query "
                                      << c.query.substr(0, 40));
      ScriptedStop goOn(StopSource::Answer::goOn, 0);
      const Run run = search(c.db, c.query, plan, goOn);
      EXPECT_EQ(run.outcome.end, ScanOutcome::End::ranToTheEnd);
      EXPECT_EQ(run.outcome.position, static_cast<std::int64_t>(c.db.size()));
      ASSERT_EQ(run.hits, expected);
    }
  }
}

TEST_F(ScanTest, StopsAtTheChosenPosition) {
  std::mt19937 rng(11);
  const std::string db = randomDatabase(rng, 200000, '8', '9');
  const std::string query = "9?9";
  for (const ScanPlan& plan : plans) {
    if (plan.chunkBytes < 64) continue;  // a read or hand-over per few positions: slow
    for (std::int64_t at :
         {std::int64_t{1}, std::int64_t{2}, std::int64_t{4096}, std::int64_t{65536},
          std::int64_t{65537}, std::int64_t{199998}, std::int64_t{200000}}) {
      for (StopSource::Answer answer : {StopSource::Answer::stop, StopSource::Answer::inputEnded}) {
        SCOPED_TRACE(testing::Message()
                     << describe(plan) << ", at " << at
                     << (answer == StopSource::Answer::stop ? ", stop" : ", input end"));
        ScriptedStop stop(answer, at);
        const Run run = search(db, query, plan, stop);
        EXPECT_EQ(run.outcome.end, answer == StopSource::Answer::stop
                                       ? ScanOutcome::End::stopped
                                       : ScanOutcome::End::inputEnded);
        EXPECT_EQ(run.outcome.position, at);
        ASSERT_EQ(run.hits, referenceHits(db, query, at));
      }
    }
  }
}

TEST_F(ScanTest, ChunksSizedFromTheQueryDigits) {
  // One digit: a hit in ten positions on random digits, so the default plan's
  // chunks shrink to 122880 positions (hits for three quarters of a list):
  // several chunks over this database, a stop just at and after an edge.
  std::mt19937 rng(23);
  const std::string db = randomDatabase(rng, 400000, '0', '9');
  for (const std::string query : {"5", "5?", "?5??", "50"}) {
    for (const ScanPlan& plan : plans) {
      if (plan.workers == 0 || plan.chunkBytes < 4096) continue;  // sized by the plan alone
      for (std::int64_t at : {std::int64_t{0}, std::int64_t{122880}, std::int64_t{122881}}) {
        SCOPED_TRACE(testing::Message()
                     << describe(plan) << ", query " << query << ", stop at " << at);
        ScriptedStop stop(at == 0 ? StopSource::Answer::goOn : StopSource::Answer::stop, at);
        const Run run = search(db, query, plan, stop);
        EXPECT_EQ(run.outcome.position, at == 0 ? static_cast<std::int64_t>(db.size()) : at);
        ASSERT_EQ(run.hits, referenceHits(db, query, at));
      }
    }
  }
}

// A query with a hit at every position, for a sink that offers its lines:
// the workers make them, and the sink takes a chunk's text where a batch
// covers the chunk, its hits otherwise or where it declines the text; the
// hits and where a stop falls stay those of the plain scan.
TEST_F(ScanTest, LinesMadeByTheWorkers) {
  std::mt19937 rng(26);
  const std::string db = randomDatabase(rng, 150000, '0', '9');
  const ScanPlan linePlans[] = {{0, 4096}, {1, 4096}, {3, 1000}, {3, 100'000}, {2, 300}};
  for (const std::string& query : {std::string("?"), std::string("???"), std::string(255, '?')}) {
    const std::vector<Found> all = referenceHits(db, query, 0);
    for (const ScanPlan& plan : linePlans) {
      // Stops before any chunk is done, inside chunks and at their edges
      // (300 or 1000 positions, or as many as the lines' room holds).
      for (std::int64_t at :
           {std::int64_t{0}, std::int64_t{1}, std::int64_t{999}, std::int64_t{1001},
            std::int64_t{2000}, std::int64_t{65537}, std::int64_t{149999}}) {
        for (SinkLines lines : {SinkLines::taken, SinkLines::everyOtherDeclined}) {
          SCOPED_TRACE(testing::Message()
                       << describe(plan) << ", query of " << query.size() << ", stop at " << at
                       << (lines == SinkLines::taken ? "" : ", every other run declined"));
          ScriptedStop stop(at == 0 ? StopSource::Answer::goOn : StopSource::Answer::stop, at);
          const Run run = search(db, query, plan, stop, lines);
          EXPECT_EQ(run.outcome.position, at == 0 ? static_cast<std::int64_t>(db.size()) : at);
          const auto before = std::find_if(all.begin(), all.end(), [at](const Found& hit) {
            return at != 0 && hit.position >= at;
          });
          ASSERT_EQ(run.hits, std::vector<Found>(all.begin(), before));
          if (plan.workers == 0) {
            EXPECT_EQ(run.linesTaken, 0);
          } else if (at == 0) {
            EXPECT_GT(run.linesTaken, 0);
          }
        }
      }
    }
  }
}

// A stop source that breaks its word neither hangs the scan nor takes it past
// the batch: each round takes at least one position or ends (the debug build
// asserts instead).
TEST_F(ScanTest, EveryRoundMovesOnWhateverTheStopSourceAnswers) {
  std::mt19937 rng(31);
  const std::string db = randomDatabase(rng, 5000, '0', '9');
  const std::string query = queryFrom(db, rng, 2);
  const std::uint64_t tooMany = 2 * Scan::batchPositions;
  struct Case {
    StopSource::Answer answer;
    std::uint64_t taken;
  };
  for (const Case c :
       {Case{StopSource::Answer::goOn, 0}, Case{StopSource::Answer::goOn, tooMany},
        Case{StopSource::Answer::stop, tooMany}, Case{StopSource::Answer::inputEnded, tooMany}}) {
    for (const ScanPlan plan : {ScanPlan{0, 4096}, ScanPlan{2, 1000}}) {
      SCOPED_TRACE(testing::Message() << describe(plan) << ", taken " << c.taken << ", answer "
                                      << static_cast<int>(c.answer));
      FixedStop stop(c.answer, c.taken);
#ifdef NDEBUG
      const auto length = static_cast<std::int64_t>(db.size());
      const Run run = search(db, query, plan, stop);
      EXPECT_LE(stop.polls, length);
      ASSERT_GE(run.outcome.position, 1);
      ASSERT_LE(run.outcome.position, length);
      if (c.answer == StopSource::Answer::goOn) {
        EXPECT_EQ(run.outcome.end, ScanOutcome::End::ranToTheEnd);
        EXPECT_EQ(run.hits, referenceHits(db, query, 0));
      } else {
        // Met at the batch's last position, the ones before it searched.
        EXPECT_NE(run.outcome.end, ScanOutcome::End::ranToTheEnd);
        EXPECT_EQ(run.hits, referenceHits(db, query, run.outcome.position));
      }
#else
      if (plan.workers == 0) {
        EXPECT_DEATH(search(db, query, plan, stop), "taken");
      }
#endif
    }
  }
}

// The file shrinks at the first poll: the hits are those of the original
// database up to some point (the bytes read before), and every hit within what
// is left is among them.
TEST_F(ScanTest, DatabaseThatShrinksDuringTheScan) {
  std::mt19937 rng(5);
  const std::string db = randomDatabase(rng, 300000, '0', '9');
  constexpr std::size_t kept = 100000;
  for (const std::string query : {"5", "12", "3?3"}) {
    const std::vector<Found> all = referenceHits(db, query, 0);
    const std::vector<Found> within = referenceHits(db.substr(0, kept), query, 0);
    for (const ScanPlan& plan : plans) {
      if (plan.chunkBytes < 64) continue;
      SCOPED_TRACE(testing::Message() << describe(plan) << ", query " << query);
      ScriptedStop goOn(StopSource::Answer::goOn, 0);
      goOn.onPoll = [] {
        if (::truncate("digits.dat", kept) != 0) ADD_FAILURE() << "truncate failed";
      };
      const Run run = search(db, query, plan, goOn);
      EXPECT_EQ(run.outcome.end, ScanOutcome::End::ranToTheEnd);
      EXPECT_EQ(run.outcome.position, static_cast<std::int64_t>(db.size()));
      ASSERT_LE(run.hits.size(), all.size());
      EXPECT_GE(run.hits.size(), within.size());
      EXPECT_TRUE(std::equal(run.hits.begin(), run.hits.end(), all.begin()));
    }
  }
}

}  // namespace
}  // namespace dg
