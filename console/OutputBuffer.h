#pragma once
// A large page-aligned buffer whose bytes go out in whole pages: an output of
// many small lines (the hit lines on the stream) collects them here, and the
// writer is handed page multiples only, the last bytes excepted, which keeps
// the output's offset page-aligned and costs the kernel least per byte.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace dg {

class OutputBuffer {
 public:
  static constexpr std::size_t pageBytes = 4096;
  static constexpr std::size_t defaultBytes = std::size_t{1} << 20;
  // A run this long or longer is written by appendInPlace from where it lies.
  static constexpr std::size_t inPlaceBytes = std::size_t{64} << 10;
  using Writer = std::function<void(std::string_view bytes)>;

  // `capacity`: a multiple of the page size. The memory is taken at once;
  // its pages become resident only as they are used.
  explicit OutputBuffer(Writer writer, std::size_t capacity = defaultBytes)
      : writer_(std::move(writer)),
        capacity_(capacity),
        memory_(static_cast<char*>(std::aligned_alloc(pageBytes, capacity))) {
    if (!memory_) throw std::bad_alloc();
  }

  void append(std::string_view bytes) {
    while (!bytes.empty()) {
      if (used_ == capacity_) writePages();
      const std::size_t n = std::min(bytes.size(), capacity_ - used_);
      std::memcpy(memory_.get() + used_, bytes.data(), n);
      used_ += n;
      bytes.remove_prefix(n);
    }
  }

  // The same bytes as append, a large run of them handed to the writer from
  // where it lies: the page held in part is filled from its front, what is
  // held goes out, then the run's whole pages, and the rest is kept. So the
  // output's offset stays page-aligned and the run is copied only in part.
  void appendInPlace(std::string_view bytes) {
    if (bytes.size() < inPlaceBytes) return append(bytes);
    const std::size_t head = (pageBytes - used_ % pageBytes) % pageBytes;
    append(bytes.substr(0, head));
    bytes.remove_prefix(head);
    writeAll();
    const std::size_t whole = bytes.size() / pageBytes * pageBytes;
    writer_(bytes.substr(0, whole));
    append(bytes.substr(whole));
  }

  // The whole pages held go out; afterwards the buffer holds only the bytes
  // past the last whole page (fewer than a page), moved to its front.
  void writePages() {
    const std::size_t whole = used_ / pageBytes * pageBytes;
    if (whole == 0) return;
    writer_(std::string_view(memory_.get(), whole));
    std::memmove(memory_.get(), memory_.get() + whole, used_ - whole);
    used_ -= whole;
  }

  // Everything held goes out.
  void writeAll() {
    if (used_ == 0) return;
    writer_(std::string_view(memory_.get(), used_));
    used_ = 0;
  }

  std::size_t size() const { return used_; }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  Writer writer_;
  std::size_t capacity_;
  std::unique_ptr<char, Free> memory_;
  std::size_t used_ = 0;
};

}  // namespace dg
