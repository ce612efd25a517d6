/*
 * Supplies Dgpack's fixed texts for its command-line options as one constant object, handed out by
 * reference.
 */
#include "converter/DgpackTexts.h"

namespace dg {

namespace {

// A raw string: line breaks and blanks count as typed, and the text starts right after the
// parenthesis so that no empty line precedes it.
constexpr const char* help =
    R"(Dgpack converts the digit table digits.txt of the current directory into
the digit database digits.dat, which Dgfinder searches. The first five
characters of every line (its number) are dropped; every digit of the rest
is stored as one byte. An old digits.dat is replaced.

Usage:
  Dgpack             convert digits.txt into digits.dat
  Dgpack --help      show this text
  Dgpack --version   show the version and the licence

An option counts only alone on the command line; any other argument
is ignored.

Lines end with CR LF or CR: a text with lone LF line ends is read as one
line. To make digits.txt from any stream of digits, use dgtable:
  pi 1000000 | dgtable > digits.txt && Dgpack

More in the manual page: man Dgpack
Report faults on the DigitTools issue tracker, with the --version line.
)";

}  // namespace

const OptionTexts& dgpackTexts() {
  // Static, so the returned reference outlives the call. ConverterFlow::printTitle holds its own
  // copy of the version text, so change both together.
  static constexpr OptionTexts texts{"Dgpack", "Dgpack v1.0a", help};
  return texts;
}

}  // namespace dg
