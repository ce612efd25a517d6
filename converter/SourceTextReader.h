#pragma once
// Reads the source text line by line: CR, CR LF and, at the end, nothing end a
// line; a line feed not taken by a CR is a character, and so is a CR right
// after such line feeds; NUL bytes are dropped first; Ctrl-Z or the physical
// end ends the text. Lines are handed out as views, copied only when they
// straddle a read or hold a NUL.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cpu/InstructionSet.h"
#include "files/ErrorNumbers.h"

namespace dg {

class SourceTextReader {
 public:
  static constexpr std::size_t maxLineLength = 32766;
  // Fills `buffer` with up to `size` bytes; 0 at the physical end.
  using Source = std::function<std::size_t(char* buffer, std::size_t size)>;
  // Called for a line over the limit; does not return.
  using Refusal = std::function<void(ErrorNumber)>;

  // `ceiling`: the best instruction set the reader's fast path may use.
  SourceTextReader(Source source, Refusal refuse, std::size_t chunkSize = 1 << 17,
                   InstructionSet ceiling = InstructionSet::avx2);

  bool atEnd();
  // The next line without its end; valid until the next call.
  std::string_view readLine();

 private:
  bool fill();
  void keep(std::size_t from, std::size_t to);
  void markSpecials();
  std::size_t findSpecial(std::size_t from) const;

  Source source_;
  Refusal refuse_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<std::uint64_t[]> specials_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  bool physicalEnd_ = false;
  bool textEnded_ = false;
  // Marks the specials of `words` 64-byte words; the fastest version the processor runs.
  void (*markWords_)(const char* data, std::size_t words, std::uint64_t* bits);
  std::string line_;
};

}  // namespace dg
