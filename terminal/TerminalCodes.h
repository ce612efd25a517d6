#pragma once
// The ECMA-48 / VT100 sequences that drive a terminal, appended to a buffer.

#include <string>

namespace dg::codes {

void moveTo(std::string& out, int row, int column);
// To `column` of the cursor's row: a carriage return for the first.
void moveToColumn(std::string& out, int column);
void scrollRegion(std::string& out, int top, int bottom);
inline void fullScrollRegion(std::string& out) {
  out += "\x1b[r";
}
// Index (ESC D): at the bottom margin the region scrolls up. The escape and the
// letter go in one by one: "\x1bD" would read as the one hex escape \x1bD.
inline void scrollUp(std::string& out) {
  out += '\x1b';
  out += 'D';
}
// One row up, in the same column (CUU): a move that names no row.
inline void cursorUp(std::string& out) {
  out += "\x1b[A";
}
// `rows` rows up (CUU) or down (CUD) when negative, in the same column.
void cursorRows(std::string& out, int rows);
// Saves and restores the cursor position (ESC 7, ESC 8).
inline void saveCursor(std::string& out) {
  out += '\x1b';
  out += '7';
}
inline void restoreCursor(std::string& out) {
  out += '\x1b';
  out += '8';
}
inline void eraseLine(std::string& out) {
  out += "\x1b[2K";
}
// From the cursor to the end of its row.
inline void eraseRowEnd(std::string& out) {
  out += "\x1b[K";
}
inline void eraseBelow(std::string& out) {
  out += "\x1b[J";
}
inline void autowrap(std::string& out, bool on) {
  out += on ? "\x1b[?7h" : "\x1b[?7l";
}
inline void cursorVisible(std::string& out, bool on) {
  out += on ? "\x1b[?25h" : "\x1b[?25l";
}
inline void underlineCursor(std::string& out) {
  out += "\x1b[3 q";
}
inline void blockCursor(std::string& out) {
  out += "\x1b[1 q";
}
inline void defaultCursorShape(std::string& out) {
  out += "\x1b[0 q";
}
inline void resetAttributes(std::string& out) {
  out += "\x1b[0m";
}
inline void bell(std::string& out) {
  out += '\a';
}
inline void askCursorPosition(std::string& out) {
  out += "\x1b[6n";
}
// The colour pairs of the programs: foreground 15, 14 or 7 on background 0.
void colour(std::string& out, int foreground, int background);

}  // namespace dg::codes
