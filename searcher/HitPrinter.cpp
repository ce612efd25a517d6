#include "HitPrinter.h"

#include <string_view>

namespace dg {

void HitPrinter::hit(std::int64_t position, const unsigned char* bytes, std::size_t length) {
  reached(position);
  progress_.finish();
  console_.write(std::string_view(reinterpret_cast<const char*>(bytes), length));
  console_.write(" is at position");
  console_.writeNumberLine(static_cast<std::int32_t>(position));
  ++hits_;
}

void HitPrinter::reached(std::int64_t position) {
  progress_.advance(static_cast<std::uint64_t>(position - ticked_));
  ticked_ = position;
}

}  // namespace dg
