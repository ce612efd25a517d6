#include "console/StreamToTerminal.h"

#include <algorithm>
#include <utility>

#include "terminal/CodePage437.h"

namespace dg {

namespace {

constexpr std::size_t flushThreshold = 1 << 16;

// A byte that would act on a terminal: shown as its glyph there. 29 keeps its
// cursor-left meaning.
bool actsOnTerminal(unsigned char byte) {
  return (byte < 32 || byte > 126) && byte != 29;
}

}  // namespace

StreamToTerminal::StreamToTerminal(Terminal& terminal, ScreenModel& model,
                                   std::function<void()> safePoint)
    : terminal_(terminal), model_(model), safePoint_(std::move(safePoint)) {}

void StreamToTerminal::put(std::string_view item) {
  if (std::any_of(item.begin(), item.end(),
                  [](char c) { return actsOnTerminal(static_cast<unsigned char>(c)); })) {
    for (char c : item) {
      auto byte = static_cast<unsigned char>(c);
      if (actsOnTerminal(byte))
        appendGlyph(out_, byte);
      else
        out_ += c;
    }
  } else {
    out_ += item;
  }
  model_.advance(item.size());
}

void StreamToTerminal::lineEnd() {
  out_ += "\r\n";
  model_.lineEnd();
}

void StreamToTerminal::maybeWriteOut() {
  if (out_.size() < flushThreshold) return;
  if (terminal_.eventsPending()) safePoint_();
  writeOut();
}

void StreamToTerminal::writeOut() {
  if (out_.empty()) return;
  // What a stop in the background left waits here for the safe point.
  out_.erase(0, terminal_.write(out_));
}

}  // namespace dg
