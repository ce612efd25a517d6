#include "searcher/HitPrinter.h"

#include <algorithm>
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
        end = HitLine::putBroken(end, hit.bytes, length, hit.position,
                                 breaks(console_.width() - room + 1, length, hit.position));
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

HitLine::Breaks HitPrinter::breaks(int column, std::size_t length, std::int64_t position) const {
  // The items placed by the stream's own fit rule, from `column` on.
  ScreenModel row(console_.width(), 1, true);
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

void HitPrinter::reached(std::int64_t position) {
  progress_.advance(static_cast<std::uint64_t>(position - ticked_));
  ticked_ = position;
}

}  // namespace dg
