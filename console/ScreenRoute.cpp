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

Recovery ScreenRoute::bringBack(bool continued, bool resized, bool rowTakenOff, int column,
                                bool ownRow, std::string& typedAhead) {
  if (!(continued || resized)) {
    if (rowTakenOff) writer_.drawRowAgain(column);
    writer_.writeOut();
    return Recovery::none;
  }
  Recovery recovery = Recovery::none;
  if (resized && ownRow && !rowTakenOff) {
    writer_.setUpAfterSizeChange(typedAhead);
  } else {
    writer_.writeOut();
    // The line view draws the whole line again from where the terminal puts
    // the cursor: a window still being dragged is let settle first.
    if (!ownRow && resized) writer_.waitForQuietSize(typedAhead);
    writer_.setUp(resized, typedAhead);
    if (ownRow)
      writer_.drawRowAgain(column);
    else
      recovery = resized ? Recovery::resized : Recovery::continued;
  }
  writer_.writeOut();
  return recovery;
}

}  // namespace dg
