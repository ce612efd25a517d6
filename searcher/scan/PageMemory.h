#pragma once
// Page-aligned memory for the database's reads (reads into an unaligned
// buffer are several times slower): the scan's window and each worker's block.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace dg {

struct PageMemoryFree {
  void operator()(unsigned char* p) const { std::free(p); }
};
using PageMemory = std::unique_ptr<unsigned char, PageMemoryFree>;

constexpr std::size_t pageBytes = 4096;

// `n` rounded up to whole pages.
constexpr std::size_t pagesFor(std::size_t n) {
  return (n + pageBytes - 1) / pageBytes * pageBytes;
}

// At least `bytes`, in whole pages; std::bad_alloc when there is no room.
inline PageMemory allocatePages(std::size_t bytes) {
  PageMemory memory(static_cast<unsigned char*>(std::aligned_alloc(pageBytes, pagesFor(bytes))));
  if (!memory) throw std::bad_alloc();
  return memory;
}

}  // namespace dg
