#pragma once
// The stream to a terminal that is not driven (TERM=dumb): the items' bytes,
// line ends as CR LF, bytes that would act on the terminal shown as their
// glyphs; what a stop in the background refused waits for the safe point.

#include <functional>
#include <string>
#include <string_view>

#include "console/OutputRoute.h"
#include "console/ScreenModel.h"
#include "terminal/Terminal.h"

namespace dg {

class StreamToTerminal final : public OutputRoute {
 public:
  // `safePoint` carries out the terminal's events before a write.
  StreamToTerminal(Terminal& terminal, ScreenModel& model, std::function<void()> safePoint);

  void put(std::string_view item) override;
  void lineEnd() override;
  void putDirect(std::string_view bytes) override { out_ += bytes; }
  void maybeWriteOut() override;
  void writeOut() override;

 private:
  Terminal& terminal_;
  ScreenModel& model_;
  std::function<void()> safePoint_;
  std::string out_;
};

}  // namespace dg
