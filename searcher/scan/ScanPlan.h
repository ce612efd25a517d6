#pragma once
// How the scan is spread over the cores: the number of worker threads that
// search chunks of the database ahead of the thread that prints (none on one
// core), and the size of a chunk.

#include <cstddef>

namespace dg {

struct ScanPlan {
  static constexpr std::size_t defaultChunkBytes = std::size_t{4} << 20;
  // The most the scan's own thread reads at a time (the chunk size, if less).
  static constexpr std::size_t maxWindowBytes = std::size_t{1} << 20;

  unsigned workers = 0;
  std::size_t chunkBytes = defaultChunkBytes;

  std::size_t windowBytes() const {
    return chunkBytes < maxWindowBytes ? chunkBytes : maxWindowBytes;
  }

  // One worker per core the process may run on, none when that is one core,
  // or the number a test asks for (DG_TEST_WORKERS). Tests set
  // DG_SCAN_TEST_PLAN to "workers:chunkBytes" to force many hand-overs between
  // small chunks; nothing else reads it.
  static ScanPlan forThisProcess();
};

}  // namespace dg
