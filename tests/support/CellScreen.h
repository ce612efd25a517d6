#pragma once
// What a terminal shows, from the bytes it is sent: a grid of cells with a
// cursor, kept as a VT100-like terminal in a tmux pane keeps it. Interprets
// printing (UTF-8, one cell a character), CR, LF, BS, ESC D / ESC M, ESC 7 /
// ESC 8, the cursor moves (CUP, CHA, CUU, CUD, CUF, CUB), erase in line and
// below, the scroll region (which homes the cursor), autowrap with the wait
// after the last column, and the cursor's visibility; colours and the cursor's
// shape are taken and dropped. A size change rewraps the rows that wrapped,
// as tmux does: the text of a wrapped line flows to the new width, the cursor
// stays on its cell, rows leave at the top into the history when the window
// gets shorter and come back from it when it grows; the region is reset. With
// `cutsRows` a size change cuts every row or fills it out instead, the cursor
// staying where it stands.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dg {

class CellScreen {
 public:
  // 1-based, as the terminal answers.
  struct Place {
    int row;
    int column;
    friend bool operator==(const Place&, const Place&) = default;
  };

  // A size change cuts the rows or fills them out instead of rewrapping them.
  bool cutsRows = false;

  CellScreen(int columns, int rows) : columns_(columns), rows_(rows) {
    lines_.assign(static_cast<std::size_t>(rows), Line(columns));
    bottom_ = rows - 1;
  }

  int columns() const { return columns_; }
  int rows() const { return rows_; }

  // Row `row` (1-based) as it reads, its blanks at the end left off.
  std::string row(int row) const {
    const Line& line = visible(row - 1);
    std::string text;
    std::size_t used = line.cells.size();
    while (used > 0 && line.cells[used - 1] == " ") --used;
    for (std::size_t i = 0; i < used; ++i) text += line.cells[i];
    return text;
  }
  // Every row, as row() reads them.
  std::vector<std::string> screen() const {
    std::vector<std::string> all;
    for (int r = 1; r <= rows_; ++r) all.push_back(row(r));
    return all;
  }
  // Where the cursor stands, as the terminal would answer: the last column
  // while it waits to wrap.
  Place cursor() const { return {cursorRow_ + 1, cursorColumn_ + 1}; }
  // True while a character written in the last column waits to wrap.
  bool waitsToWrap() const { return pendingWrap_; }
  bool cursorShown() const { return cursorShown_; }
  bool autowraps() const { return autowrap_; }
  // The scroll region's rows, 1-based.
  Place region() const { return {top_ + 1, bottom_ + 1}; }
  // The rows that scrolled off the top, oldest first.
  std::vector<std::string> history() const {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < historyRows(); ++i) {
      std::string text;
      for (const std::string& cell : lines_[i].cells) text += cell;
      while (!text.empty() && text.back() == ' ') text.pop_back();
      all.push_back(text);
    }
    return all;
  }

  // The cursor put where a terminal's own answer says it is (clamped to the
  // screen): the way a test tells where the shell left it.
  void place(int row, int column) {
    cursorRow_ = std::clamp(row, 1, rows_) - 1;
    cursorColumn_ = std::clamp(column, 1, columns_) - 1;
    pendingWrap_ = false;
  }

  // Interprets `bytes`; a cursor question (CSI 6 n) calls `asked` with the
  // index in `bytes` of its last byte, the bytes before it taken.
  template <typename Asked>
  void feed(std::string_view bytes, Asked&& asked) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      take(static_cast<unsigned char>(bytes[i]), [&asked, i] { asked(i); });
  }
  void feed(std::string_view bytes) {
    feed(bytes, [](std::size_t) {});
  }

  // A new size: the wrapped lines flow to the new width, as tmux rewraps them,
  // or with `cutsRows` every row is cut or filled out to it, as xterm does.
  void resize(int columns, int rows) {
    if (columns == columns_ && rows == rows_) return;
    lastCell_ = nullptr;
    if (columns != columns_) cutsRows ? cut(columns) : reflow(columns);
    setHeight(rows);
    top_ = 0;
    bottom_ = rows_ - 1;
    saved_.row = std::min(saved_.row, rows_ - 1);
    saved_.column = std::min(saved_.column, columns_ - 1);
  }

 private:
  struct Line {
    explicit Line(int columns) : cells(static_cast<std::size_t>(columns), " ") {}
    std::vector<std::string> cells;
    bool wrapped = false;  // goes on in the next row, by autowrap
  };
  struct Saved {
    int row = 0;
    int column = 0;
  };
  enum class State { text, escape, csi };

  std::size_t historyRows() const { return lines_.size() - static_cast<std::size_t>(rows_); }
  Line& visible(int row) { return lines_[historyRows() + static_cast<std::size_t>(row)]; }
  const Line& visible(int row) const {
    return lines_[historyRows() + static_cast<std::size_t>(row)];
  }

  template <typename Asked>
  void take(unsigned char byte, Asked&& asked) {
    switch (state_) {
      case State::escape:
        escape(byte);
        return;
      case State::csi:
        if (byte >= 0x40 && byte <= 0x7e) {
          state_ = State::text;
          if (byte == 'n' && params_ == "6") {
            asked();
          } else {
            csi(static_cast<char>(byte));
          }
        } else {
          params_ += static_cast<char>(byte);
        }
        return;
      case State::text:
        break;
    }
    if (byte == 0x1b) {
      state_ = State::escape;
      return;
    }
    if (byte >= 0x80 && byte < 0xc0 && lastCell_ != nullptr) {
      *lastCell_ += static_cast<char>(byte);  // the rest of a UTF-8 character
      return;
    }
    lastCell_ = nullptr;
    switch (byte) {
      case '\r':
        cursorColumn_ = 0;
        pendingWrap_ = false;
        return;
      case '\n':
        index();
        return;
      case '\b':
        // As tmux does: from a cursor waiting to wrap onto the last column's
        // cell, and from column 1 into the row above where that row wraps.
        if (pendingWrap_) {
          pendingWrap_ = false;
        } else if (cursorColumn_ > 0) {
          --cursorColumn_;
        } else if (cursorRow_ > 0 && visible(cursorRow_ - 1).wrapped) {
          --cursorRow_;
          cursorColumn_ = columns_ - 1;
        }
        return;
      case '\a':
        return;
      default:
        if (byte < 0x20) return;
        print(static_cast<char>(byte));
    }
  }

  void escape(unsigned char byte) {
    state_ = State::text;
    switch (byte) {
      case '[':
        state_ = State::csi;
        params_.clear();
        break;
      case 'D':
        index();
        break;
      case 'M':
        reverseIndex();
        break;
      case 'E':
        cursorColumn_ = 0;
        index();
        break;
      case '7':
        saved_ = {cursorRow_, cursorColumn_};
        break;
      case '8':
        cursorRow_ = saved_.row;
        cursorColumn_ = saved_.column;
        pendingWrap_ = false;
        break;
      default:
        break;
    }
  }

  // The numbers of a CSI's parameters, missing ones as 0.
  std::vector<int> numbers() const {
    std::vector<int> all(1, 0);
    for (char c : params_) {
      if (c == ';') {
        all.push_back(0);
      } else if (c >= '0' && c <= '9') {
        all.back() = std::min(all.back() * 10 + (c - '0'), 100000);
      }
    }
    return all;
  }

  void csi(char final) {
    const bool privateMode = !params_.empty() && params_[0] == '?';
    const bool intermediate = params_.find(' ') != std::string::npos;
    const std::vector<int> n = numbers();
    const int first = n[0];
    const int count = std::max(first, 1);
    if (intermediate) return;  // the cursor's shape
    if (privateMode) {
      if (final != 'h' && final != 'l') return;
      const bool on = final == 'h';
      if (first == 7) autowrap_ = on;
      if (first == 25) cursorShown_ = on;
      return;
    }
    pendingWrap_ = pendingWrap_ && (final == 'm' || final == 'K' || final == 'J');
    switch (final) {
      case 'H':
      case 'f':
        cursorRow_ = std::clamp(count, 1, rows_) - 1;
        cursorColumn_ = std::clamp(n.size() > 1 ? std::max(n[1], 1) : 1, 1, columns_) - 1;
        break;
      case 'G':
        cursorColumn_ = std::clamp(count, 1, columns_) - 1;
        break;
      case 'A':
        cursorRow_ = std::max(cursorRow_ - count, cursorRow_ >= top_ ? top_ : 0);
        break;
      case 'B':
        cursorRow_ = std::min(cursorRow_ + count, cursorRow_ <= bottom_ ? bottom_ : rows_ - 1);
        break;
      case 'C':
        cursorColumn_ = std::min(cursorColumn_ + count, columns_ - 1);
        break;
      case 'D':
        cursorColumn_ = std::max(cursorColumn_ - count, 0);
        break;
      case 'K':
        eraseInLine(first);
        break;
      case 'J':
        eraseInDisplay(first);
        break;
      case 'r': {
        const int top = std::max(first, 1);
        const int bottom = n.size() > 1 && n[1] > 0 ? n[1] : rows_;
        if (top < bottom && bottom <= rows_) {
          top_ = top - 1;
          bottom_ = bottom - 1;
        } else if (params_.empty()) {
          top_ = 0;
          bottom_ = rows_ - 1;
        }
        cursorRow_ = 0;  // the region homes the cursor
        cursorColumn_ = 0;
        pendingWrap_ = false;
        break;
      }
      default:
        break;  // colours and what else this screen does not keep
    }
  }

  void print(char byte) {
    if (pendingWrap_ && autowrap_) {
      visible(cursorRow_).wrapped = true;
      cursorColumn_ = 0;
      index();
    }
    pendingWrap_ = false;
    std::string& cell = visible(cursorRow_).cells[static_cast<std::size_t>(cursorColumn_)];
    cell.assign(1, byte);
    lastCell_ = &cell;
    if (cursorColumn_ == columns_ - 1) {
      pendingWrap_ = true;
    } else {
      ++cursorColumn_;
    }
  }

  // A line down; at the region's bottom the region scrolls up, its top row
  // into the history when the region starts at the screen's top.
  void index() {
    pendingWrap_ = false;
    lastCell_ = nullptr;
    if (cursorRow_ == bottom_) {
      const auto first = static_cast<std::ptrdiff_t>(historyRows()) + top_;
      const auto last = static_cast<std::ptrdiff_t>(historyRows()) + bottom_;
      if (top_ == 0) {
        lines_.insert(lines_.begin() + last + 1, Line(columns_));
      } else {
        lines_.erase(lines_.begin() + first);
        lines_.insert(lines_.begin() + last, Line(columns_));
      }
    } else if (cursorRow_ < rows_ - 1) {
      ++cursorRow_;
    }
  }
  void reverseIndex() {
    pendingWrap_ = false;
    if (cursorRow_ == top_) {
      const auto first = static_cast<std::ptrdiff_t>(historyRows()) + top_;
      const auto last = static_cast<std::ptrdiff_t>(historyRows()) + bottom_;
      lines_.erase(lines_.begin() + last);
      lines_.insert(lines_.begin() + first, Line(columns_));
    } else if (cursorRow_ > 0) {
      --cursorRow_;
    }
  }

  void blank(Line& line, int from, int to) {
    for (int c = from; c < to; ++c) line.cells[static_cast<std::size_t>(c)] = " ";
  }
  void eraseInLine(int mode) {
    Line& line = visible(cursorRow_);
    if (mode == 0) blank(line, cursorColumn_, columns_);
    if (mode == 1) blank(line, 0, cursorColumn_ + 1);
    if (mode == 2) blank(line, 0, columns_);
    line.wrapped = false;
  }
  void eraseInDisplay(int mode) {
    if (mode == 0) {
      eraseInLine(0);
      for (int r = cursorRow_ + 1; r < rows_; ++r) {
        blank(visible(r), 0, columns_);
        visible(r).wrapped = false;
      }
    } else if (mode == 2) {
      for (int r = 0; r < rows_; ++r) {
        blank(visible(r), 0, columns_);
        visible(r).wrapped = false;
      }
    }
  }

  // Every line cut or filled out to `columns`, none wrapping into the next;
  // the cursor stays, in the last column at most.
  void cut(int columns) {
    for (Line& line : lines_) {
      line.cells.resize(static_cast<std::size_t>(columns), " ");
      line.wrapped = false;
    }
    columns_ = columns;
    cursorColumn_ = std::min(cursorColumn_, columns - 1);
    pendingWrap_ = false;
  }

  // The lines joined where they wrapped and cut again at `columns`; the
  // cursor keeps its place in its line's text, the screen's top row its line.
  void reflow(int columns) {
    const std::size_t cursorLine = historyRows() + static_cast<std::size_t>(cursorRow_);
    const std::size_t topLine = historyRows();
    const auto width = static_cast<std::size_t>(columns);
    std::vector<Line> flowed;
    std::size_t newCursorLine = 0;
    std::size_t newTop = 0;
    int newCursorColumn = 0;
    bool newWait = false;
    for (std::size_t at = 0; at < lines_.size();) {
      // One line of text: the rows up to the first that does not wrap.
      std::vector<std::string> text;
      std::size_t offset = 0;
      bool hasCursor = false;
      std::size_t end = at;
      for (;; ++end) {
        if (end == topLine) newTop = flowed.size() + text.size() / width;
        if (end == cursorLine) {
          hasCursor = true;
          offset = text.size() + static_cast<std::size_t>(cursorColumn_) + (pendingWrap_ ? 1 : 0);
        }
        const Line& line = lines_[end];
        text.insert(text.end(), line.cells.begin(), line.cells.end());
        if (!line.wrapped || end + 1 == lines_.size()) break;
      }
      while (!text.empty() && text.back() == " ") text.pop_back();
      const std::size_t needed = std::max(text.size(), hasCursor ? offset : std::size_t{0});
      const std::size_t count = std::max<std::size_t>(1, (needed + width - 1) / width);
      if (hasCursor) {
        // A cursor just after a full last row waits to wrap on it.
        const std::size_t row = std::min(offset / width, count - 1);
        newCursorLine = flowed.size() + row;
        newCursorColumn = static_cast<int>(std::min(offset - row * width, width - 1));
        newWait = offset - row * width == width;
      }
      for (std::size_t r = 0; r < count; ++r) {
        Line line(columns);
        for (std::size_t c = 0; c < width && r * width + c < text.size(); ++c)
          line.cells[c] = text[r * width + c];
        line.wrapped = r + 1 < count;
        flowed.push_back(std::move(line));
      }
      at = end + 1;
    }
    columns_ = columns;
    lines_ = std::move(flowed);
    pendingWrap_ = newWait;
    cursorColumn_ = newCursorColumn;
    fit(newCursorLine, std::min(newTop, newCursorLine));
  }

  // Fewer rows: blank rows below the cursor go first, then the top rows into
  // the history. More rows: the history comes back, then blank rows below.
  void setHeight(int rows) {
    const std::size_t cursorLine = historyRows() + static_cast<std::size_t>(cursorRow_);
    const std::size_t top = rows < rows_ ? historyRows()
                            : lines_.size() > static_cast<std::size_t>(rows)
                                ? lines_.size() - static_cast<std::size_t>(rows)
                                : 0;
    rows_ = rows;
    fit(cursorLine, std::min(top, cursorLine));
  }

  // The screen from line `top` on where it can be: blank lines below the
  // cursor's make way, and when that is not enough the screen ends lower.
  void fit(std::size_t cursorLine, std::size_t top) {
    const auto height = static_cast<std::size_t>(rows_);
    while (lines_.size() > top + height && lines_.size() - 1 > cursorLine && isBlank(lines_.back()))
      lines_.pop_back();
    while (lines_.size() < top + height || lines_.size() < height) lines_.emplace_back(columns_);
    const std::size_t first = lines_.size() - height;
    cursorRow_ = cursorLine >= first ? static_cast<int>(cursorLine - first) : 0;
  }
  static bool isBlank(const Line& line) {
    return !line.wrapped && std::all_of(line.cells.begin(), line.cells.end(),
                                        [](const std::string& c) { return c == " "; });
  }

  int columns_;
  int rows_;
  std::vector<Line> lines_;  // the history, then the screen's rows
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  bool pendingWrap_ = false;
  bool autowrap_ = true;
  bool cursorShown_ = true;
  int top_ = 0;
  int bottom_;
  Saved saved_;
  State state_ = State::text;
  std::string params_;
  std::string* lastCell_ = nullptr;
};

}  // namespace dg
