#include "converter/DgpackTexts.h"

namespace dg {

namespace {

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

More in the manual page: man Dgpack
)";

constexpr const char* version = R"(Dgpack v1.0a
DigitTools 1.0
Copyright (c) 2026 the DigitTools authors
MIT License: you may use, copy, modify, merge, publish, distribute,
sublicense and sell copies, provided this notice is kept with them.
It is provided as is, WITHOUT WARRANTY of any kind.
Full text: LICENSE in the sources, /usr/share/doc/dgtools/copyright
when installed from the package.
)";

}  // namespace

const OptionTexts& dgpackTexts() {
  static constexpr OptionTexts texts{"Dgpack", help, version};
  return texts;
}

}  // namespace dg
