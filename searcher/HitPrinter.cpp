#include "searcher/HitPrinter.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "console/ScreenModel.h"
#include "searcher/HitLine.h"

namespace dg {

void HitPrinter::hits(std::span<const Hit> hits, std::size_t length) {
  // A group's lines that go out as they are, collected here and handed to
  // the console together; what comes by the items goes after them.
  char lines[groupBytes];
  char* end = lines;
  const auto handOver = [&] {
    if (end != lines) console_.putPlain(std::string_view(lines, end - lines), 1);
    end = lines;
  };
  // Asked once per group: a terminal event closes the fast path until the
  // items have carried it out.
  int room = console_.plainRoom();
  const std::size_t longest =
      std::max(HitLine::maxBytes(console_.width()), HitLine::maxBrokenBytes(length));
  for (const Hit& hit : hits) {
    // The fast path: no dot comes or goes before the line, and the route
    // takes the line's bytes as they are.
    if (progress_.dotsShown() == 0 && hit.position - ticked_ < progress_.ticksToNextStep() &&
        room > 0) {
      if (static_cast<std::size_t>(end - lines) + longest > groupBytes) {
        handOver();
        room = console_.width();
      }
      progress_.finish();  // writes nothing: no dot is shown
      ticked_ = hit.position;
      const std::size_t width = HitLine::width(length, hit.position);
      if (width <= static_cast<std::size_t>(room))
        end = HitLine::put(end, hit.bytes, length, hit.position);
      else
        end = HitLine::putBroken(
            end, hit.bytes, length, hit.position,
            breaks(console_.width(), console_.width() - room + 1, length, hit.position));
      room = console_.width();
    } else {
      handOver();
      reached(hit.position);
      progress_.finish();
      console_.write(std::string_view(reinterpret_cast<const char*>(hit.bytes), length));
      console_.write(HitLine::label);
      console_.writeNumberLine(static_cast<std::int32_t>(hit.position));
      room = console_.plainRoom();
    }
    ++hits_;
  }
  handOver();
}

HitLine::Breaks HitPrinter::breaks(int width, int column, std::size_t length,
                                   std::int64_t position) {
  // The items placed by the stream's own fit rule, from `column` on.
  ScreenModel row(width, 1, true);
  row.place(1, column);
  const auto place = [&row](std::size_t size) {
    const bool broken = row.needsLineEnd(size);
    if (broken) row.lineEnd();
    row.advance(size);
    return broken;
  };
  const bool beforeBytes = place(length);
  const bool beforeLabel = place(HitLine::label.size());
  const bool beforeNumber = place(
      HitLine::middle.size() - HitLine::label.size() +
      static_cast<std::size_t>(decimal::digitCount(static_cast<std::uint64_t>(position))) + 1);
  return {beforeBytes, beforeLabel, beforeNumber};
}

const LineFormat* HitPrinter::lineFormat() const {
  return console_.plainRoom() > 0 ? &rowLines_ : nullptr;
}

bool HitPrinter::takeLines(std::int64_t first, std::int64_t last, std::string_view text) {
  // The lines as the fast path makes them from column 1, no dot coming or
  // going before the first (nor, a position apart, before the others).
  if (progress_.dotsShown() != 0 || first - ticked_ >= progress_.ticksToNextStep() ||
      console_.plainRoom() != console_.width())
    return false;
  progress_.finish();  // writes nothing: no dot is shown
  ticked_ = last;
  hits_ += static_cast<std::int32_t>(last - first + 1);
  console_.putPlain(text, 1);
  return true;
}

std::size_t HitPrinter::RowLines::maxLineBytes(std::size_t length) const {
  return std::max(HitLine::maxBytes(width_), HitLine::maxBrokenBytes(length));
}

char* HitPrinter::RowLines::putRun(char* out, std::int64_t first, const unsigned char* bytes,
                                   std::size_t count, std::size_t length) const {
  // Each line from column 1; where it does not fit the row, its breaks are
  // those of its position's digit count.
  std::array<HitLine::Breaks, 11> broken{};
  for (int digits = 1; digits <= 10; ++digits) {
    std::int64_t position = 1;
    for (int i = 1; i < digits; ++i) position *= 10;
    broken[static_cast<std::size_t>(digits)] = breaks(width_, 1, length, position);
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::int64_t position = first + static_cast<std::int64_t>(k);
    if (HitLine::width(length, position) <= static_cast<std::size_t>(width_)) {
      out = HitLine::put(out, bytes + k, length, position);
    } else {
      const int digits = decimal::digitCount(static_cast<std::uint64_t>(position));
      out = HitLine::putBroken(out, bytes + k, length, position,
                               broken[static_cast<std::size_t>(digits)]);
    }
  }
  return out;
}

void HitPrinter::reached(std::int64_t position) {
  progress_.advance(static_cast<std::uint64_t>(position - ticked_));
  ticked_ = position;
}

}  // namespace dg
