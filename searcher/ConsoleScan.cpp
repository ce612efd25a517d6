#include "searcher/ConsoleScan.h"

#include "searcher/HitPrinter.h"

namespace dg {

namespace {

// Escape, or the end of standard input, from the keys of each batch; called
// on the main thread at the batch's poll point.
class KeyboardStop final : public StopSource {
 public:
  explicit KeyboardStop(Keyboard& keyboard) : keyboard_(keyboard) {}

  Poll poll(std::uint64_t positions) override {
    const Keyboard::PollResult result = keyboard_.pollKeys(positions);
    switch (result.stop) {
      case Keyboard::PollStop::escape:
        return {Answer::stop, result.polled};
      case Keyboard::PollStop::inputEnded:
        return {Answer::inputEnded, result.polled};
      default:
        return {Answer::goOn, result.polled};
    }
  }

 private:
  Keyboard& keyboard_;
};

}  // namespace

ScanResult ConsoleScan::scanDatabase(std::string_view query) {
  Scan search(database_, query, plan_);
  HitPrinter printer(console_, progress_);
  KeyboardStop stop(keyboard_);
  const ScanOutcome outcome = search.run(database_.length(), printer, stop);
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
