#include "Scanner.h"

#include <algorithm>
#include <vector>

#include "HitFinder.h"

namespace dg {

namespace {
constexpr std::int64_t batchPositions = 1 << 16;
constexpr std::size_t chunkBytes = 1 << 20;
constexpr int batchesPerFlush = 16;
}  // namespace

ScanResult Scanner::scanDatabase(std::string_view query) {
  ScanResult result;
  const HitFinder finder(query);
  const auto length = static_cast<std::int64_t>(query.size());
  const std::int64_t last = database_.length();
  // The last position at which the query still ends within the database.
  const std::int64_t lastHit = last - length + 1;

  // The database bytes at offsets [base, base + held).
  std::vector<unsigned char> chunk(std::max<std::size_t>(chunkBytes, 2 * query.size()));
  std::int64_t base = 0;
  std::int64_t held = 0;

  std::int64_t ticked = 0;  // positions ticked so far
  int batches = 0;
  for (std::int64_t p = 1; p <= last;) {
    std::int64_t q = std::min(last, p + batchPositions - 1);
    Keyboard::PollResult poll = keyboard_.pollKeys(static_cast<std::uint64_t>(q - p + 1));
    if (poll.stop != Keyboard::PollStop::continued) q = p + static_cast<std::int64_t>(poll.polled) - 1;

    // The hits among positions p to q, each reported as it comes.
    std::int64_t h = std::min(q, lastHit);
    if (h >= p) {
      std::int64_t need = h - 1 + length;  // bytes up to this offset
      if (p - 1 < base || need > base + held) {
        base = p - 1;
        auto want = static_cast<std::size_t>(std::max<std::int64_t>(
            static_cast<std::int64_t>(chunk.size()), need - base));
        if (want > chunk.size()) chunk.resize(want);
        want = static_cast<std::size_t>(std::min<std::int64_t>(want, last - base));
        held = static_cast<std::int64_t>(
            database_.read(static_cast<std::int32_t>(base + 1), chunk.data(), want));
        need = std::min(need, base + held);
      }
      const unsigned char* data = chunk.data() + (p - 1 - base);
      auto size = static_cast<std::size_t>(need - (p - 1));
      for (std::size_t i = finder.next(data, size, 0); i != HitFinder::npos;
           i = finder.next(data, size, i + 1)) {
        std::int64_t position = p + static_cast<std::int64_t>(i);
        progress_.advance(static_cast<std::uint64_t>(position - ticked));
        ticked = position;
        progress_.finish();
        result.found = true;
        printHit(data + i, query.size(), static_cast<std::int32_t>(position));
        ++result.hits;
      }
    }
    progress_.advance(static_cast<std::uint64_t>(q - ticked));
    ticked = q;
    if (++batches % batchesPerFlush == 0) console_.flush();

    switch (poll.stop) {
      case Keyboard::PollStop::continued:
        result.lastPosition = static_cast<std::int32_t>(q);
        p = q + 1;
        break;
      case Keyboard::PollStop::escape:
        // The position at which Escape was taken is the last one, not compared.
        result.lastPosition = static_cast<std::int32_t>(q + 1);
        p = last + 1;
        break;
      case Keyboard::PollStop::inputEnded:
        // The input is exhausted: the program ends here, writing nothing more.
        console_.endProgram();
    }
  }
  progress_.finish();
  return result;
}

void Scanner::printHit(const unsigned char* found, std::size_t length, std::int32_t position) {
  console_.write(std::string_view(reinterpret_cast<const char*>(found), length));
  console_.write(" is at position");
  console_.writeNumberLine(position);
}

void Scanner::printSummary(const ScanResult& result) {
  if (!result.found) {
    console_.writeLine("No digit sequences found.");
  } else if (result.hits == 1) {
    console_.writeLine("1 digit sequence found.");
  } else {
    console_.write(Console::numberText(result.hits).substr(1));
    console_.writeLine(" digit sequences found.");
  }
  console_.write("Searched");
  console_.writeNumber(result.lastPosition);
  console_.writeLine("digits.");
}

}  // namespace dg
