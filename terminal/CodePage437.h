#pragma once
// The glyphs a text screen shows for the bytes outside 32 to 126, as UTF-8,
// so that no byte of a file can act as a terminal control.

#include <string>

namespace dg {

// Appends the UTF-8 form of the glyph for `byte`.
void appendGlyph(std::string& out, unsigned char byte);

}  // namespace dg
