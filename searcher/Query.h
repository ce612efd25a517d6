#pragma once
// The query rules: how the command line gives the query, and which queries
// are searched. The prompt's typed line has rules of its own (TypedLine).

#include <string>
#include <string_view>

namespace dg {

// The arguments from `argv[1]` on, joined by single blanks.
std::string commandTail(int argc, char** argv);

// The query the command tail gives: leading blanks skipped, up to a carriage
// return or a NUL, lower-case letters upper-cased, trailing blanks kept.
std::string queryFromTail(std::string_view tail);

// True when every character is a digit or the match character "?".
bool isValidQuery(std::string_view query);

}  // namespace dg
