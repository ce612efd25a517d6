// Arbitrary source texts, read in chunks and short reads chosen by the input:
// the lines, and the refusal of an over-long one, must be those of the
// byte-by-byte reading of the line rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../unit/ReferenceSourceReader.h"
#include "SourceTextReader.h"

namespace {

struct Refused {
  dg::ErrorNumber number;
};

struct Reading {
  std::vector<std::string> lines;
  dg::ErrorNumber refusal = 0;
  bool operator==(const Reading&) const = default;
};

Reading readReference(std::string_view text) {
  Reading reading;
  dg::ReferenceSourceReader reader(text);
  while (!reader.atEnd()) {
    std::optional<std::string> line = reader.readLine();
    if (!line) {
      reading.refusal = dg::error::illegalFunctionCall;
      break;
    }
    reading.lines.push_back(std::move(*line));
  }
  return reading;
}

Reading readWithReader(std::string_view text, std::size_t chunk, bool shortReads) {
  std::size_t offset = 0;
  std::uint32_t state = static_cast<std::uint32_t>(text.size()) * 2654435761u + 1;
  auto source = [&](char* buffer, std::size_t size) {
    std::size_t n = std::min(size, text.size() - offset);
    if (shortReads && n > 1) {
      state = state * 1103515245u + 12345u;
      n = 1 + (state >> 8) % n;
    }
    std::memcpy(buffer, text.data() + offset, n);
    offset += n;
    return n;
  };
  Reading reading;
  dg::SourceTextReader reader(
      source, [](dg::ErrorNumber number) { throw Refused{number}; }, chunk);
  try {
    while (!reader.atEnd()) reading.lines.emplace_back(reader.readLine());
  } catch (const Refused& refused) {
    reading.refusal = refused.number;
  }
  return reading;
}

}  // namespace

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
  if (readWithReader(text, chunk, shortReads) != readReference(text)) std::abort();
  return 0;
}
