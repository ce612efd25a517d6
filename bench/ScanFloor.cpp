// scan_floor: the least a scan of a digit database must do, as the floor Dgfinder's scan is
// measured against. N threads (the cores this process may use by default) take the file's
// 256 KiB blocks in turn, pread each (with the query length - 1 bytes after it, where a hit
// that starts in the block may end) into a buffer of their own and count the query's hits in
// it with the anchor test; prints the number of hits (overlapping ones included).
//
//   scan_floor [-t N] QUERY [file]   (file: digits.dat by default)

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "AnchorScan.h"

namespace dg::bench {
namespace {

constexpr std::size_t kBlock = std::size_t{256} << 10;

struct FreeDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

struct Scan {
  int fd;
  std::int64_t size;
  const AnchorScan& query;
  std::atomic<std::int64_t> nextBlock{0};
  std::atomic<std::int64_t> hits{0};
  std::atomic<int> error{0};  // errno of the first failed read
};

// One thread's share: blocks taken from scan.nextBlock until none is left.
void scanBlocks(Scan& scan) {
  const std::size_t extra = scan.query.length() - 1;
  const std::size_t capacity = (kBlock + extra + 4095) & ~std::size_t{4095};
  const std::unique_ptr<unsigned char, FreeDeleter> buffer(
      static_cast<unsigned char*>(std::aligned_alloc(4096, capacity)));
  if (!buffer) {
    scan.error = ENOMEM;
    return;
  }
  std::int64_t hits = 0;
  for (;;) {
    const std::int64_t offset =
        scan.nextBlock.fetch_add(1, std::memory_order_relaxed) * static_cast<std::int64_t>(kBlock);
    if (offset >= scan.size || scan.error != 0) break;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(kBlock + extra, scan.size - offset));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(scan.fd, buffer.get() + got, want - got, offset + got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        scan.error = n < 0 ? errno : EIO;
        return;
      }
      got += static_cast<std::size_t>(n);
    }
    if (got < scan.query.length()) continue;
    const std::size_t starts = std::min(kBlock, got - scan.query.length() + 1);
    scan.query.forEachHit(buffer.get(), starts, [&hits](std::size_t) { ++hits; });
  }
  scan.hits += hits;
}

int usage() {
  std::fputs("usage: scan_floor [-t THREADS] QUERY [file]   (file: digits.dat by default)\n",
             stderr);
  return 2;
}

int run(int argc, char** argv) {
  cpu_set_t cpus;
  int threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  int arg = 1;
  if (arg + 1 < argc && std::string_view(argv[arg]) == "-t") {
    threads = std::atoi(argv[arg + 1]);
    arg += 2;
  }
  if (threads < 1 || argc - arg < 1 || argc - arg > 2) return usage();
  const std::optional<AnchorScan> query = AnchorScan::make(argv[arg]);
  if (!query) return usage();
  const char* name = argc - arg == 2 ? argv[arg + 1] : "digits.dat";

  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::perror(name);
    return 1;
  }
  Scan scan{fd, st.st_size, *query};
  {
    std::vector<std::jthread> workers;
    for (int t = 1; t < threads; ++t) workers.emplace_back([&scan] { scanBlocks(scan); });
    scanBlocks(scan);
  }
  ::close(fd);
  if (scan.error != 0) {
    std::fprintf(stderr, "%s: %s\n", name, std::strerror(scan.error));
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(scan.hits.load()));
  return 0;
}

}  // namespace
}  // namespace dg::bench

int main(int argc, char** argv) {
  return dg::bench::run(argc, argv);
}
