/*
 * Runs key sequences through LineEditor and checks the text, the cursor and the action returned
 * for the last key. The sequences are built by joining typed characters with special keys, and
 * each table row gets an editor of its own. In the table, redraw goes with a change of text,
 * cursor or mode, none with an editing key that had nothing to do, and beep with a key that is
 * refused or has no meaning. A separate test covers the insert mode flag and reset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "searcher/prompt/LineEditor.h"

namespace dg {
namespace {

using Action = LineEditor::Action;
using Keys = std::vector<Key>;

const Key left{KeyCode::left}, right{KeyCode::right}, home{KeyCode::home}, end{KeyCode::end};
const Key ctrlLeft{KeyCode::ctrlLeft}, ctrlRight{KeyCode::ctrlRight}, ctrlEnd{KeyCode::ctrlEnd};
const Key backspace{KeyCode::backspace}, del{KeyCode::del}, escape{KeyCode::escape};
const Key insert{KeyCode::insert}, tab{KeyCode::tab};

// The cast to unsigned char keeps bytes above 127 from turning into negative values.
Keys typed(std::string_view text) {
  Keys keys;
  for (const char ch : text) keys.push_back({KeyCode::character, static_cast<unsigned char>(ch)});
  return keys;
}

// Takes the left side by value and appends to that copy, so rows can chain several parts without
// changing their operands.
Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct EditCase {
  const char* name;
  Keys keys;
  std::string text;
  std::size_t cursor;
  // Result of the last key alone; the actions of earlier keys are not compared.
  Action lastAction;
};

// Must stand before the table, as must the key constants above: objects in one source file are
// initialized in order, and the rows copy these values.
const std::string full(LineEditor::maxLength, 'a');

// Word moves, traced on "ab  cd ef" from the end at 9: Ctrl+Left goes to 7, then to 4, Left steps
// onto the blank at 3, and Ctrl+Left reaches 0. Tab in overwrite mode at column 1 of "abcdefghij"
// puts blanks over columns 1 to 7 and leaves "ij" from column 8. At column 250 the next stop would
// be 256, so only five blanks fit below the limit of 255.
const std::vector<EditCase> editCases = {
    {"typing appends", typed("123"), "123", 3, Action::redraw},
    {"overwrite is the start mode", typed("abc") + Keys{home} + typed("x"), "xbc", 1,
     Action::redraw},
    {"insert mode inserts", typed("abc") + Keys{home, insert} + typed("x"), "xabc", 1,
     Action::redraw},
    {"insert toggles back", typed("abc") + Keys{home, insert, insert} + typed("x"), "xbc", 1,
     Action::redraw},
    {"backspace deletes left", typed("abc") + Keys{left, backspace}, "ac", 1, Action::redraw},
    {"backspace at start", typed("abc") + Keys{home, backspace}, "abc", 0, Action::none},
    {"escape erases the line", typed("abc") + Keys{left, escape}, "", 0, Action::redraw},
    {"escape on an empty line", Keys{escape}, "", 0, Action::none},
    {"delete at cursor", typed("abc") + Keys{home, del}, "bc", 0, Action::redraw},
    {"delete at end", typed("abc") + Keys{del}, "abc", 3, Action::none},
    {"ctrl end erases to the end", typed("abcd") + Keys{home, right, ctrlEnd}, "a", 1,
     Action::redraw},
    {"ctrl end at end", typed("ab") + Keys{ctrlEnd}, "ab", 2, Action::none},
    {"left at start", typed("ab") + Keys{home, left}, "ab", 0, Action::none},
    {"right at end", typed("ab") + Keys{right}, "ab", 2, Action::none},
    {"end after home", typed("ab") + Keys{home, end}, "ab", 2, Action::redraw},

    // Word moves over "ab  cd ef": words start at 0, 4 and 7.
    {"ctrl right to next word", typed("ab  cd ef") + Keys{home, ctrlRight}, "ab  cd ef", 4,
     Action::redraw},
    {"ctrl right from inside a word", typed("ab  cd ef") + Keys{home, right, ctrlRight, ctrlRight},
     "ab  cd ef", 7, Action::redraw},
    {"ctrl right past the last word",
     typed("ab  cd ef") + Keys{home, ctrlRight, ctrlRight, ctrlRight}, "ab  cd ef", 9,
     Action::redraw},
    {"ctrl left from end", typed("ab  cd ef") + Keys{ctrlLeft}, "ab  cd ef", 7, Action::redraw},
    {"ctrl left over blanks", typed("ab  cd ef") + Keys{ctrlLeft, ctrlLeft, left, ctrlLeft},
     "ab  cd ef", 0, Action::redraw},
    {"ctrl left at start", typed("ab") + Keys{home, ctrlLeft}, "ab", 0, Action::none},

    // Tab: blanks up to the next multiple of 8.
    {"tab at end", typed("ab") + Keys{tab}, "ab      ", 8, Action::redraw},
    {"tab at a tab stop", typed("12345678") + Keys{tab}, std::string("12345678") + "        ", 16,
     Action::redraw},
    {"tab overwrites", typed("abcdefghij") + Keys{home, right, tab}, "a       ij", 8,
     Action::redraw},
    {"tab inserts", typed("abc") + Keys{home, insert, tab}, "        abc", 8, Action::redraw},

    // The 255-character limit.
    {"256th character refused", typed(full) + typed("x"), full, 255, Action::beep},
    {"overwrite at the limit", typed(full) + Keys{home} + typed("x"), "x" + full.substr(1), 1,
     Action::redraw},
    {"insert at the limit refused", typed(full) + Keys{home, insert} + typed("x"), full, 0,
     Action::beep},
    {"tab stops at the limit", typed(std::string(250, 'a')) + Keys{tab},
     std::string(250, 'a') + "     ", 255, Action::redraw},
    {"tab refused at the limit", typed(full) + Keys{tab}, full, 255, Action::beep},

    // Keys without a meaning here.
    {"up", typed("ab") + Keys{{KeyCode::up}}, "ab", 2, Action::beep},
    {"down", typed("ab") + Keys{{KeyCode::down}}, "ab", 2, Action::beep},
    {"other", typed("ab") + Keys{{KeyCode::other}}, "ab", 2, Action::beep},
    {"control character", typed("ab") + Keys{{KeyCode::character, 7}}, "ab", 2, Action::beep},

    {"enter ends the line anywhere", typed("ab") + Keys{home, {KeyCode::enter}}, "ab", 0,
     Action::done},
    {"break", typed("12") + Keys{{KeyCode::breakKey}}, "12", 2, Action::breakRequested},
};

TEST(LineEditor, Edits) {
  for (const EditCase& tc : editCases) {
    SCOPED_TRACE(tc.name);
    // A new editor for each row, so insert mode or text from one case can't leak into the next.
    LineEditor editor;
    Action last = Action::none;
    for (const Key& key : tc.keys) last = editor.apply(key);
    EXPECT_EQ(editor.text(), tc.text);
    EXPECT_EQ(editor.cursor(), tc.cursor);
    EXPECT_EQ(last, tc.lastAction);
  }
}

TEST(LineEditor, InsertModeAndReset) {
  LineEditor editor;
  EXPECT_FALSE(editor.insertMode());
  // Switching the mode asks for a redraw although the text stays empty.
  EXPECT_EQ(editor.apply(insert), Action::redraw);
  EXPECT_TRUE(editor.insertMode());
  // Gives reset a character and a moved cursor to clear, as well as the insert mode; on an
  // untouched editor the checks below would prove little.
  editor.apply({KeyCode::character, '5'});

  editor.reset();
  EXPECT_EQ(editor.text(), "");
  EXPECT_EQ(editor.cursor(), 0u);
  EXPECT_FALSE(editor.insertMode());
}

}  // namespace
}  // namespace dg
