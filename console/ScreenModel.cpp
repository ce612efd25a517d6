/*
 * Keeps the cursor's place by arithmetic alone; sending the matching bytes is the caller's part.
 */
#include "console/ScreenModel.h"

namespace dg {

ScreenModel::ScreenModel(int width, int windowBottom, bool stream)
    : width_(width), windowBottom_(windowBottom), stream_(stream) {}

void ScreenModel::place(int row, int column) {
  row_ = row;
  column_ = column;
}

bool ScreenModel::needsLineEnd(std::size_t length) const {
  // A line end would gain no room here, so even an item longer than the row starts at column 1.
  if (column_ == 1) return false;
  // At width 80 and column 78 three characters still fit; a fourth needs the line end.
  long room = static_cast<long>(width_) - (column_ - 1);
  return static_cast<long>(length) > room;
}

bool ScreenModel::lineEnd() {
  column_ = 1;
  if (stream_) return false;
  if (row_ >= windowBottom_) {
    row_ = windowBottom_;
    return true;
  }
  ++row_;
  return false;
}

void ScreenModel::cursorLeft() {
  if (stream_) {
    ++column_;  // the byte 29 is written like any other
  } else if (column_ > 1) {
    --column_;
  } else if (row_ > 1) {
    --row_;
    column_ = width_;
  }
}

}  // namespace dg
