// The converter's parse alone, by the reader's kernel levels: a source text held in memory
// is copied to SourceTextReader 128 KiB at a time, as Dgpack's reads give it, and every
// line is cut, trimmed and its digits taken, as Dgpack does, with nothing written.
//
//   reader_bench FILE [ROUNDS]   the fastest of ROUNDS (default 15) per level, in ms

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "converter/ConverterFlow.h"
#include "converter/SourceTextReader.h"

namespace {

using dg::InstructionSet;
using dg::SourceTextReader;

constexpr std::size_t blockSize = 1 << 17;
constexpr std::size_t batch = 1 << 20;
constexpr std::size_t maxMarks = 1 << 14;

// data points into the heap block that storage owns, so the pointer stays valid when a Text is
// moved or returned.
struct Text {
  std::unique_ptr<char[]> storage;
  char* data;
  std::size_t size;
};

// Lays the file out with a stride of blockSize + 64 bytes, so once data is aligned every block
// start is aligned too. A 300000-byte file gives three blocks of 131072, 131072 and 37856 bytes;
// timeOf must use the same stride and block sizes to read them back.
Text load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each block on a 64-byte boundary.
  const std::size_t blocks = (bytes.size() + blockSize - 1) / blockSize;
  Text text{std::make_unique<char[]>(blocks * (blockSize + 64) + 64), nullptr, bytes.size()};
  // The negated address masked with 63 is the distance to the next multiple of 64: an address
  // ending in 16 moves on by 48, an aligned one by 0. The 64 spare bytes in the allocation cover
  // this shift.
  text.data = text.storage.get() + (-reinterpret_cast<std::uintptr_t>(text.storage.get()) & 63);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t size = std::min(blockSize, bytes.size() - b * blockSize);
    std::memcpy(text.data + b * (blockSize + 64), bytes.data() + b * blockSize, size);
  }
  return text;
}

// Alternates bulk intake with single lines: takeLines fills the buffers as far as it goes, then
// readLine takes one line, so the loop moves on even when the bulk step took nothing. The static
// buffers are allocated once, within the first timed call, and shared by later ones, so calls must
// not overlap.
std::size_t convert(SourceTextReader& reader) {
  static std::vector<char> digits(batch + 64);
  static std::vector<std::uint32_t> marks(maxMarks + 64);
  std::size_t total = 0;
  std::uint64_t ticks = 0, nextStep = 1024;
  while (!reader.atEnd()) {
    // taken and markCount restart at 0, so each pass overwrites the last one's digits and marks;
    // ticks and nextStep carry over from pass to pass.
    dg::LineIntake intake{.digits = digits.data(),
                          .taken = 0,
                          .limit = batch,
                          .ticks = ticks,
                          .nextStep = nextStep,
                          .marks = marks.data(),
                          .markCount = 0,
                          .marksLimit = maxMarks};
    reader.takeLines(intake);
    total += intake.taken;
    ticks = intake.ticks;
    nextStep = intake.nextStep;
    if (reader.atEnd()) break;
    for (char c : dg::cutAndTrim(reader.readLine())) total += c >= '0' && c <= '9';
  }
  return total;
}

// The clock starts before the reader is built, so its construction counts as part of the time.
double timeOf(const Text& text, InstructionSet ceiling, std::size_t& digits) {
  std::size_t block = 0;
  const std::size_t blocks = (text.size + blockSize - 1) / blockSize;
  auto sizeOf = [&](std::size_t b) { return std::min(blockSize, text.size - b * blockSize); };
  auto refuse = [](dg::ErrorNumber) {
    std::fputs("a line over the limit\n", stderr);
    std::exit(1);
  };
  const auto start = std::chrono::steady_clock::now();
  // The callback ignores the size it is offered and copies up to blockSize bytes, so the blockSize
  // passed to the reader must match. A return of 0 marks the end of the text.
  SourceTextReader reader(
      [&](char* buffer, std::size_t) -> std::size_t {
        if (block == blocks) return 0;
        std::memcpy(buffer, text.data + block * (blockSize + 64), sizeOf(block));
        return sizeOf(block++);
      },
      refuse, blockSize, ceiling);
  digits = convert(reader);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: reader_bench FILE [ROUNDS]\n", stderr);
    return 2;
  }
  const Text text = load(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const InstructionSet levels[] = {InstructionSet::avx512vbmi2, InstructionSet::avx2,
                                   InstructionSet::ssse3, InstructionSet::portable};
  struct Row {
    InstructionSet level;
    double best = 1e30;
    std::size_t digits = 0;
  };
  std::vector<Row> rows;
  for (InstructionSet level : levels)
    if (dg::processorRuns(level)) rows.push_back({level});
  // In turns, so that every row meets the same load of a shared machine.
  for (int r = 0; r < rounds; ++r)
    for (Row& row : rows) row.best = std::min(row.best, timeOf(text, row.level, row.digits));
  // Bytes per millisecond divided by 1e6 are GB/s: 500000000 bytes in 250 ms print as 2.00.
  for (const Row& row : rows)
    std::printf("%-12s %8.2f ms  %6.2f GB/s  %zu digits\n",
                std::string(dg::nameOf(row.level)).c_str(), row.best,
                static_cast<double>(text.size) / row.best / 1e6, row.digits);
}
