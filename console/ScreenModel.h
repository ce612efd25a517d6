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

  // The guess, after a size change, whether the terminal wrapped its rows
  // again for the new width (tmux does), keeping the cursor at its place in
  // a run of cells that starts in column 1: `offset` cells stood before the
  // cursor, and the terminal now answers `column`.
  struct RewrapCursor {
    // An answer in the last column is a cursor waiting to wrap after a cell
    // written there, never one on a blank cell (the console's row).
    bool lastColumnWaits = false;
    // The cursor may stand on the run's last cell: it was after the run's
    // end, and a width on the way had no room for it.
    bool mayStandOnLastCell = false;
    // The cursor may stand alone in column 1 of a row below the run.
    bool mayStandOnOwnRow = false;
  };
  struct Rewrap {
    bool kept;    // the cells stand rewrapped, the cursor at its place
    bool waits;   // ... on the last cell before it (after a full row, or on the last cell)
    bool ownRow;  // ... alone on a row below them
  };
  static Rewrap rewrapped(long offset, int column, int width, RewrapCursor cursor);

 private:
  int width_;
  int windowBottom_;
  bool stream_;
  int row_ = 1;
  int column_ = 1;
};

}  // namespace dg
