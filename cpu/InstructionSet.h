#pragma once
// The instruction sets the fast paths are written for, and the one way a fast
// path picks its version: a list of versions, best first and the portable one
// last, of which the first the processor runs is taken when the fast path is
// set up. A version for a set is compiled with [[gnu::target("...")]] and the
// set's features ("sse2", "ssse3,popcnt", "avx2", "avx512f,avx512bw,avx512vbmi2"),
// so the rest of the program needs no special flags. The default ceiling is
// avx2: a fast path that gains by the AVX-512 forms names that ceiling itself.

#include <cstddef>
#include <string_view>

namespace dg {

enum class InstructionSet { portable, sse2, ssse3, avx2, avx512vbmi2 };

// True when the processor runs code built for `set`; always for the portable set.
bool processorRuns(InstructionSet set);
// "portable", "sse2", "ssse3", "avx2" or "avx512vbmi2".
std::string_view nameOf(InstructionSet set);

template <typename Function>
struct KernelVersion {
  InstructionSet set;
  Function function;
};

// The first of `versions` that needs no more than `ceiling` and that the
// processor runs; the last version must be the portable one. Tests lower the
// ceiling to reach the versions below the best.
template <typename Function, std::size_t N>
KernelVersion<Function> pickKernel(const KernelVersion<Function> (&versions)[N],
                                   InstructionSet ceiling = InstructionSet::avx2) {
  static_assert(N > 0);
  for (const KernelVersion<Function>& version : versions) {
    if (version.set <= ceiling && processorRuns(version.set)) return version;
  }
  return versions[N - 1];
}

}  // namespace dg
