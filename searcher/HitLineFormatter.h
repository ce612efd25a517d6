#pragma once
// The bytes of a hit line when the whole line fits the rest of its row: what
// the console's items write for it then (the found bytes, " is at position",
// the position as a number item, a line end), put together in one go. The
// console's items and its fit rule stay the one truth: HitPrinter uses these
// bytes only where the console's plainRoom says the line fits, and tests
// compare them with the items' bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "searcher/DecimalText.h"

namespace dg {

class HitLineFormatter {
 public:
  // The second item and the number item's sign place (a blank: positions are
  // never negative).
  static constexpr std::string_view middle = " is at position ";
  // The number item's trailing blank and the line end on the stream.
  static constexpr std::string_view ending = " \r\n";
  // The most bytes a line that fits a row of `columns` takes.
  static constexpr std::size_t maxBytes(int columns) {
    return static_cast<std::size_t>(columns) + ending.size() - 1;
  }

  // The columns the line takes, its line end left out.
  static std::size_t width(std::size_t length, std::int64_t position) {
    return length + middle.size() + 1 +
           static_cast<std::size_t>(decimal::digitCount(static_cast<std::uint64_t>(position)));
  }

  // Writes the line of the hit at `position` whose `length` bytes are
  // `bytes`; returns its end.
  static char* put(char* out, const unsigned char* bytes, std::size_t length,
                   std::int64_t position) {
    if (length == 1)
      *out++ = static_cast<char>(*bytes);
    else
      out = static_cast<char*>(std::memcpy(out, bytes, length)) + length;
    std::memcpy(out, middle.data(), middle.size());
    out = decimal::put(out + middle.size(), static_cast<std::uint64_t>(position));
    std::memcpy(out, ending.data(), ending.size());
    return out + ending.size();
  }
};

}  // namespace dg
