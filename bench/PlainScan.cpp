// plain_scan: the straightforward way to search a digit database, as a yardstick for Dgfinder.
// Reads the file in 1 MiB blocks (keeping the query length - 1 bytes that a match may span),
// tries the query at every position with an early exit, "?" matching any byte, and prints the
// number of positions where it occurs (overlapping ones included).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace dg {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

long long countHits(std::FILE* file, std::string_view query) {
  const std::size_t keepMax = query.size() - 1;
  const std::size_t block = std::max<std::size_t>(std::size_t{1} << 20, query.size());
  std::vector<char> buffer(keepMax + block);
  std::size_t kept = 0;
  long long hits = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer.data() + kept, 1, block, file);
    if (got == 0) break;
    const std::size_t total = kept + got;
    if (total >= query.size()) {
      const std::size_t last = total - query.size();
      for (std::size_t i = 0; i <= last; ++i) {
        std::size_t j = 0;
        while (j < query.size() && (query[j] == '?' || query[j] == buffer[i + j])) ++j;
        if (j == query.size()) ++hits;
      }
    }
    kept = std::min(total, keepMax);
    std::memmove(buffer.data(), buffer.data() + total - kept, kept);
  }
  return hits;
}

int run(int argc, char** argv) {
  if (argc < 2 || argc > 3 || argv[1][0] == '\0') {
    std::fputs("usage: plain_scan QUERY [file]   (file: digits.dat by default)\n", stderr);
    return 2;
  }
  const char* name = argc == 3 ? argv[2] : "digits.dat";
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name, "rb"));
  if (!file) {
    std::perror(name);
    return 1;
  }
  const long long hits = countHits(file.get(), argv[1]);
  if (std::ferror(file.get())) {
    std::perror(name);
    return 1;
  }
  std::printf("%lld\n", hits);
  return 0;
}

}  // namespace
}  // namespace dg

int main(int argc, char** argv) {
  return dg::run(argc, argv);
}
