#pragma once
// The stream to a file or pipe: exactly the items' bytes, line ends as CR LF,
// collected in a page buffer that goes out in whole pages; the hit lines' fast
// path adds its lines to the same buffer.

#include <string>
#include <string_view>

#include "console/OutputBuffer.h"
#include "console/OutputRoute.h"
#include "console/ScreenModel.h"
#include "terminal/Terminal.h"

namespace dg {

class StreamToFile final : public OutputRoute {
 public:
  StreamToFile(Terminal& terminal, ScreenModel& model);

  bool needsTerminal() const override { return false; }
  void put(std::string_view item) override;
  void lineEnd() override;
  void putDirect(std::string_view bytes) override { items_ += bytes; }
  int plainRoom() const override;
  void putPlain(std::string_view bytes, int column) override;
  void maybeWriteOut() override;
  void writeOut() override;

 private:
  Terminal& terminal_;
  ScreenModel& model_;
  // The items' bytes, joining the page buffer a few pages at a time.
  std::string items_;
  OutputBuffer pages_;
};

}  // namespace dg
