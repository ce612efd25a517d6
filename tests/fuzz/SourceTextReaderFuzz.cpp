// Arbitrary source texts, read in chunks and short reads chosen by the input:
// the lines, and the refusal of an over-long one, must be those of the
// byte-by-byte reading of the line rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ReferenceSourceReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::size_t chunkSizes[] = {1, 2, 3, 7, 16, 64, 4096, 1 << 17};
  const std::size_t chunk = chunkSizes[data[0] & 7];
  const bool shortReads = (data[0] & 0x80) != 0;
  // With 0x40 each 'a' stands for a long run, so that small inputs reach the length limit.
  const bool longRuns = (data[0] & 0x40) != 0;
  std::string text;
  for (std::size_t i = 1; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (longRuns && c == 'a')
      text.append(4000, 'a');
    else
      text += c;
  }
  std::uint32_t state = static_cast<std::uint32_t>(text.size()) * 2654435761u + 1;
  auto fewer = [&](std::size_t n) {
    state = state * 1103515245u + 12345u;
    return 1 + (state >> 8) % n;
  };
  const dg::Reading reading =
      dg::readBySourceTextReader(text, chunk, shortReads ? dg::ShortReads(fewer) : nullptr);
  if (reading != dg::readByReference(text)) std::abort();
  return 0;
}
