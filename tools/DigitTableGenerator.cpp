// dgsample: writes a numbered table of random digits in the layout Dgpack reads, or with --raw
// the bare digits as a ready digit database. The digits depend only on the seed, never on the
// machine or the layout: `dgsample --raw N S` gives exactly the digits of `dgsample N S`.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/WholeWrite.h"
#include "tools/TableWriter.h"

namespace dg {
namespace {

constexpr std::string_view kUsage =
    "usage: dgsample [--raw] N [seed] [-o file]\n"
    "Writes N random digits, the same for the same seed on every machine (seed 1 by default),\n"
    "to standard output or to file.\n"
    "Table layout (default): lines of a five-digit line number and up to 50 digits in groups\n"
    "of five, each group after one blank, every line ended by CR LF. Line numbers start at\n"
    "00001 and count modulo 100000 (line 100000 is 00000). The last line is short when N is\n"
    "not a multiple of 50.\n"
    "--raw: the bare digits, no line numbers, blanks or line ends (a digit database).\n";

// Neither 50 nor 18 divides this block (1048576 leaves 26 and 4), so a block can end inside a line
// and inside a chunk. TableWriter and DigitSource each carry their remainder over, which keeps the
// block size out of the output.
constexpr std::size_t kTableBlock = std::size_t{1} << 20;
constexpr std::size_t kRawBlock = std::size_t{1} << 20;

// splitmix64: tiny, fixed and well mixed; the whole digit stream follows from its seed.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // Unsigned arithmetic wraps modulo 2^64 by definition, which gives the same stream on every
    // machine. Changing a constant, a shift or the order of the steps changes the digits that a
    // seed gives.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

// Two characters for each value from 00 to 99, built at compile time: 47 sits at indexes 94 and 95
// as '4' and '7'.
constexpr std::array<char, 200> kPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Nine decimal digits of v < 10^9, most significant first.
inline void putNine(std::uint32_t v, char* out) {
  // The odd leading digit goes first, then four pairs from the right end: 123456789 puts 1 at
  // out[0], then 89 at 7, 67 at 5, 45 at 3 and 23 at 1. A v of 10^9 or more would push out[0] past
  // '9'.
  out[0] = static_cast<char>('0' + v / 100000000);
  v %= 100000000;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t pair = v % 100;
    v /= 100;
    std::memcpy(out + 7 - 2 * i, &kPairs[2 * pair], 2);
  }
}

// Uniform decimal digits in chunks of 18: a draw below 18 * 10^18 is kept (the rest, 2.4 %,
// is drawn again), so its remainder modulo 10^18 is uniform over all 18-digit strings.
class DigitSource {
 public:
  explicit DigitSource(std::uint64_t seed) : rng_(seed) {}

  void fill(char* out, std::size_t n) {
    // Digits left from the last call come first, or the stream would depend on how it is cut into
    // calls. On a new source, a fill of 20 writes one chunk directly, draws a second and uses 2 of
    // it; a following fill of 5 starts at its third digit.
    const std::size_t pending = std::min(n, kChunk - used_);
    std::memcpy(out, chunk_.data() + used_, pending);
    used_ += pending;
    out += pending;
    n -= pending;
    while (n >= kChunk) {  // whole chunks straight into the output
      refill(out);
      out += kChunk;
      n -= kChunk;
    }
    if (n > 0) {
      // n is still positive only when the pending digits ran out, so nothing unread in chunk_ is
      // overwritten.
      refill(chunk_.data());
      std::memcpy(out, chunk_.data(), n);
      used_ = n;
    }
  }

 private:
  static constexpr std::size_t kChunk = 18;
  static constexpr std::uint64_t kModulus = 1000000000000000000ull;
  // The largest multiple of 10^18 that fits in 64 bits, as 2^64 is about 18.4 * 10^18.
  static constexpr std::uint64_t kLimit = 18 * kModulus;

  void refill(char* out) {
    std::uint64_t x = rng_.next();
    while (x >= kLimit) x = rng_.next();
    x %= kModulus;
    // Both halves are below 10^9, so they fit 32 bits and the range putNine needs; leading zeros
    // are kept as digits.
    putNine(static_cast<std::uint32_t>(x / 1000000000), out);
    putNine(static_cast<std::uint32_t>(x % 1000000000), out + 9);
  }

  SplitMix64 rng_;
  std::array<char, kChunk> chunk_{};
  // Equal to kChunk means nothing is pending, so the first fill has to draw.
  std::size_t used_ = kChunk;
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (owned_) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing reports late write errors (NFS, quota), so the owner closes explicitly.
  bool close() {
    // Given up before the call, so the destructor does not close the same number again, even when
    // close fails.
    owned_ = false;
    return ::close(fd_) == 0;
  }

 private:
  int fd_;
  bool owned_;
};

bool writeTable(int fd, std::uint64_t total, DigitSource& source) {
  std::vector<char> digits(kTableBlock);
  TableWriter table(fd);
  while (total > 0) {
    // Compared in 64 bits, so a total too large for size_t is cut to the block size before the
    // cast.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total, digits.size()));
    source.fill(digits.data(), n);
    if (!table.add(digits.data(), n)) return false;
    total -= n;
  }
  // The short last line and the text still buffered go out only here.
  return table.finish();
}

bool writeRaw(int fd, std::uint64_t total, DigitSource& source) {
  std::vector<char> digits(kRawBlock);
  while (total > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total, digits.size()));
    source.fill(digits.data(), n);
    if (writeWhole(fd, {digits.data(), n}) != 0) return false;
    total -= n;
  }
  return true;
}

std::optional<std::uint64_t> parseNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign or leading blank for an unsigned value and reports overflow in ec;
  // the end check turns away trailing characters, as in 12x.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct Options {
  bool raw = false;
  std::uint64_t count = 0;
  std::uint64_t seed = 1;
  std::string output;  // empty: standard output
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string_view> numbers;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--raw") {
      options.raw = true;
    } else if (arg == "-o") {
      if (++i == argc) return std::nullopt;
      options.output = argv[i];
    } else {
      // Unknown options land here too and are rejected below, as parseNumber accepts digits only.
      numbers.push_back(arg);
    }
  }
  if (numbers.empty() || numbers.size() > 2) return std::nullopt;
  const auto count = parseNumber(numbers[0]);
  if (!count) return std::nullopt;
  options.count = *count;
  if (numbers.size() == 2) {
    const auto seed = parseNumber(numbers[1]);
    if (!seed) return std::nullopt;
    options.seed = *seed;
  }
  return options;
}

int run(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  const auto options = parseOptions(argc, argv);
  if (!options) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
    return 2;
  }
  const bool toFile = !options->output.empty();
  // Standard output is not owned, so the destructor leaves it open.
  FileDescriptor out(
      toFile ? ::open(options->output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
             : STDOUT_FILENO,
      toFile);
  if (out.get() < 0) {
    std::fprintf(stderr, "dgsample: %s: %s\n", options->output.c_str(), std::strerror(errno));
    return 1;
  }
  DigitSource source(options->seed);
  bool ok = options->raw ? writeRaw(out.get(), options->count, source)
                         : writeTable(out.get(), options->count, source);
  if (toFile && !out.close()) ok = false;
  if (!ok) {
    std::fprintf(stderr, "dgsample: write failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace dg

int main(int argc, char** argv) {
  return dg::run(argc, argv);
}
