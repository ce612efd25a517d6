/*
 * Turns the bytes a terminal sends into key events and cursor reports, one byte at a time. The
 * decoder's state and collected parameters outlive a call of feed, so a sequence may arrive split
 * over several reads. Plain bytes become keys at once; ESC opens a sequence, which is looked up in
 * a table when its final byte comes. A lone ESC looks like the start of a sequence until another
 * byte follows or flushPending settles it. streamByteKey stands apart and judges a single byte
 * without any state.
 */
#include "terminal/KeyDecoder.h"

#include <algorithm>

namespace dg {

namespace {

constexpr unsigned char esc = 27;

// How the sequence began: csi is ESC [ and ss3 is ESC O.
enum class Introducer : unsigned char { csi, ss3 };

// One row matches when introducer, final byte and the whole parameter text agree: "1;5" with 'C'
// is ctrlRight, while "1;2" with 'C' matches no row.
struct SequenceKey {
  Introducer introducer;
  std::string_view params;
  unsigned char final;
  KeyCode code;
};

// The sequences of xterm, VT220, rxvt and the Linux console that name an editing key.
// Everything else that completes is a refused key.
constexpr SequenceKey sequenceKeys[] = {
    {Introducer::csi, "", 'A', KeyCode::up},
    {Introducer::csi, "", 'B', KeyCode::down},
    {Introducer::csi, "", 'C', KeyCode::right},
    {Introducer::csi, "", 'D', KeyCode::left},
    {Introducer::csi, "1", 'A', KeyCode::up},
    {Introducer::csi, "1", 'B', KeyCode::down},
    {Introducer::csi, "1", 'C', KeyCode::right},
    {Introducer::csi, "1", 'D', KeyCode::left},
    {Introducer::csi, "1;5", 'C', KeyCode::ctrlRight},
    {Introducer::csi, "1;5", 'D', KeyCode::ctrlLeft},
    {Introducer::csi, "5", 'C', KeyCode::ctrlRight},
    {Introducer::csi, "5", 'D', KeyCode::ctrlLeft},
    {Introducer::csi, "", 'H', KeyCode::home},
    {Introducer::csi, "", 'F', KeyCode::end},
    {Introducer::csi, "1", 'H', KeyCode::home},
    {Introducer::csi, "1", 'F', KeyCode::end},
    {Introducer::csi, "1;5", 'F', KeyCode::ctrlEnd},
    {Introducer::csi, "1", '~', KeyCode::home},
    {Introducer::csi, "7", '~', KeyCode::home},
    {Introducer::csi, "4", '~', KeyCode::end},
    {Introducer::csi, "8", '~', KeyCode::end},
    {Introducer::csi, "2", '~', KeyCode::insert},
    {Introducer::csi, "3", '~', KeyCode::del},
    {Introducer::csi, "4;5", '~', KeyCode::ctrlEnd},
    {Introducer::csi, "8;5", '~', KeyCode::ctrlEnd},
    {Introducer::csi, "8", '^', KeyCode::ctrlEnd},
    {Introducer::csi, "4", '^', KeyCode::ctrlEnd},
    {Introducer::ss3, "", 'A', KeyCode::up},
    {Introducer::ss3, "", 'B', KeyCode::down},
    {Introducer::ss3, "", 'C', KeyCode::right},
    {Introducer::ss3, "", 'D', KeyCode::left},
    {Introducer::ss3, "", 'H', KeyCode::home},
    {Introducer::ss3, "", 'F', KeyCode::end},
    {Introducer::ss3, "", 'd', KeyCode::ctrlLeft},
    {Introducer::ss3, "", 'c', KeyCode::ctrlRight},
};

// Decodes a byte outside any sequence. ESC does not get here, since feedByte takes it first; the
// remaining control bytes come out as refused keys, and bytes from 128 up count as characters.
Key groundKey(unsigned char byte) noexcept {
  switch (byte) {
    case 13:
    case 10:
      return {KeyCode::enter};
    case 127:
    case 8:
      return {KeyCode::backspace};
    case 9:
      return {KeyCode::tab};
    case 3:   // Ctrl+C
    case 28:  // Ctrl+\, the terminal's Ctrl+Break
      return {KeyCode::breakKey};
    default:
      break;
  }
  if (byte >= 32) return {KeyCode::character, byte};
  return {KeyCode::other};
}

bool isParamOrIntermediate(unsigned char byte) noexcept {
  return byte >= 0x20 && byte <= 0x3F;
}
bool isFinal(unsigned char byte) noexcept {
  return byte >= 0x40 && byte <= 0x7E;
}

// "row;column" with both numbers present and nothing else.
std::optional<CursorReport> parseCursorReport(std::string_view params) noexcept {
  // Clamping after each digit keeps the next step, at most 10,000,009, within an int however many
  // digits come.
  constexpr int limit = 1'000'000;
  CursorReport report;
  // The pointer also tells which number is being read, so a second ';' is refused. Digits are
  // added onto what the field holds, so both must start at 0. "12;40" gives row 1, then 12, then
  // column 4, then 40.
  int* field = &report.row;
  bool digitSeen = false;
  for (const char c : params) {
    if (c == ';' && field == &report.row && digitSeen) {
      field = &report.column;
      digitSeen = false;
    } else if (c >= '0' && c <= '9') {
      *field = std::min(*field * 10 + (c - '0'), limit);
      digitSeen = true;
    } else {
      return std::nullopt;
    }
  }
  // Refuses "12", which never left the row, and "12;", which has no column digit.
  if (field != &report.column || !digitSeen) return std::nullopt;
  return report;
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes, std::vector<KeyEvent>& events) {
  for (const char c : bytes) feedByte(static_cast<unsigned char>(c), events);
}

// For when no more bytes are expected: a lone ESC becomes the Escape key, a sequence broken off
// later one refused key, and with nothing pending no event is added.
void KeyDecoder::flushPending(std::vector<KeyEvent>& events) {
  if (state_ == State::escape) {
    events.emplace_back(Key{KeyCode::escape});
  } else if (state_ != State::ground) {
    events.emplace_back(Key{KeyCode::other});
  }
  clear();
}

void KeyDecoder::clear() noexcept {
  startSequence(State::ground);
}

void KeyDecoder::startSequence(State state) noexcept {
  state_ = state;
  // The old bytes can stay in the buffer, as only the first paramLength_ are ever looked at.
  paramLength_ = 0;
  paramsOverflow_ = false;
}

void KeyDecoder::addParam(unsigned char byte) noexcept {
  // Longer parameters than any key uses only need to be known as too long.
  if (paramLength_ < params_.size()) {
    params_[paramLength_++] = static_cast<char>(byte);
  } else {
    paramsOverflow_ = true;
  }
}

void KeyDecoder::feedByte(unsigned char byte, std::vector<KeyEvent>& events) {
  switch (state_) {
    case State::ground:
      if (byte == esc) {
        state_ = State::escape;
      } else {
        events.emplace_back(groundKey(byte));
      }
      return;
    case State::escape:
      return afterEscape(byte, events);
    case State::csi:
      return inControlSequence(byte, events);
    case State::csiBracket:
      return afterCsiBracket(byte, events);
    case State::ss3:
      return inSs3(byte, events);
  }
}

// A byte that cannot continue the pending sequence ends it as a refused key and is then
// decoded afresh, so a stray byte never swallows the key that follows it.
void KeyDecoder::abandon(unsigned char byte, std::vector<KeyEvent>& events) {
  events.emplace_back(Key{KeyCode::other});
  // Back to ground before the byte is fed again; in the old state it would be abandoned again
  // without end. After ESC [ 1 ESC, the second ESC thus opens a new sequence.
  clear();
  feedByte(byte, events);
}

// '[' and 'O' must be tested before the printable range, which contains them both.
void KeyDecoder::afterEscape(unsigned char byte, std::vector<KeyEvent>& events) {
  if (byte == '[') {
    startSequence(State::csi);
  } else if (byte == 'O') {
    startSequence(State::ss3);
  } else if (byte >= 0x20 && byte <= 0x7F) {
    // Alt with a key: a sequence of its own, and no use at the prompt.
    events.emplace_back(Key{KeyCode::other});
    clear();
  } else {
    // Nothing starts with this byte: the ESC was the Escape key by itself.
    events.emplace_back(Key{KeyCode::escape});
    // ESC followed by Enter gives two keys, escape and enter; ESC ESC gives one escape and leaves
    // the second ESC pending.
    clear();
    feedByte(byte, events);
  }
}

void KeyDecoder::inControlSequence(unsigned char byte, std::vector<KeyEvent>& events) {
  // Only a '[' directly after ESC [ counts here; after a parameter it is an ordinary final byte.
  if (byte == '[' && paramLength_ == 0 && !paramsOverflow_) {
    // One more byte is taken, so that its letter does not show up as a typed character.
    state_ = State::csiBracket;  // Linux console F1..F5: ESC [ [ A..E
  } else if (byte == '$') {
    // Must come before the parameter test, whose range includes '$'. No table row ends in it, so
    // the key is refused as a whole.
    finishSequence(byte, events);  // rxvt ends shifted keys with '$'
  } else if (isParamOrIntermediate(byte)) {
    addParam(byte);
  } else if (isFinal(byte)) {
    finishSequence(byte, events);
  } else {
    abandon(byte, events);
  }
}

void KeyDecoder::afterCsiBracket(unsigned char byte, std::vector<KeyEvent>& events) {
  if (byte >= 0x20 && byte <= 0x7E) {
    events.emplace_back(Key{KeyCode::other});
    clear();
  } else {
    abandon(byte, events);
  }
}

void KeyDecoder::inSs3(unsigned char byte, std::vector<KeyEvent>& events) {
  if (isParamOrIntermediate(byte)) {
    addParam(byte);
  } else if (isFinal(byte)) {
    finishSequence(byte, events);
  } else {
    abandon(byte, events);
  }
}

void KeyDecoder::finishSequence(unsigned char final, std::vector<KeyEvent>& events) {
  // The event is built before clear, because it depends on the state and parameters that clear
  // resets.
  events.push_back(sequenceEvent(final));
  clear();
}

KeyEvent KeyDecoder::sequenceEvent(unsigned char final) const noexcept {
  // The bytes held are only the beginning here and might match a row that the full text does not.
  if (paramsOverflow_) return Key{KeyCode::other};
  const Introducer introducer = state_ == State::ss3 ? Introducer::ss3 : Introducer::csi;
  const std::string_view params(params_.data(), paramLength_);
  if (introducer == Introducer::csi && final == 'R') {
    // An 'R' without two proper numbers falls through to the table, which has no such row, and
    // ends as a refused key.
    if (const auto report = parseCursorReport(params)) return *report;
  }
  for (const SequenceKey& entry : sequenceKeys) {
    if (entry.introducer == introducer && entry.final == final && entry.params == params) {
      return Key{entry.code};
    }
  }
  return Key{KeyCode::other};
}

// Unlike groundKey, this reports ESC as Escape at once and gives no key for 10, 28 or 127.
std::optional<Key> streamByteKey(unsigned char byte) noexcept {
  switch (byte) {
    case 13:
      return Key{KeyCode::enter};
    case 27:
      return Key{KeyCode::escape};
    case 3:
      return Key{KeyCode::breakKey};
    case 8:
      return Key{KeyCode::backspace};
    case 9:
      return Key{KeyCode::tab};
    default:
      break;
  }
  if ((byte >= 32 && byte <= 126) || byte >= 128) return Key{KeyCode::character, byte};
  return std::nullopt;
}

}  // namespace dg
