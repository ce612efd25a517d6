#include "searcher/HitPrinter.h"

#include <string_view>

namespace dg {

using namespace std::string_view_literals;

void HitPrinter::hits(std::span<const Hit> hits, std::size_t length) {
  for (const Hit& hit : hits) {
    reached(hit.position);
    progress_.finish();
    console_.write(std::string_view(reinterpret_cast<const char*>(hit.bytes), length));
    console_.write(" is at position"sv);
    console_.writeNumberLine(static_cast<std::int32_t>(hit.position));
    ++hits_;
  }
}

void HitPrinter::reached(std::int64_t position) {
  progress_.advance(static_cast<std::uint64_t>(position - ticked_));
  ticked_ = position;
}

}  // namespace dg
