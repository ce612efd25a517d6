#include "Scanner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "HitFinder.h"

namespace dg {

namespace {
constexpr std::int64_t batchPositions = 1 << 16;
constexpr std::size_t chunkBytes = 1 << 20;
constexpr std::size_t pageBytes = 4096;

std::size_t roundUp(std::size_t n) {
  return (n + pageBytes - 1) / pageBytes * pageBytes;
}
}  // namespace

// Database bytes read in bounded chunks into a page-aligned area (reads into
// an unaligned buffer are several times slower); the bytes a window still
// needs from the previous chunk are kept just before it.
class Scanner::Window {
 public:
  Window(DigitDatabase& database, std::size_t queryLength, std::int64_t last)
      : database_(database),
        front_(roundUp(queryLength)),
        body_(std::max(chunkBytes, roundUp(queryLength))),
        last_(last),
        memory_(static_cast<unsigned char*>(std::aligned_alloc(pageBytes, front_ + body_)),
                &std::free) {
    if (!memory_) throw std::bad_alloc();
  }

  // The offset just past the bytes held.
  std::int64_t end() const { return base_ + held_; }
  // The bytes from `offset` on, which must be held.
  const unsigned char* at(std::int64_t offset) const {
    return memory_.get() + front_ - keep_ + (offset - base_);
  }
  // Moves on to hold the bytes from `offset` (at least one more than now).
  void refill(std::int64_t offset) {
    std::int64_t from = end();
    auto keep = static_cast<std::size_t>(std::max<std::int64_t>(0, from - offset));
    if (keep > front_) keep = 0, from = offset;
    unsigned char* area = memory_.get() + front_;
    if (keep > 0) std::memmove(area - keep, at(from - static_cast<std::int64_t>(keep)), keep);
    keep_ = keep;
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(body_, last_ - from));
    std::size_t got = database_.read(static_cast<std::int32_t>(from + 1), area, want);
    base_ = from - static_cast<std::int64_t>(keep_);
    held_ = static_cast<std::int64_t>(keep_ + got);
  }

 private:
  DigitDatabase& database_;
  std::size_t front_;
  std::size_t body_;
  std::int64_t last_;
  std::unique_ptr<unsigned char, decltype(&std::free)> memory_;
  std::int64_t base_ = 0;
  std::int64_t held_ = 0;
  std::size_t keep_ = 0;
};

ScanResult Scanner::scanDatabase(std::string_view query) {
  ScanResult result;
  const HitFinder finder(query);
  const auto length = static_cast<std::int64_t>(query.size());
  const std::int64_t last = database_.length();
  // The last position at which the query still ends within the database.
  std::int64_t lastHit = last - length + 1;
  Window window(database_, query.size(), last);

  std::int64_t ticked = 0;  // positions ticked so far
  for (std::int64_t p = 1; p <= last;) {
    std::int64_t q = std::min(last, p + batchPositions - 1);
    if (std::min(q, lastHit) >= p) {
      // The batch ends where the bytes held end, so that a chunk keeps only
      // the bytes of one query window from the previous one.
      if (p - 1 + length > window.end()) window.refill(p - 1);
      if (p - 1 + length > window.end())
        lastHit = p - 1;  // the file shrank meanwhile
      else
        q = std::min(q, window.end() - length + 1);
    }
    Keyboard::PollResult poll = keyboard_.pollKeys(static_cast<std::uint64_t>(q - p + 1));
    if (poll.stop != Keyboard::PollStop::continued)
      q = p + static_cast<std::int64_t>(poll.polled) - 1;

    // The hits among positions p to q, each reported as it comes.
    std::int64_t h = std::min(q, lastHit);
    if (h >= p) {
      const unsigned char* data = window.at(p - 1);
      auto size = static_cast<std::size_t>(h - p + length);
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
