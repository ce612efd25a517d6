#pragma once
// The prompt's line input: the prompt and "? ", then one line edited at the
// keyboard (or read from a standard input that is not one), turned into the query.

#include <string>
#include <string_view>

#include "console/Console.h"
#include "program/FailureHandler.h"
#include "searcher/prompt/LineEditor.h"
#include "terminal/Keyboard.h"

namespace dg {

class LineInput {
 public:
  LineInput(Console& console, Keyboard& keyboard, FailureHandler& failures)
      : console_(console), keyboard_(keyboard), failures_(failures) {}

  // Writes `prompt` and asks until a line can be read as one string; returns it.
  std::string readQuery(std::string_view prompt);

 private:
  std::string readLine(std::string_view lead);

  Console& console_;
  Keyboard& keyboard_;
  FailureHandler& failures_;
  LineEditor editor_;
};

}  // namespace dg
