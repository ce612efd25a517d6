#pragma once
// The typed line on the screen: the prompt and the line drawn from where the
// prompt began, wrapping like any output, with the typing cursor at its place.
// A line taller than the window is shown as a view onto it that follows the
// cursor, its rows kept out of the scrollback until its end; after a stop or
// a size change the console's safe point has the prompt and the line drawn
// again (drawAgain), the line view holding the row meanwhile.

#include <cstddef>
#include <string>
#include <string_view>

#include "console/Console.h"
#include "console/RowOwner.h"

namespace dg {

class LineView final : private RowOwner {
 public:
  // `writer`: the console's drawing (Console::drawing).
  LineView(Console& console, ScreenWriter& writer) : console_(console), writer_(writer) {}
  LineView(const LineView&) = delete;
  LineView& operator=(const LineView&) = delete;
  ~LineView();

  // The prompt `lead` was just written; the line starts at the cursor.
  void begin(std::string_view lead);
  void show(std::string_view text, std::size_t cursor, bool insertMode);
  // The screen model's cursor after the last character, the typing cursor gone.
  void end(std::string_view text);

 private:
  struct Cell {
    int row;
    int column;
  };
  // Where the character `offset` places of the prompt's start stands.
  Cell at(std::size_t offset) const;
  void follow();
  // The cursor brought into the window: rows above the line scroll into the
  // scrollback, the line's own rows leave the window's top unseen.
  void bringCursorIntoView();
  void draw();
  // Whether rows of the line stand above the window (beyond those the
  // scrollback keeps) or below it: the window is then a view onto the line.
  bool hidesRows() const;
  // The line's cells in the window; with `fill` every cell of the window the
  // line reaches, blanks after its end.
  void drawCells(bool fill);
  void showTypingCursor();
  // After a stop or a size change, called by the console's safe point once
  // the screen is set up again: the prompt and the line drawn again.
  void drawAgain(const Recovery& recovery) override;

  Console& console_;      // tells of a stop or a size change
  ScreenWriter& writer_;  // what the line view draws through
  std::string lead_;
  int row_ = 1;  // where the prompt starts; above the window when scrolled out
  int column_ = 1;
  long scrolls_ = 0;
  std::size_t drawn_ = 0;  // cells of the line drawn after the prompt
  int cursorRow_ = 1;
  long cursorOffset_ = 0;      // the cell the typing cursor stands on, from the prompt's start
  bool cursorOwnRow_ = false;  // the typing cursor alone in column 1 after a full row
  bool partlyAbove_ = false;   // rows of the line above the window when it was drawn
  bool startMoved_ = false;    // ... moved there by the terminal, not by scrolling
  bool rewraps_ = false;       // the terminal was seen to wrap the line again for a new width
  bool viewed_ = false;        // rows of the line hidden above or below the window
  int drawnWidth_ = 80;        // the width the line was last drawn in
  int cursorColumn_ = 1;
  std::string shown_;  // the line's cells as the terminal was last sent them
  // The line's first cells, whole rows, that the terminal moved into its
  // scrollback with a size change, as it holds them.
  std::string kept_;
  std::string text_;
  std::size_t cursor_ = 0;
  bool insertMode_ = false;
};

}  // namespace dg
