#include "console/ScreenRoute.h"

#include <utility>

namespace dg {

namespace {
constexpr std::size_t flushThreshold = 1 << 16;
}  // namespace

ScreenRoute::ScreenRoute(Terminal& terminal, ScreenModel& model, bool colours,
                         std::function<void()> safePoint)
    : terminal_(terminal), writer_(terminal, model, colours), safePoint_(std::move(safePoint)) {}

bool ScreenRoute::setUp(std::string& typedAhead) {
  writer_.setUp(false, typedAhead);
  return true;
}

void ScreenRoute::put(std::string_view item) {
  for (char c : item) writer_.put(static_cast<unsigned char>(c));
}

void ScreenRoute::maybeWriteOut() {
  if (writer_.buffered() < flushThreshold) return;
  // The rows ended so far; the row being written waits for its end, so that a
  // size change found now can still draw it for the new size.
  if (terminal_.eventsPending() || terminal_.sizeChanged()) safePoint_();
  writer_.writeOut(true);
}

bool ScreenRoute::takeRowOff() {
  writer_.takeRowOff();
  return true;
}

// The one recovery of the screen: set up again for the terminal as it is
// now, then the row drawn again by its owner.
void ScreenRoute::bringBack(bool continued, bool resized, bool rowTakenOff, int column,
                            RowOwner* drawing, std::string& typedAhead) {
  if (!(continued || resized)) {
    if (rowTakenOff) writer_.drawRowAgain(column);
    writer_.writeOut();
    return;
  }
  if (resized && !drawing && !rowTakenOff) {
    // The console's row on its way was made for the old size: its unsent
    // bytes go, its cells stay for the drawing.
    writer_.holdRowForNewSize();
  } else {
    writer_.writeOut();
    // The line view draws the whole line again from where the terminal puts
    // the cursor: a window still being dragged is let settle first.
    if (drawing && resized) writer_.waitForQuietSize(typedAhead);
  }
  writer_.setUp(resized, typedAhead);
  const auto kind = resized ? Recovery::Kind::resized : Recovery::Kind::continued;
  const Recovery recovery{kind, rowTakenOff, column, writer_.row(), writer_.column(), typedAhead};
  RowOwner& owner = drawing ? *drawing : *this;
  owner.drawAgain(recovery);
  writer_.writeOut();
}

void ScreenRoute::drawAgain(const Recovery& recovery) {
  if (recovery.kind == Recovery::Kind::resized && !recovery.rowTakenOff)
    writer_.drawHeldRow(recovery.typedAhead);
  else
    writer_.drawRowAgain(recovery.column);
}

}  // namespace dg
