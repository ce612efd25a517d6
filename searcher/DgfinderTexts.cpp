/*
 * Holds the fixed wording for the standing options as compile-time constants and hands it out by
 * reference, so a caller copies and frees nothing.
 */
#include "searcher/DgfinderTexts.h"

namespace dg {

namespace {

// The text starts right behind the opening parenthesis, so no blank line comes first, and its last
// line keeps its LF. A closing parenthesis directly followed by a double quote would end the
// literal early.
constexpr const char* help =
    R"(Dgfinder searches the digit database digits.dat of the current directory
(made by Dgpack) for a digit sequence and lists every position where it
occurs, then how many it found.

Usage:
  Dgfinder [QUERY]         search; with no QUERY, ask for one
  Dgfinder --plain QUERY [DATABASE]
                           for pipes and scripts: one line POSITION<tab>DIGITS
                           per hit, in a stable format; DATABASE in place of
                           ./digits.dat; exit status 0 found, 1 none, 2 failure
  Dgfinder /?              show the short usage text
  Dgfinder --help          show this text
  Dgfinder --version       show the version and the licence

QUERY holds the digits 0 to 9 and ?, which matches any digit. Quote a query
with ? so that the shell leaves it alone: Dgfinder '9?9'

Without --plain the output is that of the screen: redirected, its lines end
with CR LF and hold the progress dots. Use --plain in pipes and scripts.

During the search Escape stops it and Ctrl+Z suspends it (fg goes on);
Ctrl+C does not stop it. With --plain no key is read: Ctrl+C ends it.

More in the manual page: man Dgfinder
Report faults on the DigitTools issue tracker, with the --version line.
)";

}  // namespace

const OptionTexts& dgfinderTexts() {
  // Static, so the returned reference stays valid after the call; the views point into string
  // literals, which last as long.
  static constexpr OptionTexts texts{"Dgfinder", "Dgfinder v1.1a", help};
  return texts;
}

}  // namespace dg
