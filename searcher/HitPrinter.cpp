#include "searcher/HitPrinter.h"

#include <string_view>

#include "searcher/HitLine.h"

namespace dg {

void HitPrinter::hits(std::span<const Hit> hits, std::size_t length) {
  // A group's lines that fit their rows, collected here and handed to the
  // console together; what comes by the items goes after them.
  char lines[groupBytes];
  char* end = lines;
  const auto handOver = [&] {
    if (end != lines) console_.putPlain(std::string_view(lines, end - lines), 1);
    end = lines;
  };
  // Asked once per group: a terminal event closes the fast path until the
  // items have carried it out.
  int room = console_.plainRoom();
  for (const Hit& hit : hits) {
    const std::size_t width = HitLine::width(length, hit.position);
    // The fast path: no dot comes or goes before the line, which fits its row.
    if (progress_.dotsShown() == 0 && hit.position - ticked_ < progress_.ticksToNextStep() &&
        width <= static_cast<std::size_t>(room) &&
        static_cast<std::size_t>(end - lines) + HitLine::maxBytes(room) <= groupBytes) {
      progress_.finish();  // writes nothing: no dot is shown
      ticked_ = hit.position;
      end = HitLine::put(end, hit.bytes, length, hit.position);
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

void HitPrinter::reached(std::int64_t position) {
  progress_.advance(static_cast<std::uint64_t>(position - ticked_));
  ticked_ = position;
}

}  // namespace dg
