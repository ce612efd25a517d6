// Terminal bytes of any kind, cut into reads at places chosen by the input: the keys must not
// depend on where the reads were cut, and a flush always leaves nothing pending.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "terminal/KeyDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned cutEvery = data[0] % 7 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  dg::KeyDecoder whole;
  std::vector<dg::KeyEvent> wholeEvents;
  whole.feed(bytes, wholeEvents);
  whole.flushPending(wholeEvents);

  dg::KeyDecoder pieces;
  std::vector<dg::KeyEvent> pieceEvents;
  for (std::size_t at = 0; at < bytes.size(); at += cutEvery) {
    pieces.feed(bytes.substr(at, cutEvery), pieceEvents);
  }
  pieces.flushPending(pieceEvents);

  if (whole.hasPending() || pieces.hasPending()) std::abort();
  if (wholeEvents != pieceEvents) std::abort();
  if (wholeEvents.size() > bytes.size()) std::abort();  // every event takes at least one byte

  for (const char byte : bytes) {
    const auto key = dg::streamByteKey(static_cast<unsigned char>(byte));
    if (key && key->code == dg::KeyCode::character && key->ch != static_cast<unsigned char>(byte)) {
      std::abort();
    }
  }
  return 0;
}
