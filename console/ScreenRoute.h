#pragma once
// The screen: a terminal driven through the screen model by the screen
// writer, which owns the bytes on their way; after a stop or a size change
// the screen is set up again and the console's own row drawn again, or the
// drawing that holds the row (the line view) told to draw it.

#include <functional>
#include <string>
#include <string_view>

#include "console/OutputRoute.h"
#include "console/ScreenModel.h"
#include "console/ScreenWriter.h"
#include "terminal/Terminal.h"

namespace dg {

// The console's own row is drawn again here (drawAgain).
class ScreenRoute final : public OutputRoute, private RowOwner {
 public:
  // `safePoint` carries out the terminal's events before a write.
  ScreenRoute(Terminal& terminal, ScreenModel& model, bool colours,
              std::function<void()> safePoint);

  ScreenWriter& writer() { return writer_; }

  bool drawsScreen() const override { return true; }
  bool bytesAreColumns() const override { return false; }
  bool setUp(std::string& typedAhead) override;
  void put(std::string_view item) override;
  void lineEnd() override { writer_.lineEnd(); }
  void putDirect(std::string_view bytes) override { writer_.appendDirect(bytes); }
  bool canEraseLeft() const override { return !writer_.atFirstCell(); }
  int dotsAtCursor() const override { return writer_.dotsAtCursor(); }
  bool roomForDot() const override { return writer_.column() < writer_.width(); }
  void showCursor() override { writer_.showCursor(); }
  void beep() override { writer_.bell(); }
  void maybeWriteOut() override;
  void writeOut() override { writer_.writeOut(); }
  void writeBeforeEvents() override { writer_.writeOut(true); }
  bool frameDue() const override { return writer_.frameDue(); }
  bool takeRowOff() override;
  bool sizeUnsettled(std::string& typedAhead) override { return writer_.sizeUnsettled(typedAhead); }
  void bringBack(bool continued, bool resized, bool rowTakenOff, int column, RowOwner* drawing,
                 std::string& typedAhead) override;

 private:
  void drawAgain(const Recovery& recovery) override;

  Terminal& terminal_;
  ScreenWriter writer_;
  std::function<void()> safePoint_;
};

}  // namespace dg
