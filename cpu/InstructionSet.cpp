/*
 * Asks the compiler's built-in processor checks whether each feature a set's code is built with is
 * there, and gives the sets their names. Off x86, the portable set alone passes.
 */
#include "cpu/InstructionSet.h"

namespace dg {

bool processorRuns(InstructionSet set) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  switch (set) {
    case InstructionSet::portable:
      return true;
    case InstructionSet::sse2:
      return __builtin_cpu_supports("sse2");
    case InstructionSet::ssse3:
      // popcnt has a feature bit of its own, so ssse3 alone does not prove that code built for
      // both will run.
      return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    case InstructionSet::avx2:
      return __builtin_cpu_supports("avx2");
    case InstructionSet::avx512vbmi2:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
  }
  return false;
#else
  return set == InstructionSet::portable;
#endif
}

std::string_view nameOf(InstructionSet set) {
  switch (set) {
    case InstructionSet::sse2:
      return "sse2";
    case InstructionSet::ssse3:
      return "ssse3";
    case InstructionSet::avx2:
      return "avx2";
    case InstructionSet::avx512vbmi2:
      return "avx512vbmi2";
    default:
      return "portable";
  }
}

}  // namespace dg
