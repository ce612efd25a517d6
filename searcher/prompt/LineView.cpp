#include "searcher/prompt/LineView.h"

namespace dg {

LineView::~LineView() {
  console_.holdRow(nullptr);
}

LineView::Cell LineView::at(std::size_t offset) const {
  const auto width = static_cast<std::size_t>(writer_.width());
  const std::size_t place = static_cast<std::size_t>(column_ - 1) + offset;
  return {row_ + static_cast<int>(place / width), static_cast<int>(place % width) + 1};
}

// The window scrolled since the last look: the line and the typing cursor
// moved with it (the set-up after a size change may scroll it too).
void LineView::follow() {
  const int moved = static_cast<int>(writer_.scrolls() - scrolls_);
  row_ -= moved;
  cursorRow_ -= moved;
  scrolls_ = writer_.scrolls();
}

void LineView::begin(std::string_view lead) {
  lead_ = lead;
  text_.clear();
  cursor_ = 0;
  insertMode_ = false;
  drawn_ = 0;
  partlyAbove_ = startMoved_ = viewed_ = false;
  shown_ = lead_;
  kept_.clear();
  cursorOffset_ = static_cast<long>(lead_.size());
  scrolls_ = writer_.scrolls();
  // The prompt ends at the cursor: it starts lead.size() places before it.
  const long width = writer_.width();
  long place =
      (writer_.row() - 1L) * width + (writer_.column() - 1L) - static_cast<long>(lead_.size());
  if (place < 0) place = 0;
  row_ = static_cast<int>(place / width) + 1;
  column_ = static_cast<int>(place % width) + 1;
  if (writer_.column() > writer_.width()) {
    // The prompt filled its last row: the line begins on the next one.
    writer_.lineEnd();
    follow();
  }
  console_.holdRow(this);
}

void LineView::show(std::string_view text, std::size_t cursor, bool insertMode) {
  console_.settle();
  text_ = text;
  cursor_ = cursor;
  insertMode_ = insertMode;
  draw();
}

// Rows of the line that leave the window's top by scrolling stay in the
// scrollback for good, and showing them again would leave a copy there that
// the edits make wrong: the window is a view onto the line instead, its rows
// drawn again in place, and the line reaches the scrollback once, at its end.
void LineView::bringCursorIntoView() {
  while (at(lead_.size() + cursor_).row > writer_.windowBottom()) {
    if (row_ > 1) {
      writer_.scrollWindowUp();
      follow();
    } else {
      --row_;
    }
  }
}

void LineView::draw() {
  const std::string_view text = text_;
  follow();
  const int bottom = writer_.windowBottom();
  const std::size_t start = lead_.size();
  const std::size_t last = start + std::max(text.size(), cursor_);
  const bool tall = at(last).row - at(0).row >= bottom;
  bringCursorIntoView();
  // The view goes back up for the cursor, unless the terminal moved the start
  // of a line that fits the window into the scrollback: it brings those rows
  // back when the window grows again.
  const bool waits = startMoved_ && !tall;
  while (!waits && at(start + cursor_).row < 1) ++row_;
  drawCells(tall);
  partlyAbove_ = at(0).row < 1;
  startMoved_ = startMoved_ && partlyAbove_;
  viewed_ = hidesRows();
  showTypingCursor();
}

bool LineView::hidesRows() const {
  const int keptRows = static_cast<int>(kept_.size()) / writer_.width();
  const std::size_t last = lead_.size() + std::max(text_.size(), cursor_);
  return at(0).row < 1 - keptRows || at(last).row > writer_.windowBottom();
}

void LineView::drawCells(bool fill) {
  const std::string_view text = text_;
  const int bottom = writer_.windowBottom();
  const std::size_t start = lead_.size();
  std::size_t cells = start + std::max(text.size(), drawn_);
  if (fill) {
    // The rows in view held other rows of the line before.
    const long end = (bottom - row_ + 1L) * writer_.width() - (column_ - 1L);
    cells = std::max(cells, static_cast<std::size_t>(std::max(0L, end)));
  }
  if (shown_.size() < cells) shown_.resize(cells, ' ');
  for (std::size_t i = 0; i < cells; ++i) {
    const Cell cell = at(i);
    if (cell.row < 1 || cell.row > bottom) continue;
    char c = i < start ? lead_[i] : (i - start < text.size() ? text[i - start] : ' ');
    writer_.moveCursor(cell.row, cell.column);
    writer_.put(static_cast<unsigned char>(c));
    shown_[i] = c;
  }
  drawn_ = text.size();
  drawnWidth_ = writer_.width();
}

// While the line's start waits in the scrollback (see draw), the typing
// cursor waits on the window's first row, the edits kept for when the line is
// in view again: scrolling the window down would leave those rows there, a
// copy of the line's start.
void LineView::showTypingCursor() {
  Cell place = at(lead_.size() + cursor_);
  if (place.row < 1) place.row = 1;
  const long width = writer_.width();
  cursorOffset_ = (place.row - row_) * width + (place.column - column_);
  cursorRow_ = place.row;
  cursorColumn_ = place.column;
  cursorOwnRow_ = cursorOffset_ > 0 && place.column == 1;
  writer_.moveCursor(place.row, place.column);
  writer_.showTypingCursor(insertMode_);
}

void LineView::end(std::string_view text) {
  console_.settle();
  follow();
  const std::size_t length = lead_.size() + text.size();
  const int bottom = writer_.windowBottom();
  const std::string whole = lead_ + std::string(text);
  const bool keptHolds = whole.compare(0, kept_.size(), kept_) == 0;
  if (!text.empty() && (viewed_ || !keptHolds || at(length - 1).row > bottom)) {
    // The line goes into the scrollback whole, once, from its start or after
    // the rows the scrollback holds as they still are; its end stays in view
    // and the output goes on below it. Rows the scrollback holds that the
    // edits made wrong stay there, the line drawn whole below them.
    text_ = text;
    cursor_ = text.size();
    if (!kept_.empty() && keptHolds)
      row_ = 1 - static_cast<int>(kept_.size()) / writer_.width();
    else
      row_ = std::max(row_, 1);
    drawCells(true);
    while (at(length - 1).row > bottom) {
      writer_.scrollWindowUp();
      follow();
      drawCells(true);
    }
  }
  if (text.empty()) {
    const Cell cell = at(length);
    writer_.moveCursor(cell.row, cell.column);
  } else {
    // Right after the last character, beyond the last column when it filled a row.
    const Cell last = at(length - 1);
    writer_.moveCursor(std::min(last.row, writer_.windowBottom()), last.column + 1);
  }
  writer_.endTyping();
  console_.holdRow(nullptr);
}

// After a stop the prompt and the line go where the terminal's cursor stands
// now; after a size change they are drawn again from the row where the prompt
// stands, in the new width.
void LineView::drawAgain(const Recovery& recovery) {
  // The rows of the line in the window above the typing cursor, as drawn.
  const int shownAbove = cursorRow_ - std::max(row_, 1);
  follow();
  int row = recovery.answerRow;
  if (recovery.kind == Recovery::Kind::resized && viewed_) {
    // A view onto a taller line: the terminal holds no more of it than the
    // window showed, and it is drawn again as a view in the new size from
    // where the window's rows of it stand now, nothing kept.
    // A terminal that wraps its rows again puts the cursor in the column the
    // new width gives its cell, one that cuts them leaves it in its own; where
    // the two agree, the fewer rows are erased, so that no row above the line
    // is lost.
    const long width = writer_.width();
    const long before = static_cast<long>(shownAbove) * drawnWidth_ + (cursorColumn_ - 1);
    const bool rewrapColumn = recovery.answerColumn == before % width + 1;
    const bool ownColumn = recovery.answerColumn == cursorColumn_;
    long rows = std::min<long>(before / width, shownAbove);
    if (rewraps_ || (rewrapColumn && !ownColumn))
      rows = before / width;
    else if (ownColumn && !rewrapColumn)
      rows = shownAbove;
    row = static_cast<int>(std::max(1L, row - rows));
    writer_.moveCursor(row, 1);
    writer_.eraseBelow();
    kept_.clear();
    startMoved_ = false;
  } else if (recovery.kind == Recovery::Kind::resized) {
    // A terminal that wraps its rows again for the new width (tmux does)
    // keeps the cursor at its place in the line: the prompt then starts the
    // rows the new width takes above it, perhaps in the scrollback, and is
    // drawn again in place, nothing erased and no copy left above.
    const long width = writer_.width();
    const long offset = cursorOffset_;
    // The cursor answered on the cell before its place: after a full row it
    // waits in the row's last column, and a terminal that wraps rows again
    // puts a cursor after the line's last character on that character when a
    // width on the way left it beyond a row's last column. A typing cursor put
    // on a row of its own after a full row stays on that row, the line ending
    // on the row above; so does a cursor after the line's last character that
    // such a terminal put on a row of its own when a width on the way had no
    // room for it.
    const bool atEnd =
        cursor_ == text_.size() && offset == static_cast<long>(lead_.size() + cursor_);
    ScreenModel::RewrapCursor typing;
    typing.mayStandOnLastCell = atEnd;
    typing.mayStandOnOwnRow = cursorOwnRow_ || atEnd;
    const ScreenModel::Rewrap rewrap =
        ScreenModel::rewrapped(offset, recovery.answerColumn, static_cast<int>(width), typing);
    const bool waits = rewrap.waits;
    const bool ownRow = rewrap.ownRow;
    // A cursor on the line's first row in both widths stands where it stood on
    // any terminal: until the terminal was seen to wrap the line again, it
    // tells nothing of one that cuts its rows (xterm), whose rows below keep
    // the old width. The line is drawn again from that row.
    const bool firstRowBoth =
        !rewraps_ && rewrap.kept && !waits && !ownRow && offset < width && cursorRow_ == row_;
    bool rewrapped = column_ == 1 && rewrap.kept && !firstRowBoth;
    // A terminal that cuts its rows answers the same where the cursor's
    // column is the same in both widths (172 cells at 40 and at 80 columns,
    // or column 1 on a row of its own). A backspace from column 1 of a row
    // of the line below its first tells them apart: it goes into the row
    // above only where the terminal joined the two. From a row of its own
    // that is the line's last row. Without an answer the guess stands.
    const int up = ownRow ? 1 : 0;
    const long lineRow = (ownRow || waits ? offset - 1 : offset) / width;
    if (rewrapped && !rewraps_ && lineRow >= 1 && row - up > 1) {
      const auto answers = writer_.askAfterBackspaces(1, recovery.typedAhead, up);
      rewrapped = answers.size() != 1 || answers[0].row < row - up;
    }
    if (rewrapped) {
      rewraps_ = true;
      if (ownRow)
        row_ = row - 1 - static_cast<int>((offset - 1) / width);
      else
        row_ = row - static_cast<int>((waits ? offset - 1 : offset) / width);
      scrolls_ = writer_.scrolls();
      // A terminal that wraps rows again for a narrower window may move the
      // start of the line into its scrollback, blank rows kept below it (tmux
      // does); a taller window brings those rows back.
      kept_.clear();
      if (at(0).row < 1) {
        startMoved_ = true;
        const std::size_t cells =
            static_cast<std::size_t>(1 - row_) * static_cast<std::size_t>(width);
        kept_ = shown_.substr(0, cells);
        kept_.resize(cells, ' ');
      }
      // After a full row the typing cursor goes to the next one.
      bringCursorIntoView();
      viewed_ = hidesRows();
      if (partlyAbove_ && at(0).row >= 1) {
        // The line's start is in view again (a taller window brings rows of
        // the scrollback back): drawn in place with the edits made meanwhile.
        draw();
      } else if (ownRow && offset % width != 0) {
        // The terminal put the cursor on a row of its own below the line's
        // end: the typing cursor stays there, as a move up on its way when the
        // next change comes would take it to a place the line cannot tell.
        cursorRow_ = row;
        cursorOffset_ = offset;
        cursorOwnRow_ = true;
        writer_.showTypingCursor(insertMode_);
      } else {
        showTypingCursor();
      }
      return;
    }
    kept_.clear();
    row = std::max(1, row - (cursorRow_ - row_));
    if (!rewraps_) {
      // A terminal that cuts its rows, or one the cursor cannot tell: the
      // line is drawn again from where the prompt started, over what is left
      // of it.
      writer_.moveCursor(row, 1);
      writer_.eraseBelow();
    } else if (writer_.column() > 1) {
      // A rewrapping terminal where the line is not where it should be (a
      // change came while it was drawn): the rows above may not be the
      // line's, and the line goes on a fresh row rather than over them.
      writer_.lineEnd();
      row = writer_.row();
    } else {
      row = writer_.row();
    }
  } else {
    kept_.clear();
    if (writer_.column() > 1) {
      writer_.lineEnd();
      row = writer_.row();
    }
  }
  scrolls_ = writer_.scrolls();
  row_ = row;
  column_ = 1;
  drawn_ = 0;
  draw();
}

}  // namespace dg
