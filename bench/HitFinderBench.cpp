// Scan speed of each HitFinder kernel over random digits, with hits collected the way the
// searcher does: next() from one past every hit until npos.
//
//   memory: one 256 MiB buffer, far larger than the caches (the database's pace).
//   chunk:  one 1 MiB buffer scanned again and again, warm in cache (the kernel's own pace).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "searcher/scan/HitFinder.h"

namespace {

using dg::HitFinder;

constexpr std::size_t kMemoryBytes = std::size_t{256} << 20;
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

std::vector<unsigned char> randomDigits(std::size_t size) {
  std::vector<unsigned char> digits(size);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;  // fixed seed: the same digits every run
  for (unsigned char& d : digits) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    d = static_cast<unsigned char>('0' + (state >> 32) % 10);
  }
  return digits;
}

void scan(benchmark::State& state, const std::vector<unsigned char>* data, std::string query,
          dg::InstructionSet kernel) {
  const HitFinder finder(query, kernel);
  if (finder.kernel() != kernel) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (std::size_t i = finder.next(data->data(), data->size(), 0); i != HitFinder::npos;
         i = finder.next(data->data(), data->size(), i + 1)) {
      ++hits;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data->size()));
  state.counters["hits"] = static_cast<double>(hits);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<unsigned char> memory = randomDigits(kMemoryBytes);
  const std::vector<unsigned char> chunk(memory.begin(), memory.begin() + kChunkBytes);

  const dg::InstructionSet kernels[] = {dg::InstructionSet::avx2, dg::InstructionSet::sse2,
                                        dg::InstructionSet::portable};
  const struct {
    const std::vector<unsigned char>* data;
    const char* name;
  } buffers[] = {{&memory, "memory"}, {&chunk, "chunk"}};

  for (const auto& buffer : buffers) {
    for (const char* query : {"999999", "?99999", "9", "??????"}) {
      for (const auto& k : kernels) {
        const std::string name =
            std::string(buffer.name) + "/" + std::string(dg::nameOf(k)) + "/" + query;
        benchmark::RegisterBenchmark(name.c_str(), scan, buffer.data, std::string(query), k)
            ->Unit(buffer.data == &memory ? benchmark::kMillisecond : benchmark::kMicrosecond);
      }
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
