// dgtable: the digits of standard input as the numbered table Dgpack reads, on
// standard output. Every byte that is not a digit is passed over, so the digits
// of any stream (pi 1000000, a file of bare digits, one digit a line) become
// digits.txt in the layout of dgsample's tables.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "tools/TableWriter.h"

namespace dg {
namespace {

constexpr std::string_view usage =
    "usage: dgtable < DIGITS > digits.txt\n"
    "Writes the digits 0 to 9 of standard input to standard output as the numbered\n"
    "table that Dgpack reads: lines of a five-digit line number and 50 digits in\n"
    "groups of five, every line ended by CR LF. Every other byte (a decimal point,\n"
    "blanks, line ends) is passed over. For example:\n"
    "  pi 1000000 | dgtable > digits.txt && Dgpack\n"
    "More in the manual page: man dgtable\n"
    "Report faults on the DigitTools issue tracker.\n";
constexpr std::string_view version = "dgtable (DigitTools) 1.0\n";
constexpr std::size_t readSize = std::size_t{1} << 20;

int fail(const char* what) {
  std::fprintf(stderr, "dgtable: %s: %s\n", what, std::strerror(errno));
  return 1;
}

// Keeps the digits of `bytes` at its front, in order; returns how many.
std::size_t keepDigits(char* bytes, std::size_t size) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    bytes[kept] = c;
    kept += static_cast<unsigned char>(c - '0') < 10;
  }
  return kept;
}

int run(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : fail("standard output");
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::fwrite(version.data(), 1, version.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : fail("standard output");
  }
  if (argc != 1) {
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return 2;
  }
  std::vector<char> buffer(readSize);
  TableWriter table(STDOUT_FILENO);
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("standard input");
    if (got == 0) break;
    const std::size_t digits = keepDigits(buffer.data(), static_cast<std::size_t>(got));
    if (!table.add(buffer.data(), digits)) return fail("standard output");
  }
  return table.finish() ? 0 : fail("standard output");
}

}  // namespace
}  // namespace dg

int main(int argc, char** argv) {
  return dg::run(argc, argv);
}
