#pragma once
// The prompt's line input: the prompt and "? ", then one line edited at the
// keyboard (or read from a standard input that is not one), turned into the
// query. It reports nothing itself: how the input ended is its outcome, which
// the caller reports.

#include <string>
#include <string_view>

#include "console/Console.h"
#include "searcher/prompt/LineEditor.h"
#include "terminal/Keyboard.h"

namespace dg {

class LineInput {
 public:
  // How the input of a line ended: with the line, the break (with the cursor
  // after the typed text), the end of a standard input that is not the
  // keyboard, or a read that failed.
  struct Outcome {
    enum class End { line, breakRequested, inputEnded, readFailed };
    End end;
    std::string line;  // the query, for End::line
  };

  LineInput(Console& console, Keyboard& keyboard) : console_(console), keyboard_(keyboard) {}

  // Writes `prompt` and asks until a line can be read as one string, or the
  // input ends another way.
  Outcome readQuery(std::string_view prompt);

 private:
  Outcome readLine(std::string_view lead);

  Console& console_;
  Keyboard& keyboard_;
  LineEditor editor_;
};

}  // namespace dg
