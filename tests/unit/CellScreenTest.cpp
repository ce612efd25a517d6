/*
 * Feeds byte strings and size changes to a CellScreen of 4 columns and 3 rows and compares the
 * rows and the cursor it ends with against what a terminal would hold. Each case plays its steps
 * in order on a fresh screen, so a later step meets the wrap, region and cursor state that the
 * earlier ones left. Expected rows carry no trailing blanks, and a blank row is an empty string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CellScreen.h"

namespace dg {
namespace {

// The screen the screen tests read: what a terminal in a tmux pane would show
// for the same bytes and size changes.
struct ScreenCase {
  const char* name;
  std::vector<std::string> steps;  // bytes, or "WxH" for a size change
  std::vector<std::string> rows;   // the screen at the end
  // Row, then column, both from 1. After abcd on four columns it is still at column 4, since the
  // wrap waits for the next character.
  CellScreen::Place cursor;
};

TEST(CellScreenTest, ShowsWhatATerminalShows) {
  const ScreenCase cases[] = {
      {"the last column waits to wrap", {"abcd"}, {"abcd", "", ""}, {1, 4}},
      {"and wraps at the next character", {"abcde"}, {"abcd", "e", ""}, {2, 2}},
      {"no wrap when it is off", {"\x1b[?7labcdef"}, {"abcf", "", ""}, {1, 4}},
      {"a region scrolls, the row below stays",
       {"\x1b[3;1Hz\x1b[1;2r\x1b[2;1Hx\x1b"
        "Dy\x1b"
        "D"},
       {" y", "", "z"},
       {2, 3}},
      {"the region homes the cursor", {"\x1b[2;3H\x1b[1;2r"}, {"", "", ""}, {1, 1}},
      {"erase in line and below",
       {"abcd\r\nefgh\x1b[1;3H\x1b[K\x1b[2;2H\x1b[J"},
       {"ab", "e", ""},
       {2, 2}},
      {"backspace from the wait to wrap: onto the last column",
       {"abcd\bx"},
       {"abcx", "", ""},
       {1, 4}},
      {"backspace from column 1 into the row that wraps into it",
       {"abcde\b\bx"},
       {"abcx", "e", ""},
       {1, 4}},
      {"but not into a row ended by a line end", {"ab\r\n\bx"}, {"ab", "x", ""}, {2, 2}},
      {"utf-8 in one cell", {"\xe2\x96\x88x"}, {"\xe2\x96\x88x", "", ""}, {1, 3}},
      {"narrowed: the row rewraps, the cursor on its cell",
       {"abcdef\x1b[1;3H", "3x3"},
       {"abc", "def", ""},
       {1, 3}},
      {"widened: a wrapped row joins again", {"abcdef", "8x3"}, {"abcdef", "", ""}, {1, 7}},
      {"a row ended by a line end is not joined", {"ab\r\ncd", "8x3"}, {"ab", "cd", ""}, {2, 3}},
      {"shorter: blank rows below go first", {"ab\r\ncd", "4x2"}, {"ab", "cd"}, {2, 3}},
      {"shorter still: the top row into the history",
       {"ab\r\ncd\r\nef", "4x2"},
       {"cd", "ef"},
       {2, 3}},
  };
  for (const ScreenCase& c : cases) {
    CellScreen screen(4, 3);
    for (const std::string& step : c.steps) {
      const std::size_t x = step.find('x');
      // Only a digit from 1 to 9, an x and one more character count as a size: 8x3 becomes
      // resize(8, 3), while abcdef is fed as bytes. Text of a case must not have that shape, and
      // sizes stay below 10.
      if (step.size() == 3 && x == 1 && step[0] >= '1' && step[0] <= '9') {
        screen.resize(step[0] - '0', step[2] - '0');
      } else {
        screen.feed(step);
      }
    }
    EXPECT_EQ(screen.screen(), c.rows) << c.name;
    EXPECT_EQ(screen.cursor(), c.cursor) << c.name;
  }
}

}  // namespace
}  // namespace dg
