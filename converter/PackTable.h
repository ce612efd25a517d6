#pragma once
// The shuffle orders that pack the digits of an 8-byte group to its front,
// shared by the source-text reader and the database writer.

#ifdef __x86_64__

namespace dg {

// For each 8-bit mask of digit places: the shuffle that packs those bytes to
// the front; 0x80 (a zero byte) behind them.
struct PackTable {
  alignas(16) unsigned char order[256][8];
  constexpr PackTable() : order{} {
    for (int mask = 0; mask < 256; ++mask) {
      int k = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (mask & (1 << bit)) order[mask][k++] = static_cast<unsigned char>(bit);
      for (; k < 8; ++k) order[mask][k] = 0x80;
    }
  }
};

inline constexpr PackTable packTable;

}  // namespace dg

#endif
