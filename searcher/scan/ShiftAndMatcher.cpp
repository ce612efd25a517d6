#include "searcher/scan/ShiftAndMatcher.h"

#include <algorithm>
#include <string>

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
  // A byte every place takes: the digit of a query whose digits are all the same (a query of
  // '?' only has nothing to match).
  const std::string_view matched = query.substr(0, length_);
  const std::size_t digit = matched.find_first_not_of('?');
  if (digit != std::string_view::npos &&
      matched.find_first_not_of(std::string{'?', matched[digit]}) == std::string_view::npos) {
    takenEverywhere_ = static_cast<unsigned char>(matched[digit]);
  }
}

}  // namespace dg
