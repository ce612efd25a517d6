/*
 * Tests the decoding of terminal input bytes into key events and cursor reports. A KeyDecoder
 * keeps an unfinished escape sequence between calls of feed, which appends the finished events to
 * the caller's vector; flushPending then settles what is left, while clear drops it. One table
 * drives the main test, which feeds the same bytes whole and one at a time and expects equal
 * events. streamByteKey is tested apart, as it turns a single byte into a key with no decoder
 * involved.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "terminal/KeyDecoder.h"

namespace dg {

// Readable failure messages for keys and events.
void PrintTo(const Key& key, std::ostream* os) {
  *os << "Key{" << static_cast<int>(key.code) << ", " << static_cast<int>(key.ch) << "}";
}
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads have to stand in dg
// itself, outside the unnamed namespace below.
void PrintTo(const KeyEvent& event, std::ostream* os) {
  if (const Key* key = std::get_if<Key>(&event)) {
    PrintTo(*key, os);
  } else {
    const auto& report = std::get<CursorReport>(event);
    *os << "CursorReport{" << report.row << ", " << report.column << "}";
  }
}

namespace {

using Events = std::vector<KeyEvent>;

Key k(KeyCode code) {
  return Key{code};
}
// Taking unsigned char keeps bytes from 128 up positive: 0xc3 is 195 here, also where plain char
// is signed.
Key c(unsigned char ch) {
  return Key{KeyCode::character, ch};
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  // True where the bytes stop inside something that may still grow: a lone ESC can be the Escape
  // key or the start of a sequence, and only the flush decides.
  bool pendingAfterFeed;
  Events expected;  // after the feed and a flush
};

// What follows an ESC decides its meaning: ESC and x make one `other`, but before CR it is the
// Escape key and CR still counts as enter. A control byte that breaks off a sequence is decoded in
// its own right too: "\x1b[1\r" gives other, then enter. The string with a zero byte passes its
// length, since a plain literal would end there.
const std::vector<DecodeCase> decodeCases = {
    // Single bytes.
    {"printable", "a~ ", false, {c('a'), c('~'), c(' ')}},
    {"high bytes are characters", "\xc3\xa9\xff", false, {c(0xc3), c(0xa9), c(0xff)}},
    {"enter", "\r\n", false, {k(KeyCode::enter), k(KeyCode::enter)}},
    {"backspace", "\x7f\b", false, {k(KeyCode::backspace), k(KeyCode::backspace)}},
    {"tab", "\t", false, {k(KeyCode::tab)}},
    {"ctrl c and ctrl backslash", "\x03\x1c", false, {k(KeyCode::breakKey), k(KeyCode::breakKey)}},
    {"other controls",
     std::string("\x01\x00\x1f", 3),
     false,
     {k(KeyCode::other), k(KeyCode::other), k(KeyCode::other)}},

    // Editing keys, in the forms of the usual terminals.
    {"csi arrows",
     "\x1b[A\x1b[B\x1b[C\x1b[D",
     false,
     {k(KeyCode::up), k(KeyCode::down), k(KeyCode::right), k(KeyCode::left)}},
    {"ss3 arrows",
     "\x1bOA\x1bOB\x1bOC\x1bOD",
     false,
     {k(KeyCode::up), k(KeyCode::down), k(KeyCode::right), k(KeyCode::left)}},
    {"home",
     "\x1b[H\x1bOH\x1b[1~\x1b[7~",
     false,
     {k(KeyCode::home), k(KeyCode::home), k(KeyCode::home), k(KeyCode::home)}},
    {"end",
     "\x1b[F\x1bOF\x1b[4~\x1b[8~",
     false,
     {k(KeyCode::end), k(KeyCode::end), k(KeyCode::end), k(KeyCode::end)}},
    {"insert and delete", "\x1b[2~\x1b[3~", false, {k(KeyCode::insert), k(KeyCode::del)}},
    {"ctrl left",
     "\x1b[1;5D\x1b[5D\x1bOd",
     false,
     {k(KeyCode::ctrlLeft), k(KeyCode::ctrlLeft), k(KeyCode::ctrlLeft)}},
    {"ctrl right",
     "\x1b[1;5C\x1b[5C\x1bOc",
     false,
     {k(KeyCode::ctrlRight), k(KeyCode::ctrlRight), k(KeyCode::ctrlRight)}},
    {"ctrl end",
     "\x1b[1;5F\x1b[4;5~\x1b[8^",
     false,
     {k(KeyCode::ctrlEnd), k(KeyCode::ctrlEnd), k(KeyCode::ctrlEnd)}},
    {"sequence then characters", "\x1b[Axy", false, {k(KeyCode::up), c('x'), c('y')}},

    // Unknown sequences are one refused key each, never stray characters.
    {"function keys",
     "\x1b[15~\x1bOP\x1b[[A",
     false,
     {k(KeyCode::other), k(KeyCode::other), k(KeyCode::other)}},
    {"modified arrow", "\x1b[1;2A", false, {k(KeyCode::other)}},
    {"alt with a key", "\x1bx\x1b\x7f", false, {k(KeyCode::other), k(KeyCode::other)}},
    {"private csi", "\x1b[?1;2c", false, {k(KeyCode::other)}},
    {"rxvt shifted key", "\x1b[2$z", false, {k(KeyCode::other), c('z')}},
    {"overlong parameters", "\x1b[" + std::string(100, '1') + "A", false, {k(KeyCode::other)}},
    {"control byte breaks a sequence", "\x1b[1\r", false, {k(KeyCode::other), k(KeyCode::enter)}},

    // Cursor reports.
    {"cursor report", "\x1b[12;40R", false, {CursorReport{12, 40}}},
    {"cursor report between keys", "1\x1b[1;1R2", false, {c('1'), CursorReport{1, 1}, c('2')}},
    {"not a cursor report", "\x1b[5R\x1b[;5R", false, {k(KeyCode::other), k(KeyCode::other)}},
    {"cursor report numbers are bounded",
     "\x1b[99999999999;7R",
     false,
     {CursorReport{1'000'000, 7}}},

    // The Escape key and unfinished sequences.
    {"lone escape", "\x1b", true, {k(KeyCode::escape)}},
    {"escape before a control", "\x1b\r", false, {k(KeyCode::escape), k(KeyCode::enter)}},
    {"escape before a high byte", "\x1b\xe9", false, {k(KeyCode::escape), c(0xe9)}},
    {"escape escape", "\x1b\x1b", true, {k(KeyCode::escape), k(KeyCode::escape)}},
    {"escape then arrow", "\x1b\x1b[A", false, {k(KeyCode::escape), k(KeyCode::up)}},
    {"unfinished csi", "\x1b[1;", true, {k(KeyCode::other)}},
    {"unfinished ss3", "\x1bO", true, {k(KeyCode::other)}},
    {"unfinished linux function key", "\x1b[[", true, {k(KeyCode::other)}},
};

TEST(KeyDecoder, DecodesWholeAndByteByByte) {
  for (const DecodeCase& tc : decodeCases) {
    SCOPED_TRACE(tc.name);

    KeyDecoder whole;
    Events wholeEvents;
    whole.feed(tc.bytes, wholeEvents);
    EXPECT_EQ(whole.hasPending(), tc.pendingAfterFeed);
    whole.flushPending(wholeEvents);
    EXPECT_FALSE(whole.hasPending());
    EXPECT_EQ(wholeEvents, tc.expected);

    // Reads may cut a sequence anywhere.
    KeyDecoder split;
    Events splitEvents;
    // The view points at the loop's own copy of the byte, so it is valid only during that call. No
    // flush comes between the bytes, because it would end a sequence early: ESC, [ and A would no
    // longer come out as up.
    for (const char byte : tc.bytes) split.feed(std::string_view(&byte, 1), splitEvents);
    split.flushPending(splitEvents);
    EXPECT_EQ(splitEvents, tc.expected);
  }
}

TEST(KeyDecoder, ClearDropsAPendingSequence) {
  KeyDecoder decoder;
  Events events;
  decoder.feed("\x1b[1", events);
  decoder.clear();
  // Had the sequence been kept, this A would complete "\x1b[1A"; after clear it is a plain
  // character.
  decoder.feed("A", events);
  EXPECT_EQ(events, Events{c('A')});
}

// The expectations differ from the decoder's table: 10, 28 and 127 give no key here but enter,
// breakKey and backspace there, and 27 is Escape at once, with no wait for more bytes.
TEST(KeyDecoder, StreamBytes) {
  const struct {
    unsigned char byte;
    std::optional<Key> expected;
  } cases[] = {
      {13, k(KeyCode::enter)},
      {10, std::nullopt},
      {27, k(KeyCode::escape)},
      {3, k(KeyCode::breakKey)},
      {8, k(KeyCode::backspace)},
      {9, k(KeyCode::tab)},
      {32, c(32)},
      {126, c(126)},
      {128, c(128)},
      {255, c(255)},
      {127, std::nullopt},
      {0, std::nullopt},
      {28, std::nullopt},
      {1, std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(static_cast<int>(tc.byte));
    EXPECT_EQ(streamByteKey(tc.byte), tc.expected);
  }
}

}  // namespace
}  // namespace dg
