// Arbitrary source texts, read in chunks and short reads chosen by the input:
// the lines, and the refusal of an over-long one, must be those of the
// byte-by-byte reading of the line rules; and the conversion, with the
// reader taking plain lines itself by the version and into the batches the
// input chooses, that of the character-by-character work on those lines. One
// input in two is read ahead as well, as a file, in blocks the input chooses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ReferenceSourceReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::size_t chunkSizes[] = {1, 2, 3, 7, 16, 64, 4096, 1 << 17};
  static constexpr dg::InstructionSet ceilings[] = {
      dg::InstructionSet::avx512vbmi2, dg::InstructionSet::avx2, dg::InstructionSet::ssse3,
      dg::InstructionSet::sse2, dg::InstructionSet::portable};
  const std::size_t chunk = chunkSizes[data[0] & 7];
  // Two bits choose among the versions, 3 standing for sse2 or, with an
  // input of odd length, the portable one.
  const unsigned level = (data[0] >> 3) & 3;
  const dg::InstructionSet ceiling = ceilings[level == 3 && size % 2 == 1 ? 4 : level];
  // With 0x20 the batches hold a few digits and one step.
  const bool smallBatches = (data[0] & 0x20) != 0;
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
  const dg::ShortReads reads = shortReads ? dg::ShortReads(fewer) : nullptr;
  const dg::Reading reading = dg::readBySourceTextReader(text, chunk, reads, ceiling);
  if (reading != dg::readByReference(text)) std::abort();

  dg::Intake intake{.firstStep = 1 + (state >> 4) % 1024};
  if (smallBatches) {
    intake.room = 1 + (state >> 14) % 100;
    intake.marksLimit = 1;
  }
  const dg::Conversion conversion =
      dg::convertBySourceTextReader(text, chunk, reads, ceiling, intake);
  if (conversion != dg::convertByReference(text, intake.firstStep)) std::abort();

  if ((state >> 20) & 1) {
    static constexpr std::size_t blockSizes[] = {64, 200, 4096, 1 << 17};
    const dg::Ahead ahead{.workers = 2, .blockSize = blockSizes[(state >> 21) & 3], .depth = 3};
    if (dg::readBySourceTextReader(text, chunk, {}, ceiling, ahead) != reading) std::abort();
    if (dg::convertBySourceTextReader(text, chunk, {}, ceiling, intake, ahead) != conversion)
      std::abort();
  }
  return 0;
}
