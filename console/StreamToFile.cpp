#include "console/StreamToFile.h"

#include <algorithm>

namespace dg {

namespace {
constexpr std::size_t itemBytes = 1 << 14;
}  // namespace

StreamToFile::StreamToFile(Terminal& terminal, ScreenModel& model)
    : terminal_(terminal),
      model_(model),
      pages_([&terminal](std::string_view bytes) { terminal.write(bytes); }) {}

void StreamToFile::put(std::string_view item) {
  items_ += item;
  model_.advance(item.size());
}

void StreamToFile::lineEnd() {
  items_ += "\r\n";
  model_.lineEnd();
}

int StreamToFile::plainRoom() const {
  if (terminal_.eventsPending()) return 0;
  return std::max(0, model_.width() - model_.column() + 1);
}

void StreamToFile::putPlain(std::string_view bytes, int column) {
  if (!items_.empty()) {
    pages_.append(items_);
    items_.clear();
  }
  pages_.appendInPlace(bytes);
  model_.place(model_.row(), column);
}

// The items' bytes join the page buffer a few pages at a time and take its
// whole pages out with them, so that items alone (the dots of a long scan)
// keep it small; the fast lines fill it to the brim.
void StreamToFile::maybeWriteOut() {
  if (items_.size() < itemBytes) return;
  pages_.append(items_);
  items_.clear();
  pages_.writePages();
}

void StreamToFile::writeOut() {
  pages_.append(items_);
  items_.clear();
  pages_.writeAll();
}

}  // namespace dg
