/*
 * Checks how Keyboard turns bytes into keys and how it answers a running scan, on pipes, temporary
 * files, /dev/zero and a pseudo-terminal. The stream tests feed bytes through a descriptor and
 * compare the keys, the positions taken and the file offset left behind. The terminal tests type
 * on the master side while a Keyboard reads the slave, which brings in escape sequences, waiting
 * keys, suspending and hang-up. In both, a stop reports the positions taken before the escape, and
 * the escape itself is consumed but not counted.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "terminal/Keyboard.h"

namespace dg {
namespace {

using Answer = Keyboard::Answer;
using Poll = Keyboard::Poll;

Key c(unsigned char ch) {
  return Key{KeyCode::character, ch};
}

// Sole owner of a descriptor, with -1 meaning none. Moving leaves -1 behind, so a descriptor is
// closed once, and reset() may be called again without effect.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Closes the descriptor held so far, which would leak if it were just overwritten.
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Loops because write() may take only part of the bytes. A failed assertion returns from this
// helper alone; the calling test goes on.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Resetting `write` is what lets the reader see the end of the input; while it is open, an empty
// pipe only means "nothing yet".
struct Pipe {
  Fd read, write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = Fd(fds[0]);
    write = Fd(fds[1]);
  }
};

// An unlinked regular file holding the bytes, offset at its start.
Fd tempFile(std::string_view bytes) {
  char name[] = "/tmp/keyboard-test-XXXXXX";
  Fd fd(::mkstemp(name));
  EXPECT_GE(fd.get(), 0);
  ::unlink(name);
  writeAll(fd.get(), bytes);
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

// Seeking by 0 from the current place reports the offset without moving it.
off_t offsetOf(const Fd& fd) {
  return ::lseek(fd.get(), 0, SEEK_CUR);
}

// What a scan gets taking one byte of `input` per position from `at` on: the
// reference for pollKeys.
Poll pollOneByOne(std::string_view input, std::size_t& at, std::uint64_t positions) {
  for (std::uint64_t i = 0; i < positions; ++i) {
    // Tested before a byte is taken, so input that runs out exactly with the batch still answers
    // goOn: "abc" polled one position at a time gives three goOn, then inputEnded with 0 taken.
    if (at == input.size()) return {Answer::inputEnded, i};
    if (input[at++] == '\x1b') return {Answer::stop, i};
  }
  return {Answer::goOn, positions};
}

TEST(KeyboardStream, BytesAreKeys) {
  Pipe pipe;
  // Ten bytes make seven keys: the line feed, 0x7f and 0x01 give none.
  writeAll(pipe.write.get(), "1\n2\x7f\x1b\x03\t\b\x01\r");
  pipe.write.reset();

  Keyboard keyboard(pipe.read.get());
  const std::optional<Key> expected[] = {c('1'),
                                         c('2'),
                                         Key{KeyCode::escape},
                                         Key{KeyCode::breakKey},
                                         Key{KeyCode::tab},
                                         Key{KeyCode::backspace},
                                         Key{KeyCode::enter},
                                         std::nullopt};
  for (const auto& key : expected) EXPECT_EQ(keyboard.readKey(), key);
  EXPECT_TRUE(keyboard.inputEnded());
}

TEST(KeyboardStream, BulkPollMatchesOnePollPerPosition) {
  std::string big(150'000, '5');
  // Two adjacent escapes lie on either side of offset 65,536. With batches of 65,536 the polls
  // give stop after 65,535, stop after 0, goOn, stop after 8,927, then the end after 9,999.
  for (const std::size_t at : {65'535, 65'536, 140'000}) big[at] = '\x1b';
  const std::string inputs[] = {"", "abc", "\x1b", "ab\x1b\x1b\ncd\x1b", big};
  const std::uint64_t batches[] = {1, 2, 1000, 65'536, 1'000'000};

  for (const std::string& input : inputs) {
    for (const std::uint64_t batch : batches) {
      SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes, batch " +
                   std::to_string(batch));
      Fd bulkFile = tempFile(input);
      Keyboard bulk(bulkFile.get());
      std::uint64_t polled = 0;
      std::size_t at = 0;
      for (;;) {
        const Poll got = bulk.pollKeys(batch);
        const Poll want = pollOneByOne(input, at, batch);
        ASSERT_EQ(got, want) << "after " << polled << " positions";
        // The escape that stopped the poll used up a byte that `taken` leaves out; adding it makes
        // the total come to the input's size.
        polled += got.answer == Answer::stop ? got.taken + 1 : got.taken;
        if (got.answer == Answer::inputEnded) break;
      }
      EXPECT_EQ(polled, input.size());
      bulk.rewindUnread();
      EXPECT_EQ(offsetOf(bulkFile), static_cast<off_t>(at));
    }
  }
}

TEST(KeyboardStream, SlowWriterGivesTheSameResult) {
  Pipe pipe;
  std::thread writer([&pipe] {
    // The escape is written in octal, which ends after three digits; in hexadecimal the "f" behind
    // it would be read as part of the number.
    for (const char byte : std::string_view("abcde\033fg")) {
      writeAll(pipe.write.get(), std::string_view(&byte, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pipe.write.reset();
  });
  Keyboard keyboard(pipe.read.get());
  // A pipe hands on the positions taken before each wait: the polls add up the same.
  const auto pollUntilStop = [&keyboard] {
    std::uint64_t before = 0;
    for (;;) {
      const Poll got = keyboard.pollKeys(100);
      if (got.answer != Answer::goOn) return Poll{got.answer, before + got.taken};
      // A goOn that took nothing would let this loop spin without progress.
      EXPECT_GT(got.taken, 0U);
      before += got.taken;
    }
  };
  EXPECT_EQ(pollUntilStop(), (Poll{Answer::stop, 5}));
  EXPECT_EQ(pollUntilStop(), (Poll{Answer::inputEnded, 2}));
  writer.join();
}

TEST(KeyboardStream, ZeroDeviceNeverStopsAScan) {
  Fd zero(::open("/dev/zero", O_RDONLY));
  ASSERT_GE(zero.get(), 0);
  Keyboard keyboard(zero.get());
  // Far more positions than could ever be read: the batch must not read them.
  const std::uint64_t positions = std::uint64_t{1} << 62;
  EXPECT_EQ(keyboard.pollKeys(positions), (Poll{Answer::goOn, positions}));
  EXPECT_FALSE(keyboard.inputEnded());
}

TEST(KeyboardStream, GivesBackUnreadBytes) {
  Fd file = tempFile("12\r\nab\033cd");
  {
    Keyboard keyboard(file.get());
    for (const Key key : {c('1'), c('2'), Key{KeyCode::enter}}) EXPECT_EQ(keyboard.readKey(), key);
    keyboard.rewindUnread();
    // "1", "2" and the carriage return are used up; whatever was read beyond them is back in the
    // file.
    EXPECT_EQ(offsetOf(file), 3);

    // The line feed after the Enter is the scan's first byte.
    EXPECT_EQ(keyboard.pollKeys(10), (Poll{Answer::stop, 3}));
    // The poll took the line feed, "a" and "b", and consumed the escape at offset 6, so the next
    // unread byte is at 7.
    keyboard.rewindUnread();
    EXPECT_EQ(offsetOf(file), 7);
    EXPECT_EQ(keyboard.readKey(), c('c'));
  }
  EXPECT_EQ(offsetOf(file), 8);  // the destructor gives back too
}

// A pseudo-terminal in raw mode: the keyboard reads the slave, the test types on the master.
class KeyboardTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = Fd(::posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_GE(master_.get(), 0);
    // The slave can be opened only after grantpt and unlockpt.
    ASSERT_EQ(::grantpt(master_.get()), 0);
    ASSERT_EQ(::unlockpt(master_.get()), 0);
    std::array<char, 128> name{};
    ASSERT_EQ(::ptsname_r(master_.get(), name.data(), name.size()), 0);
    slave_ = Fd(::open(name.data(), O_RDWR | O_NOCTTY));
    ASSERT_GE(slave_.get(), 0);
    // Raw mode passes bytes on at once and unchanged; otherwise the terminal would hold them until
    // a line ends and turn Ctrl+C or Ctrl+Z into signals itself.
    termios modes{};
    ASSERT_EQ(::tcgetattr(slave_.get(), &modes), 0);
    ::cfmakeraw(&modes);
    ASSERT_EQ(::tcsetattr(slave_.get(), TCSANOW, &modes), 0);
  }

  void type(std::string_view bytes) { writeAll(master_.get(), bytes); }

  // Typed bytes may take a moment to reach the slave, and pollKeys does not wait for them. Gives
  // up after two seconds.
  void waitUntilReadable() {
    pollfd request{slave_.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&request, 1, 2000), 1);
  }

  Fd master_, slave_;
};

TEST_F(KeyboardTerminal, DecodesKeysAndDropsLateCursorReports) {
  Keyboard keyboard(slave_.get());
  type("\x1b[A\x1b[3;7Rx");
  EXPECT_EQ(keyboard.readKey(), Key{KeyCode::up});
  EXPECT_EQ(keyboard.readKey(), c('x'));
}

// Nothing follows the escape, so readKey has to settle for the key instead of waiting for the rest
// of a sequence.
TEST_F(KeyboardTerminal, LoneEscapeIsTheEscapeKey) {
  Keyboard keyboard(slave_.get());
  type("\x1b");
  EXPECT_EQ(keyboard.readKey(), Key{KeyCode::escape});
}

// With nothing typed, all 1000 positions still count as taken, unlike on a file, where each
// position uses a byte.
TEST_F(KeyboardTerminal, PollDoesNotWait) {
  Keyboard keyboard(slave_.get());
  EXPECT_EQ(keyboard.pollKeys(1000), (Poll{Answer::goOn, 1000}));
  EXPECT_FALSE(keyboard.inputEnded());
}

TEST_F(KeyboardTerminal, WaitingKeysTakeOnePositionEach) {
  Keyboard keyboard(slave_.get());
  // Ctrl+C and an arrow are ordinary keys in a scan; the trailing ESC waits for its sequence.
  keyboard.addWaiting("ab\x03\x1b[D\x1b");
  // "a", "b", Ctrl+C and the arrow make 4; the arrow's three bytes count as one key.
  EXPECT_EQ(keyboard.pollKeys(10), (Poll{Answer::stop, 4}));
  type("z");
  waitUntilReadable();
  EXPECT_EQ(keyboard.pollKeys(10), (Poll{Answer::goOn, 10}));
}

TEST_F(KeyboardTerminal, TypedAheadKeysComeFirst) {
  Keyboard keyboard(slave_.get());
  // The cursor report among the waiting bytes is dropped, so "2" from the terminal comes right
  // after "1".
  keyboard.addWaiting("1\x1b[3;1R");
  type("2");
  EXPECT_EQ(keyboard.readKey(), c('1'));
  EXPECT_EQ(keyboard.readKey(), c('2'));
}

// A type that a signal handler may write, at namespace scope because a handler's lambda can
// capture nothing.
volatile sig_atomic_t suspendsSeen = 0;

TEST_F(KeyboardTerminal, SuspendKeyStopsInsteadOfBeingAKey) {
  struct sigaction count {
  }, old{};
  count.sa_handler = [](int) { suspendsSeen = suspendsSeen + 1; };
  sigemptyset(&count.sa_mask);
  // Must be in place before the key is read: the default action of SIGTSTP would stop the test
  // process.
  ASSERT_EQ(sigaction(SIGTSTP, &count, &old), 0);
  suspendsSeen = 0;
  int waits = 0;
  Keyboard keyboard(slave_.get());
  keyboard.setWaitPoint(
      [&waits] {
        ++waits;
        return std::string();
      },
      -1);
  keyboard.setSuspendKey(26);
  // Split in two because "b" is a hexadecimal digit and would join the escape before it. 0x1a is
  // the 26 set as the suspend key.
  type(
      "a\x1a"
      "b");
  EXPECT_EQ(keyboard.readKey(), c('a'));
  EXPECT_EQ(keyboard.readKey(), c('b'));
  EXPECT_EQ(suspendsSeen, 1);
  EXPECT_GE(waits, 1);  // the output went out before the wait
  // Puts back the earlier action for the tests that follow in this process.
  sigaction(SIGTSTP, &old, nullptr);
}

TEST_F(KeyboardTerminal, HangUpEndsTheInput) {
  Keyboard keyboard(slave_.get());
  // Closing the master hangs up the slave, which must read as the end of the input, not as a wait.
  master_.reset();
  EXPECT_EQ(keyboard.readKey(), std::nullopt);
  EXPECT_TRUE(keyboard.inputEnded());
}

}  // namespace
}  // namespace dg
