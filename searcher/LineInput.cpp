/*
 * Asks for a query at a "? " prompt and repeats until the typed line parses. For each line the
 * editor is reset and then fed one key at a time; the action it returns decides whether to beep,
 * show the change, return the text or report a break.
 */
#include "LineInput.h"

#include "TypedLine.h"

namespace dg {

std::string LineInput::readQuery() {
  for (;;) {
    console_.write("? ");
    std::string line = readLine();
    if (auto query = parseTypedLine(line)) return *query;
    console_.lineEnd();
    console_.writeLine("Redo from start");
  }
}

std::string LineInput::readLine() {
  editor_.reset();
  console_.beginLineInput();
  console_.showLineInput("", 0, false);
  for (;;) {
    // Output is flushed before each wait for a key, so that the prompt and the last change are
    // passed on first.
    console_.flush();
    auto key = keyboard_.readKey();
    if (!key) {
      // A missing key alone is no end of input; unless the input has ended, the loop just waits
      // again.
      if (keyboard_.inputEnded()) failures_.raiseError(error::inputPastEnd);
      continue;
    }
    // Text and cursor are noted before apply changes them. Off the screen, written characters are
    // not taken back, so only an addition at the end is shown: 12 growing to 123 writes just the
    // 3, and a deletion writes nothing.
    const std::string before = editor_.text();
    const bool atEnd = editor_.cursor() == before.size();
    switch (editor_.apply(*key)) {
      case LineEditor::Action::none:
        break;
      case LineEditor::Action::beep:
        console_.beep();
        break;
      case LineEditor::Action::redraw:
        if (console_.isScreen()) {
          console_.showLineInput(editor_.text(), editor_.cursor(), editor_.insertMode());
        } else if (atEnd && editor_.text().size() > before.size() &&
                   editor_.text().compare(0, before.size(), before) == 0) {
          // The stream shows only what is added at the end, one item each.
          for (std::size_t i = before.size(); i < editor_.text().size(); ++i)
            console_.write(std::string_view(editor_.text()).substr(i, 1));
        }
        break;
      case LineEditor::Action::done:
        console_.endLineInput(editor_.text());
        console_.lineEnd();
        return editor_.text();
      case LineEditor::Action::breakRequested:
        console_.endLineInput(editor_.text());
        failures_.breakAtPrompt();
    }
  }
}

}  // namespace dg
