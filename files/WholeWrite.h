#pragma once
// A text written whole to a descriptor, for the lines that go out past the
// console: the answers to --help and --version and a filter's output.

#include <string_view>

namespace dg {

// Writes all of `text` to descriptor `fd`, resuming an interrupted or partial
// write and waiting while a non-blocking one is full; 0, or the errno value of
// the write that failed.
int writeWhole(int fd, std::string_view text);

}  // namespace dg
