#pragma once
// The numbered digit table that Dgpack reads, written to a file descriptor:
// lines of a five-digit line number and up to 50 digits in groups of five, each
// group after one blank, every line ended by CR LF. Line numbers start at 00001
// and count modulo 100000 (line 100000 is 00000); only the last line is short.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dg {

class TableWriter {
 public:
  static constexpr std::size_t digitsPerLine = 50;

  explicit TableWriter(int fd);

  // Lays out `count` more digits, writing the lines as the buffer fills; false
  // when a write fails, errno saying why.
  bool add(const char* digits, std::size_t count);
  // Writes the short last line and what is buffered; false when a write fails.
  bool finish();

 private:
  // Lays out one line, writing the buffer first when it has no room for it.
  bool putLine(const char* digits, std::size_t count);
  bool flush();

  int fd_;
  std::uint64_t line_ = 1;
  // The digits of a line not yet full, carried to the next add or to finish.
  std::array<char, digitsPerLine> partial_{};
  std::size_t partialCount_ = 0;
  std::vector<char> text_;
  std::size_t textUsed_ = 0;
};

}  // namespace dg
