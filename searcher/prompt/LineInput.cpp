#include "searcher/prompt/LineInput.h"

#include <optional>

#include "searcher/prompt/LineView.h"
#include "searcher/prompt/TypedLine.h"

namespace dg {

LineInput::Outcome LineInput::readQuery(std::string_view prompt) {
  std::string lead(prompt);
  if (!prompt.empty()) console_.write(prompt);
  for (;;) {
    console_.write("? ");
    lead += "? ";
    Outcome typed = readLine(lead);
    if (typed.end != Outcome::End::line) return typed;
    if (auto query = parseTypedLine(typed.line)) return {Outcome::End::line, std::move(*query)};
    console_.lineEnd();
    console_.writeLine("Redo from start");
    lead.clear();
  }
}

LineInput::Outcome LineInput::readLine(std::string_view lead) {
  editor_.reset();
  // The line is drawn where the console draws; on a stream only what is
  // typed at its end shows.
  std::optional<LineView> view;
  if (ScreenWriter* screen = console_.drawing()) {
    view.emplace(console_, *screen);
    view->begin(lead);
    view->show("", 0, false);
  }
  for (;;) {
    console_.flush();
    // A stop or a size change met while waiting is drawn again at the
    // console's safe point, before a key typed meanwhile changes the line.
    auto key = keyboard_.readKey();
    if (!key) {
      if (keyboard_.readFailed()) return {Outcome::End::readFailed, {}};
      if (keyboard_.inputEnded()) return {Outcome::End::inputEnded, {}};
      continue;
    }
    const std::string before = editor_.text();
    const bool atEnd = editor_.cursor() == before.size();
    switch (editor_.apply(*key)) {
      case LineEditor::Action::none:
        break;
      case LineEditor::Action::beep:
        console_.beep();
        break;
      case LineEditor::Action::redraw:
        if (view) {
          view->show(editor_.text(), editor_.cursor(), editor_.insertMode());
        } else if (atEnd && editor_.text().size() > before.size() &&
                   editor_.text().compare(0, before.size(), before) == 0) {
          // The stream shows only what is added at the end, one item each.
          for (std::size_t i = before.size(); i < editor_.text().size(); ++i)
            console_.write(std::string_view(editor_.text()).substr(i, 1));
        }
        break;
      case LineEditor::Action::done:
        if (view) view->end(editor_.text());
        console_.lineEnd();
        return {Outcome::End::line, editor_.text()};
      case LineEditor::Action::breakRequested:
        if (view) view->end(editor_.text());
        return {Outcome::End::breakRequested, {}};
    }
  }
}

}  // namespace dg
