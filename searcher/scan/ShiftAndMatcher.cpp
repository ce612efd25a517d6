#include "searcher/scan/ShiftAndMatcher.h"

#include <algorithm>

namespace dg {

ShiftAndMatcher::ShiftAndMatcher(std::string_view query)
    : length_(std::min(query.size(), maxLength)),
      words_((length_ + 63) / 64),
      masks_(256 * words_, 0) {
  for (std::size_t j = 0; j < length_; ++j) {
    const std::uint64_t bit = std::uint64_t{1} << (j % 64);
    const std::size_t word = j / 64;
    if (query[j] == '?') {
      for (std::size_t b = 0; b < 256; ++b) masks_[b * words_ + word] |= bit;
    } else {
      masks_[static_cast<unsigned char>(query[j]) * words_ + word] |= bit;
    }
  }
}

}  // namespace dg
