/*
 * Checks the cursor arithmetic of ScreenModel: when text needs a line end first, how the cursor
 * steps back, how a line ends, and whether a terminal rewrapped its rows. The tests for the first,
 * second, third and last of these walk tables of named cases, so a failure prints the case's name
 * and the loop goes on. Models start from a known place, take a step and are then asked for row
 * and column. The same class serves two routes, chosen by the constructor's last argument: false
 * for a screen with rows and an edge, true for a stream where the column just grows.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "console/ScreenModel.h"

namespace dg {
namespace {

constexpr int width = 80;
constexpr int bottom = 24;  // window rows 1 to 24 of a 25-row screen
// Column 81 is where the cursor stands after a character has filled column 80: the row is full,
// but the cursor has not moved to the next one yet.
constexpr int beyond = width + 1;

struct Cursor {
  int row;
  int column;
};

// Builds the model on the screen route; the stream tests construct their own.
ScreenModel screenAt(Cursor at) {
  ScreenModel model(width, bottom, false);
  model.place(at.row, at.column);
  return model;
}

struct FitCase {
  const char* name;
  int column;
  std::size_t length;
  bool lineEndFirst;
};

// Text fits while column - 1 + length is at most 80: from column 69, 68 + 12 = 80 fits, from
// column 70, 69 + 12 = 81 does not. Column 1 is the exception: a line end there would gain no
// room, so even 240 characters start at once.
const FitCase fitCases[] = {
    {"exactly fills the rest of the line", 69, 12, false},
    {"one character too long", 70, 12, true},
    {"one character in the last column", width, 1, false},
    {"two characters from the last column", width, 2, true},
    {"anything from beyond the last column", beyond, 1, true},
    {"a whole row from column 2", 2, width - 1, false},
    {"one more than the row from column 2", 2, width, true},
    {"column 1, exactly a row", 1, width, false},
    {"column 1, longer than a row", 1, 3 * width, false},
};

// The same rule on both routes: on the stream it works on the stream column.
TEST(ScreenModelTest, FitRule) {
  for (bool stream : {false, true}) {
    for (const auto& c : fitCases) {
      ScreenModel model(width, bottom, stream);
      model.place(5, c.column);
      EXPECT_EQ(model.needsLineEnd(c.length), c.lineEndFirst)
          << c.name << (stream ? " (stream)" : " (screen)");
    }
  }
}

struct MoveCase {
  const char* name;
  Cursor from;
  Cursor to;
};

// A step left from column 81 lands on 80, the cell just filled. From column 1 it goes back to the
// last column of the row above, and on the top row it stays put.
const MoveCase cursorLeftCases[] = {
    {"column 2", {5, 2}, {5, 1}},
    {"last column", {5, width}, {5, width - 1}},
    {"beyond the last column", {5, beyond}, {5, width}},
    {"beyond the last column of the top row", {1, beyond}, {1, width}},
    {"column 1 of a lower row", {5, 1}, {4, width}},
    {"column 1 of the second row", {2, 1}, {1, width}},
    {"column 1 of the top row", {1, 1}, {1, 1}},
};

TEST(ScreenModelTest, CharacterTwentyNine) {
  for (const auto& c : cursorLeftCases) {
    ScreenModel model = screenAt(c.from);
    model.cursorLeft();
    EXPECT_EQ(model.row(), c.to.row) << c.name;
    EXPECT_EQ(model.column(), c.to.column) << c.name;
  }
}

struct LineEndCase {
  const char* name;
  Cursor from;
  Cursor to;
  bool scrolled;
};

// From column 81 the row must go down by one, not two, or each full row would leave an empty one
// behind it. At row 24 the row number stays and the result reports the scroll instead.
const LineEndCase lineEndCases[] = {
    {"middle of a row", {5, 40}, {6, 1}, false},
    {"column 1 makes an empty row", {5, 1}, {6, 1}, false},
    {"beyond the last column: one row down only", {5, beyond}, {6, 1}, false},
    {"row above the window bottom", {bottom - 1, 10}, {bottom, 1}, false},
    {"window bottom scrolls and keeps the row", {bottom, 10}, {bottom, 1}, true},
    {"window bottom from beyond the last column", {bottom, beyond}, {bottom, 1}, true},
};

TEST(ScreenModelTest, LineEnd) {
  for (const auto& c : lineEndCases) {
    ScreenModel model = screenAt(c.from);
    // The call both moves the cursor and returns whether the window scrolled, so it has to come
    // before the row and column checks.
    EXPECT_EQ(model.lineEnd(), c.scrolled) << c.name;
    EXPECT_EQ(model.row(), c.to.row) << c.name;
    EXPECT_EQ(model.column(), c.to.column) << c.name;
  }
}

TEST(ScreenModelTest, FullRowThenLineEndLeavesNoEmptyRow) {
  ScreenModel model = screenAt({5, 1});
  // 80 characters from column 1 lead to column 81 with the row still 5. Had the model wrapped here
  // already, the line end below would give row 7.
  model.advance(width);
  EXPECT_TRUE(model.beyondLastColumn());
  model.lineEnd();
  EXPECT_EQ(model.row(), 6);
  EXPECT_EQ(model.column(), 1);
  EXPECT_FALSE(model.beyondLastColumn());
}

// Every byte counts on the stream, 29 included, and nothing wraps there.
TEST(ScreenModelTest, StreamColumn) {
  ScreenModel model(width, bottom, true);
  model.place(1, width - 1);
  model.cursorLeft();
  EXPECT_EQ(model.column(), width);
  model.advance(5);
  EXPECT_EQ(model.column(), width + 5);
  EXPECT_FALSE(model.beyondLastColumn());
  // At column 85 even one character is past the width, so the fit rule still asks for a line end
  // although the stream has no edge to wait at.
  EXPECT_TRUE(model.needsLineEnd(1));
  EXPECT_FALSE(model.lineEnd());
  EXPECT_EQ(model.column(), 1);
  model.cursorLeft();  // at column 1 too: the byte is written, the column moves on
  EXPECT_EQ(model.column(), 2);
}

// The one guess whether a terminal wrapped its rows again after a size
// change: the console's row (an answer in the last column is a cursor that
// waits after a cell there) and the typing cursor after the line's end.
TEST(ScreenModelTest, RewrapGuess) {
  ScreenModel::RewrapCursor row;
  row.lastColumnWaits = true;
  ScreenModel::RewrapCursor typing;
  typing.mayStandOnLastCell = true;
  typing.mayStandOnOwnRow = true;
  const ScreenModel::RewrapCursor inside;  // the typing cursor within the line
  struct Case {
    const char* name;
    // Counts the cells before the cursor. Rows of `width` cells put it at column offset % width +
    // 1: 16 cells in rows of 10 give column 7.
    long offset;
    int column;
    int width;
    ScreenModel::RewrapCursor cursor;
    // A refused case expects the other two flags false as well, and no case expects both `waits`
    // and `ownRow`.
    bool kept, waits, ownRow;
  };
  // With `lastColumnWaits`, column 10 of 10 means ten cells are filled: offset 20 matches, but
  // offset 9 does not, though 9 % 10 + 1 is 10 too. The typing cursor may also be found one cell
  // early, at column 11 instead of 12, or in column 1 of a separate row; the plain `inside` cursor
  // gets no such allowance.
  const Case cases[] = {
      {"row: after its cells", 16, 7, 10, row, true, false, false},
      {"row: cut, not wrapped", 16, 1, 10, row, false, false, false},
      {"row: a full row waits", 20, 10, 10, row, true, true, false},
      {"row: a full row, column 1", 20, 1, 10, row, false, false, false},
      {"row: the last column taken as written", 9, 10, 10, row, false, false, false},
      {"row: nothing sent", 0, 1, 10, row, true, false, false},
      {"row: one column", 3, 1, 1, row, false, false, false},
      {"typing: after the line", 11, 12, 20, typing, true, false, false},
      {"typing: on the last character", 11, 11, 20, typing, true, true, false},
      {"typing: on a row of its own", 11, 1, 20, typing, true, false, true},
      {"typing: elsewhere", 11, 5, 20, typing, false, false, false},
      {"inside: not on the last character", 11, 11, 20, inside, false, false, false},
      {"inside: after a full row", 20, 1, 10, inside, true, false, false},
  };
  for (const Case& c : cases) {
    const ScreenModel::Rewrap got = ScreenModel::rewrapped(c.offset, c.column, c.width, c.cursor);
    EXPECT_EQ(got.kept, c.kept) << c.name;
    EXPECT_EQ(got.waits, c.waits) << c.name;
    EXPECT_EQ(got.ownRow, c.ownRow) << c.name;
  }
}

}  // namespace
}  // namespace dg
