#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace dg {

enum class KeyCode {
  character,
  enter,
  backspace,
  escape,
  tab,
  left,
  right,
  up,
  down,
  home,
  end,
  insert,
  del,
  ctrlLeft,
  ctrlRight,
  ctrlEnd,
  breakKey,
  other
};

struct Key {
  KeyCode code;
  unsigned char ch = 0;  // the byte, for KeyCode::character only

  friend bool operator==(const Key&, const Key&) = default;
};

// The terminal's answer to ESC [ 6 n: ESC [ row ; column R (both counted from 1).
struct CursorReport {
  int row = 0;
  int column = 0;

  friend bool operator==(const CursorReport&, const CursorReport&) = default;
};

using KeyEvent = std::variant<Key, CursorReport>;

// Turns the bytes of a terminal in raw mode into keys. Decoding is incremental: bytes may arrive
// in any split, and a sequence cut by a read stays pending until the rest comes or the caller
// gives up waiting and calls flushPending.
class KeyDecoder {
 public:
  // Decodes bytes and appends the finished keys and cursor reports to events.
  void feed(std::string_view bytes, std::vector<KeyEvent>& events);

  // True while an ESC or an unfinished sequence waits for its next bytes.
  [[nodiscard]] bool hasPending() const noexcept { return state_ != State::ground; }

  // Gives up on the pending bytes: a lone ESC becomes the escape key, an unfinished sequence
  // one refused key (KeyCode::other).
  void flushPending(std::vector<KeyEvent>& events);

  // Drops pending bytes without a key.
  void clear() noexcept;

 private:
  enum class State : unsigned char { ground, escape, csi, csiBracket, ss3 };

  void feedByte(unsigned char byte, std::vector<KeyEvent>& events);
  // feedByte in each state but the ground.
  void afterEscape(unsigned char byte, std::vector<KeyEvent>& events);
  void inControlSequence(unsigned char byte, std::vector<KeyEvent>& events);
  void afterCsiBracket(unsigned char byte, std::vector<KeyEvent>& events);
  void inSs3(unsigned char byte, std::vector<KeyEvent>& events);
  void abandon(unsigned char byte, std::vector<KeyEvent>& events);
  void finishSequence(unsigned char final, std::vector<KeyEvent>& events);
  [[nodiscard]] KeyEvent sequenceEvent(unsigned char final) const noexcept;
  void startSequence(State state) noexcept;
  void addParam(unsigned char byte) noexcept;

  static constexpr std::size_t maxParams = 16;

  State state_ = State::ground;
  std::array<char, maxParams> params_{};
  std::size_t paramLength_ = 0;
  bool paramsOverflow_ = false;
};

// The key of one byte of a standard input that is not a terminal; nullopt for a byte that is
// ignored there (10, 127 and the control bytes without a meaning).
[[nodiscard]] std::optional<Key> streamByteKey(unsigned char byte) noexcept;

}  // namespace dg
