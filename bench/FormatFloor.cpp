// format_floor: the least Dgfinder must do for a dense query whose output goes to a file, as
// its floor. One thread reads the database 256 KiB at a time, finds the query's hits with the
// anchor test and formats each as the hit line Dgfinder writes to a redirected output
// ("<digits> is at position <n> " CR LF, n counted from 1), the position by pairs of digits
// from a table, into a 1 MiB buffer written to standard output 1 MiB at a time. Only the hit
// lines: no title, no count line and none of the progress dots (a dense query has none between
// consecutive hits; a sparser one a few).
//
//   format_floor QUERY [file]   (file: digits.dat by default; at most 64 query characters)

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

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

int run(int argc, char** argv) {
  if (argc < 2 || argc > 3 || std::strlen(argv[1]) > kMaxQuery) {
    std::fputs("usage: format_floor QUERY [file]   (file: digits.dat by default)\n", stderr);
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
    // Fixed-size copies where the query is short; `put` moves on by the true length.
    if (length <= 16) {
      std::memcpy(put, data + i, 16);
    } else {
      std::memcpy(put, data + i, length);
    }
    put += length;
    std::memcpy(put, kMiddle.data(), 16);
    put = putNumber(put + 16, base + static_cast<std::uint32_t>(i));
    std::memcpy(put, kEnding.data(), 3);
    put += 3;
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
