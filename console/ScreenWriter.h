#pragma once
// What reaches the terminal on the screen route: the output buffer, the
// terminal's cursor and colour kept in step with the screen model, the cells of
// the row being written, and the screen set up and given back. The console and
// the line view draw through it; it calls nothing above the terminal.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/ScreenModel.h"
#include "terminal/Terminal.h"

namespace dg {

class ScreenWriter {
 public:
  ScreenWriter(Terminal& terminal, ScreenModel& model, bool colours);
  ScreenWriter(const ScreenWriter&) = delete;
  ScreenWriter& operator=(const ScreenWriter&) = delete;

  // How many bytes wait to be handed to the terminal.
  std::size_t buffered() const { return out_.size(); }

  // Sets the screen up where the terminal's cursor stands, asking it: at the
  // start, and again after a continue (`resized` false) or a size change. The
  // screen model is made anew for the window's size; keys read together with
  // the answer are appended to `typedAhead`.
  void setUp(bool resized, std::string& typedAhead);
  // Until the terminal's size has held for a moment (a window being dragged),
  // writing nothing that moves the cursor; at most about a second.
  void waitForQuietSize(std::string& typedAhead);
  // Whether the terminal's own size is another than the one the screen was
  // set up for, asked while the pty's size is new: a multiplexer tells the pty
  // of a change at most every quarter second (tmux), so a window changed again
  // soon after has its new size before its pty says so, wider or narrower,
  // and nothing may be drawn for the old one. A change during the question
  // counts too. Keys read with the answers are appended to `typedAhead`.
  bool sizeUnsettled(std::string& typedAhead);

  // A size change while the row being written is the console's: its bytes
  // not yet sent go, made for the old size, and its cells are held for
  // drawHeldRow once the screen is set up for the new size.
  void holdRowForNewSize();
  // The held row drawn again where the output goes on, whole; keys read with
  // the terminal's answers are appended to `typedAhead`.
  void drawHeldRow(std::string& typedAhead);

  void setColour(int foreground, int background);
  int foreground() const { return foreground_; }
  int background() const { return background_; }

  // From `rowsUp` rows above the terminal's cursor, carriage return and
  // backspace, `count` times, each followed by the question where the cursor
  // stands: a backspace in column 1 goes into the row above only where that
  // row wraps into the cursor's (a terminal that wraps its rows again for a
  // new width); elsewhere it stays. The answers; the terminal's cursor stands
  // where the last one says, the model's is kept.
  std::vector<Terminal::Position> askAfterBackspaces(int count, std::string& typedAhead,
                                                     int rowsUp = 0);

  // The geometry and the cursor, for a drawing of its own (the line view).
  int width() const { return model_.width(); }
  int windowBottom() const { return model_.windowBottom(); }
  int row() const { return model_.row(); }
  int column() const { return model_.column(); }
  void moveCursor(int row, int column) { model_.place(row, column); }

  // A character at the cursor, wrapping by the model's rules; 29 moves left,
  // but not back from the first cell (below).
  void put(unsigned char byte);
  // How many of the row's cells right before the cursor are dots.
  int dotsAtCursor() const;
  // Whether the cursor stands in column 1 of the row the last set-up found it
  // on, or above: the rows above that one are the terminal's, perhaps wrapped
  // again for another size, and going back into them would write over them.
  bool atFirstCell() const { return model_.column() == 1 && model_.row() <= firstRow_; }
  // The model's line end: at the window's bottom the window scrolls up. With
  // `terminalWraps`, the terminal's own wrap after the last column does it,
  // the next character written going to the next row by itself.
  void lineEnd(bool terminalWraps = false);
  // How often the window has scrolled up.
  long scrolls() const { return scrolls_; }
  void scrollWindowUp();
  // Blanks from the cursor to the end of the window.
  void eraseBelow();
  // The row being written goes off the screen (for a stop); its cells stay.
  void takeRowOff();
  // The row being written, drawn again from its cells with the cursor at `column`.
  void drawRowAgain(int column);

  void showCursor();
  void bell();
  // The typing place: the cursor shown at the model's cursor.
  void showTypingCursor(bool insertMode);
  void endTyping();
  // Bytes the terminal places by its own rules ("*Break*", the reports): the
  // terminal's cursor is unknown afterwards.
  void appendDirect(std::string_view bytes);

  // Everything buffered goes to the terminal, the terminal's cursor brought to
  // the model's first; with `wholeRows`, only the rows ended so far.
  void writeOut(bool wholeRows = false);
  // The least output that may be in flight: a row with its moves.
  std::size_t rowBytes() const { return static_cast<std::size_t>(model_.width()) + 8; }
  // Whether the last writeOut is a frame ago.
  bool frameDue() const;

 private:
  // False when the answer lies outside the size taken.
  bool setUpOnce(bool resized, std::string& typedAhead);
  // Learns whether the terminal takes UTF-8: a character whose UTF-8 holds no
  // byte a terminal of 8-bit characters takes for a control (U+00E9) written
  // at the cursor takes one column there, or two; then erased.
  void probeUtf8(std::string& typedAhead);
  // Sets the scroll region to rows 1 to `bottom` (none with two rows or fewer)
  // and the cursor's shape, the cursor kept.
  void setRegion(int rows, int bottom);
  // From the row below the window, the cursor and its row brought into the
  // window's bottom row: after a resize the whole screen scrolls, otherwise
  // the window makes room above the shell's row.
  void comeIntoWindow(bool resized, int bottom);
  // Whether the terminal answers again with the cursor at `place` (any column
  // where it is 0) and the far corner at `size`.
  bool answersAgain(Terminal::Position place, Terminal::Size size, std::string& typedAhead);
  // Where the cursor stands and the far corner (the terminal's own size), the
  // cursor kept, and whether the place asked again after the corner is the
  // same; none when the terminal does not answer.
  struct PlaceAndSize {
    Terminal::Position place;
    Terminal::Size size;
    bool held;
  };
  std::optional<PlaceAndSize> askPlaceAndSize(std::string& typedAhead);
  // Appends the question for the far corner, the cursor kept.
  void askSize();
  void syncCursor();
  void syncColour();

  Terminal& terminal_;
  ScreenModel& model_;
  bool colours_;
  int foreground_;
  int background_;
  bool cursorVisible_ = false;
  bool probed_ = false;
  // The terminal takes bytes as characters of their own (not UTF-8): a glyph's
  // bytes 0x80 to 0x9F would act on it, so a byte outside 32 to 126 shows as '?'.
  bool eightBit_ = false;
  int termRow_ = 0;  // where the terminal's own cursor is; 0 when unknown
  int termColumn_ = 0;
  int termForeground_ = -1;
  int termBackground_ = -1;
  long scrolls_ = 0;
  int firstRow_ = 1;  // the row the last set-up found the cursor on, moved by scrolls
  // The size the last set-up was answered for; 0 x 0 before or unanswered.
  Terminal::Size setUpSize_{0, 0};
  // The cells of the row being written, to draw it again below what the shell
  // writes during a stop. `rowUsed_` is how many of them the row holds.
  struct Cell {
    unsigned char byte;
    int foreground;
    int background;
  };
  // Draws `cells` at the cursor in their own colours; the current colour stays.
  void putCells(std::span<const Cell> cells);
  std::vector<Cell> row_;
  int rowUsed_ = 0;
  // The row held over a size change: its cells, the model's column, and how
  // many of them had gone out.
  struct HeldRow {
    std::vector<Cell> cells;
    int column = 1;
    int sent = 0;
  };
  HeldRow held_;
  // Where in `out_` the bytes of the row being written begin (0 when some of
  // it went out already), and how many of its cells went out.
  std::size_t rowStart_ = 0;
  int rowSent_ = 0;
  std::chrono::steady_clock::time_point lastWrite_{};
  // How long the far corner's write, sent on an empty link, took to be
  // answered the last time: how long a short write is on its way.
  std::chrono::steady_clock::duration cornerTrip_{};
  std::string out_;
};

}  // namespace dg
