#include "searcher/ConsoleScan.h"

#include <algorithm>
#include <cmath>

#include "searcher/HitLine.h"
#include "searcher/HitPrinter.h"

namespace dg {

namespace {

// Escape, or the end of standard input, from the keys of each batch; called
// on the main thread at the batch's poll point. On the screen a batch is cut
// to the positions whose hit lines make about `screenBytes` of output, as far
// as the hits so far (or, before there are many, the query's digits) tell:
// Escape is then looked at before more than that is on its way to a slow
// terminal, and the count line follows it promptly.
class KeyboardStop final : public StopSource {
 public:
  static constexpr std::size_t screenBytes = 4 << 10;

  KeyboardStop(Keyboard& keyboard, const HitPrinter& printer, const Console& console,
               std::size_t lineBytes, std::size_t digits)
      : keyboard_(keyboard),
        printer_(printer),
        console_(console),
        drawsScreen_(console.isScreen()),
        lineBytes_(std::max<std::size_t>(1, lineBytes)),
        priorRate_(std::pow(10.0, -static_cast<double>(std::min<std::size_t>(digits, 18)))) {}

  Poll poll(std::uint64_t positions) override {
    const Keyboard::Poll keys = keyboard_.pollKeys(screenShare(positions));
    polled_ += keys.taken;
    switch (keys.answer) {
      case Keyboard::Answer::stop:
        return {Answer::stop, keys.taken};
      case Keyboard::Answer::inputEnded:
        return {Answer::inputEnded, keys.taken};
      default:
        return {Answer::goOn, keys.taken};
    }
  }

 private:
  // How many of `positions` go on before the next poll.
  std::uint64_t screenShare(std::uint64_t positions) const {
    if (!drawsScreen_) return positions;
    // Hits per position: the hits seen once they are enough to tell; before,
    // the prior from the query's digits unless the hits seen are more. The
    // share then grows at most twofold a poll from what screenBytes holds were
    // every position a hit, so that data far denser than the query's digits
    // say (a run of ones, a query of ones) shows after one such share.
    constexpr std::uint64_t enough = 1 << 16;
    const double seen =
        polled_ > 0 ? static_cast<double>(printer_.hits()) / static_cast<double>(polled_) : 0;
    const double rate = polled_ >= enough ? seen : std::max(seen, priorRate_);
    // On a slow terminal less: what it shows in about a tenth of a second.
    const std::size_t bytes = std::min(screenBytes, console_.outputBudget());
    const auto firstShare = std::max<std::uint64_t>(1, bytes / lineBytes_);
    positions = std::min(positions, std::max<std::uint64_t>(firstShare, 2 * polled_));
    const double bytesPerPosition = rate * static_cast<double>(lineBytes_);
    if (bytesPerPosition <= 0) return positions;
    // A rare query's share is far beyond any batch (10^18 positions and
    // more): it is cut to the batch before it becomes an integer.
    const double share = static_cast<double>(bytes) / bytesPerPosition;
    if (!(share < static_cast<double>(positions))) return positions;
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(share));
  }

  Keyboard& keyboard_;
  const HitPrinter& printer_;
  const Console& console_;
  bool drawsScreen_;
  std::size_t lineBytes_;
  double priorRate_;
  std::uint64_t polled_ = 0;
};

}  // namespace

ScanResult ConsoleScan::scanDatabase(std::string_view query) {
  // The database length, taken once before the scan.
  const std::int32_t length = database_.length();
  Scan search(database_, query, plan_);
  HitPrinter printer(console_, progress_);
  // The longest hit line, its line end included.
  const std::size_t lineBytes = HitLine::width(query.size(), length) + HitLine::ending.size();
  KeyboardStop stop(keyboard_, printer, console_, lineBytes, search.digitCount());
  const ScanOutcome outcome = search.run(length, printer, stop);
  return {outcome, printer.hits()};
}

void ConsoleScan::printSummary(const ScanResult& result) {
  if (result.hits == 0) {
    console_.writeLine("No digit sequences found.");
  } else if (result.hits == 1) {
    console_.writeLine("1 digit sequence found.");
  } else {
    console_.write(Console::numberText(result.hits).substr(1));
    console_.writeLine(" digit sequences found.");
  }
  console_.write("Searched");
  console_.writeNumber(static_cast<std::int32_t>(result.outcome.position));
  console_.writeLine("digits.");
}

}  // namespace dg
