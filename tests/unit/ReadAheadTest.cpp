#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "converter/ReadAhead.h"
#include "files/OpenFileTable.h"
#include "files/RaisedError.h"
#include "files/RaisingFileOperations.h"

namespace dg {
namespace {

std::string randomBytes(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Takes every slice as the reader does: it writes over the padding after a
// slice that does not end on a 64-byte boundary, and holds each slice a
// moment, while the thread reads on, before it takes the next.
std::string takeAll(ReadAhead& ahead, std::size_t sliceSize) {
  std::string taken;
  for (int n = 0;; ++n) {
    char* data = nullptr;
    const std::size_t size = ahead.next(data);
    if (size == 0) return taken;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 64, 0u);
    EXPECT_LE(size, sliceSize);
    std::memset(data + size, 'x', (size + 63) / 64 * 64 - size);
    if (n % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    taken.append(data, size);
  }
}

// Where two byte strings first differ, for a failure message of a few words.
std::string firstDifference(const std::string& taken, const std::string& bytes) {
  std::size_t at = 0;
  while (at < taken.size() && at < bytes.size() && taken[at] == bytes[at]) ++at;
  if (at == taken.size() && at == bytes.size()) return "none";
  return "at byte " + std::to_string(at) + " of " + std::to_string(bytes.size()) + " (" +
         std::to_string(taken.size()) + " taken)";
}

struct Case {
  const char* name;
  std::size_t size;       // bytes of the source
  std::size_t blockSize;  // read at a time
  std::size_t sliceSize;  // handed out at a time
};

// Empty, shorter than a slice, a slice's end on a block's, many turns of the ring.
const Case cases[] = {
    {"empty", 0, 1 << 20, 1 << 17},
    {"a few bytes", 5, 1 << 20, 1 << 17},
    {"one slice exactly", 1 << 17, 1 << 20, 1 << 17},
    {"one block and a byte", (1 << 20) + 1, 1 << 20, 1 << 17},
    {"blocks of one slice", 9 * 4096 + 100, 4096, 4096},
    {"the ring round many times", 5'300'007, 1 << 16, 1 << 12},
    {"the converter's sizes", 5'300'007, 1 << 20, 1 << 17},
};

TEST(ReadAheadTest, HandsOutAnOrdinaryFileInOrder) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[] = "/tmp/dg-readahead-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    const std::string bytes = randomBytes(c.size);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    OpenFileTable files;
    files.add(fd);
    RaisingFileOperations fileOps(files);
    ReadAhead ahead(fileOps, fd, c.blockSize, c.sliceSize);
    ASSERT_TRUE(ahead.started());
    EXPECT_EQ(firstDifference(takeAll(ahead, c.sliceSize), bytes), "none");
  }
}

// A pipe hands out fewer bytes than asked: the slices of a short block end
// anywhere, and the padding written after them leaves the next block alone.
TEST(ReadAheadTest, HandsOutShortReadsInOrder) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string bytes = randomBytes(3'000'001);
  std::thread writer([&] {
    std::mt19937 random(7);
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + random() % 70'000);
      if (::write(ends[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) std::abort();
      at += n;
    }
    ::close(ends[1]);
  });
  OpenFileTable files;
  files.add(ends[0]);
  RaisingFileOperations fileOps(files);
  {
    ReadAhead ahead(fileOps, ends[0], 1 << 16, 1 << 12);
    ASSERT_TRUE(ahead.started());
    EXPECT_EQ(firstDifference(takeAll(ahead, 1 << 12), bytes), "none");
  }
  writer.join();
}

// A read that fails is raised when its block is taken, on the taking thread.
TEST(ReadAheadTest, RaisesAFailedReadWhenItsTurnComes) {
  const int fd = ::open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  OpenFileTable files;
  files.add(fd);
  RaisingFileOperations fileOps(files);
  ReadAhead ahead(fileOps, fd, 1 << 16, 1 << 12);
  ASSERT_TRUE(ahead.started());
  char* data = nullptr;
  try {
    ahead.next(data);
    FAIL() << "the read of a folder did not fail";
  } catch (const RaisedError& raised) {
    EXPECT_EQ(raised.number, error::pathFileAccessError);  // EISDIR
  }
}

// Stopped while the ring is full and the thread waits for a block to fill.
TEST(ReadAheadTest, StopsWhileTheRingIsFull) {
  const int fd = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(fd, 0);
  OpenFileTable files;
  files.add(fd);
  RaisingFileOperations fileOps(files);
  ReadAhead ahead(fileOps, fd, 1 << 16, 1 << 12);
  char* data = nullptr;
  EXPECT_EQ(ahead.next(data), std::size_t{1} << 12);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ahead.stop();
  EXPECT_FALSE(ahead.started());
}

}  // namespace
}  // namespace dg
