/*
 * Appends escape sequences to the end of the caller's buffer and sends nothing itself. Rows and
 * columns go in as given, counted from 1 as the terminal counts them.
 */
#include "terminal/TerminalCodes.h"

namespace dg::codes {

void moveTo(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

void moveToColumn(std::string& out, int column) {
  if (column == 1) {
    out += '\r';
    return;
  }
  out += "\x1b[";
  out += std::to_string(column);
  out += 'G';
}

void cursorRows(std::string& out, int rows) {
  // A count of 0 must send nothing, as terminals take it for 1; -3 gives ESC[3B.
  if (rows == 0) return;
  out += "\x1b[";
  if (rows != 1 && rows != -1) out += std::to_string(rows > 0 ? rows : -rows);
  out += rows > 0 ? 'A' : 'B';
}

void scrollRegion(std::string& out, int top, int bottom) {
  out += "\x1b[";
  out += std::to_string(top);
  out += ';';
  out += std::to_string(bottom);
  out += 'r';
}

void colour(std::string& out, int foreground, int background) {
  // The 16-colour text palette: 0-7 normal, 8-15 bright.
  static constexpr int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int fg = foreground & 15;
  out += "\x1b[0;";
  // The table swaps the red and blue bits: foreground 14 gives 90 + ansi[6] = 93.
  out += std::to_string((fg >= 8 ? 90 : 30) + ansi[fg & 7]);
  out += ';';
  out += std::to_string(40 + ansi[background & 7]);
  out += 'm';
}

}  // namespace dg::codes
