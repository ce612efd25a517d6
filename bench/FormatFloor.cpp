// format_floor: the least Dgfinder must do for a dense query whose output goes to a file, as
// its floor. One thread reads the database 256 KiB at a time, finds the query's hits with the
// anchor test and formats each as the hit line Dgfinder writes to a redirected output
// ("<digits> is at position <n> " CR LF, n counted from 1), the position by pairs of digits
// from a table, into a 1 MiB buffer written to standard output 1 MiB at a time. Only the hit
// lines: no title, no count line and none of the progress dots (a dense query has none between
// consecutive hits; a sparser one a few).
//
// With -t N (N > 1), the floor of the same lines formatted on N threads: each takes the next
// segment of start offsets, reads its bytes (`pread`) and formats its lines into a text of its
// own; the main thread writes the texts in position order, one `write` a segment. 2 N texts
// are held, so a thread runs at most 2 N segments ahead of the output.
//
//   format_floor [-t N] QUERY [file]   (file: digits.dat by default; at most 1024 query
//                                       characters)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "AnchorScan.h"
#include "searcher/HitLine.h"

namespace dg::bench {
namespace {

constexpr std::size_t kBlock = std::size_t{256} << 10;
constexpr std::size_t kWrite = std::size_t{1} << 20;
constexpr std::size_t kMaxQuery = 1024;
// Room past the buffers' ends for the fixed-size copies below.
constexpr std::size_t kSlack = 256;
// The hit line's text as the program spells it; the formatting is the floor's own.
constexpr std::string_view kMiddle = HitLine::middle;
static_assert(kMiddle.size() == 16);
constexpr std::string_view kEnding = HitLine::ending;
static_assert(kEnding.size() == 3);

// "00" "01" ... "99": two digits of a position per lookup.
constexpr std::array<char, 200> kPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

Buffer pageAligned(std::size_t size) {
  return Buffer(static_cast<char*>(std::aligned_alloc(4096, (size + 4095) & ~std::size_t{4095})));
}

bool writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the decimal digits of n at out; returns the end.
inline char* putNumber(char* out, std::uint32_t n) {
  int digits = 1;
  for (std::uint32_t limit = 10; digits < 10 && n >= limit; limit *= 10) ++digits;
  char* p = out + digits;
  while (n >= 100) {
    p -= 2;
    std::memcpy(p, &kPairs[2 * (n % 100)], 2);
    n /= 100;
  }
  if (n >= 10) {
    std::memcpy(p - 2, &kPairs[2 * n], 2);
  } else {
    p[-1] = static_cast<char>('0' + n);
  }
  return out + digits;
}

// The hit line of the query's `length` bytes at `at`, position n, written at `put`; returns
// the end. Fixed-size copies where the query is short; the end moves on by the true length.
inline char* putLine(char* put, const unsigned char* at, std::size_t length, std::uint32_t n) {
  if (length <= 16) {
    std::memcpy(put, at, 16);
  } else {
    std::memcpy(put, at, length);
  }
  put += length;
  std::memcpy(put, kMiddle.data(), 16);
  put = putNumber(put + 16, n);
  std::memcpy(put, kEnding.data(), 3);
  return put + 3;
}

// The lines of a segment of start offsets, formatted by the thread that read it.
struct Text {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  std::size_t segment = 0;  // the segment this text may take next
  bool filled = false;
  bool failed = false;  // its read failed
};

int runThreads(const AnchorScan& query, int fd, const char* name, unsigned threads) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::perror(name);
    return 1;
  }
  const std::size_t length = query.length();
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size < length) return 0;
  const std::size_t starts = size - length + 1;
  // Segments of about 2 MiB of text, whole pages of starts.
  const std::size_t lineMax = length + kMiddle.size() + 10 + kEnding.size();
  const std::size_t segment =
      std::clamp<std::size_t>((std::size_t{2} << 20) / lineMax, 4096, 65536) & ~std::size_t{4095};
  const std::size_t segments = (starts + segment - 1) / segment;
  const std::size_t textBytes = segment * lineMax + kSlack;

  std::vector<Text> texts(2 * static_cast<std::size_t>(threads));
  for (std::size_t k = 0; k < texts.size(); ++k) {
    texts[k].bytes = std::make_unique<char[]>(textBytes);
    texts[k].segment = k;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<std::size_t> nextSegment{0};

  const auto work = [&] {
    const Buffer in = pageAligned(segment + kMaxQuery + kSlack);
    if (!in) std::abort();
    std::memset(in.get(), 0, segment + kMaxQuery + kSlack);
    const auto* data = reinterpret_cast<const unsigned char*>(in.get());
    for (;;) {
      const std::size_t k = nextSegment.fetch_add(1);
      if (k >= segments) return;
      Text& text = texts[k % texts.size()];
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return text.segment == k && !text.filled; });
      }
      const std::size_t first = k * segment;
      const std::size_t count = std::min(segment, starts - first);
      const std::size_t want = count + length - 1;
      std::size_t got = 0;
      bool failed = false;
      while (got < want) {
        const ssize_t n = ::pread(fd, in.get() + got, want - got, static_cast<off_t>(first + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failed = true;
          break;
        }
        got += static_cast<std::size_t>(n);
      }
      char* put = text.bytes.get();
      if (!failed) {
        const auto base = static_cast<std::uint32_t>(first + 1);
        query.forEachHit(data, count, [&](std::size_t i) {
          put = putLine(put, data + i, length, base + static_cast<std::uint32_t>(i));
        });
      }
      {
        std::lock_guard lock(mutex);
        text.size = static_cast<std::size_t>(put - text.bytes.get());
        text.failed = failed;
        text.filled = true;
      }
      changed.notify_all();
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);

  bool failed = false;
  for (std::size_t k = 0; k < segments; ++k) {
    Text& text = texts[k % texts.size()];
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return text.segment == k && text.filled; });
    }
    if (text.failed) {
      std::fprintf(stderr, "%s: read failed\n", name);
      std::exit(1);  // the workers may be waiting: they end with the process
    }
    if (!failed && !writeAll(text.bytes.get(), text.size)) failed = true;
    {
      std::lock_guard lock(mutex);
      text.filled = false;
      text.segment = k + texts.size();
    }
    changed.notify_all();
  }
  workers.clear();
  if (failed) {
    std::perror("format_floor: standard output");
    return 1;
  }
  return 0;
}

int run(int argc, char** argv) {
  unsigned threads = 1;
  if (argc >= 3 && std::strcmp(argv[1], "-t") == 0) {
    threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    argc -= 2;
    argv += 2;
  }
  if (argc < 2 || argc > 3 || std::strlen(argv[1]) > kMaxQuery || threads == 0 || threads > 64) {
    std::fputs("usage: format_floor [-t N] QUERY [file]   (file: digits.dat by default)\n", stderr);
    return 2;
  }
  const std::optional<AnchorScan> query = AnchorScan::make(argv[1]);
  if (!query) {
    std::fputs("format_floor: the query is digits and '?' only\n", stderr);
    return 2;
  }
  const char* name = argc == 3 ? argv[2] : "digits.dat";
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(name);
    return 1;
  }
  if (threads > 1) {
    const int status = runThreads(*query, fd, name, threads);
    ::close(fd);
    return status;
  }

  const std::size_t length = query->length();
  const std::size_t keep = length - 1;  // bytes a hit may reach into the next block
  const Buffer in = pageAligned(keep + kBlock + kSlack);
  const Buffer out = pageAligned(kWrite + kSlack + kMaxQuery);
  if (!in || !out) {
    std::fputs("format_floor: out of memory\n", stderr);
    return 1;
  }
  std::memset(in.get(), 0, keep + kBlock + kSlack);  // the copies past a block's end read this
  const auto* data = reinterpret_cast<const unsigned char*>(in.get());
  char* put = out.get();
  std::size_t kept = 0;
  std::uint32_t base = 1;  // the position of data[0]
  bool failed = false;

  const auto line = [&](std::size_t i) {
    put = putLine(put, data + i, length, base + static_cast<std::uint32_t>(i));
    if (static_cast<std::size_t>(put - out.get()) >= kWrite) {
      failed = failed || !writeAll(out.get(), kWrite);
      const std::size_t left = static_cast<std::size_t>(put - out.get()) - kWrite;
      std::memmove(out.get(), out.get() + kWrite, left);
      put = out.get() + left;
    }
  };

  for (;;) {
    ssize_t got = ::read(fd, in.get() + kept, kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror(name);
      return 1;
    }
    if (got == 0) break;
    const std::size_t total = kept + static_cast<std::size_t>(got);
    if (total >= length) {
      const std::size_t starts = total - length + 1;
      query->forEachHit(data, starts, line);
      // After the move, in[0, kept) holds the last `keep` bytes, the start of a hit the next
      // block may finish; data[0] is at position `base`.
      kept = keep;
      base += static_cast<std::uint32_t>(starts);
      std::memmove(in.get(), in.get() + starts, kept);
    } else {
      kept = total;
    }
  }
  ::close(fd);
  if (failed || !writeAll(out.get(), static_cast<std::size_t>(put - out.get()))) {
    std::perror("format_floor: standard output");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace dg::bench

int main(int argc, char** argv) {
  return dg::bench::run(argc, argv);
}
