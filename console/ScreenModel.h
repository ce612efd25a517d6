#pragma once
// Where the console's cursor stands and the rules that move it: the fit rule,
// the wrap after the last column, the line end and character 29. The same
// rules serve the screen and the stream; on the stream only the column counts
// and every byte, character 29 included, advances it.

#include <cstddef>

namespace dg {

class ScreenModel {
 public:
  // The window is rows 1 to `windowBottom`; the rows below it never scroll.
  ScreenModel(int width, int windowBottom, bool stream);

  int width() const { return width_; }
  int row() const { return row_; }
  int column() const { return column_; }  // width + 1: beyond the last column
  int windowBottom() const { return windowBottom_; }
  bool beyondLastColumn() const { return !stream_ && column_ > width_; }

  void place(int row, int column);
  // Fit rule: true when an item of `length` characters needs a line end first.
  bool needsLineEnd(std::size_t length) const;
  // An ordinary character was put at the cursor.
  void advance(std::size_t count = 1) { column_ += static_cast<int>(count); }
  // Returns true when the window scrolled up instead of the cursor moving down.
  bool lineEnd();
  void cursorLeft();

 private:
  int width_;
  int windowBottom_;
  bool stream_;
  int row_ = 1;
  int column_ = 1;
};

}  // namespace dg
