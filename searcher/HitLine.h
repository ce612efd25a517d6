#pragma once
// The hit line, spelled here alone: the found bytes, the label, the position
// as a number item, a line end. HitPrinter writes it by the console's items,
// or, on the stream to a file or pipe, puts its bytes together in one go: put
// where the whole line fits the rest of its row, putBroken with the row
// breaks the fit rule gives its items where it does not. The console's items
// and its fit rule stay the one truth: the bytes are used only where the
// console's plainRoom takes them, the breaks come from the stream's own
// ScreenModel, and tests compare them with the items' bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "searcher/DecimalText.h"

namespace dg {

class HitLine {
 public:
  // The label and the number item's sign place (a blank: positions are never
  // negative).
  static constexpr std::string_view middle = " is at position ";
  // The item between the found bytes and the position.
  static constexpr std::string_view label = middle.substr(0, middle.size() - 1);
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

  // The line end a stream puts before an item that the fit rule moves to the
  // next row.
  static constexpr std::string_view rowBreak = "\r\n";
  // The breaks of a line longer than its row: which of its three items (the
  // found bytes, the label, the number) the fit rule moves to a new row.
  struct Breaks {
    bool beforeBytes;
    bool beforeLabel;
    bool beforeNumber;
  };
  // The most bytes such a line takes.
  static constexpr std::size_t maxBrokenBytes(std::size_t length) {
    return length + middle.size() + 10 + ending.size() + 3 * rowBreak.size();
  }

  // The line of `put` with a row break before each item `breaks` names.
  static char* putBroken(char* out, const unsigned char* bytes, std::size_t length,
                         std::int64_t position, Breaks breaks) {
    const auto putBreak = [&out](bool wanted) {
      if (!wanted) return;
      std::memcpy(out, rowBreak.data(), rowBreak.size());
      out += rowBreak.size();
    };
    putBreak(breaks.beforeBytes);
    out = static_cast<char*>(std::memcpy(out, bytes, length)) + length;
    putBreak(breaks.beforeLabel);
    std::memcpy(out, label.data(), label.size());
    out += label.size();
    putBreak(breaks.beforeNumber);
    *out++ = ' ';
    out = decimal::put(out, static_cast<std::uint64_t>(position));
    std::memcpy(out, ending.data(), ending.size());
    return out + ending.size();
  }
};

}  // namespace dg
