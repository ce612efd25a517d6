#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/KeyDecoder.h"

namespace dg {

// Keys from standard input. On a terminal (already put in raw mode by the caller) the bytes are
// decoded into keys; any other input gives one byte per key, read ahead in chunks.
class Keyboard {
 public:
  // The same answers as the scan's stop source: go on, stop (Escape), the input's end.
  enum class Answer { goOn, stop, inputEnded };

  struct Poll {
    Answer answer;
    // goOn: the positions taken, all of the batch unless the input would have to wait
    // for more (a pipe, say: the rest is polled again); stop / inputEnded: the 0-based index
    // in the batch of the position that met the Escape or the end (positions before it went on).
    std::uint64_t taken;

    friend bool operator==(const Poll&, const Poll&) = default;
  };

  // How long an ESC waits for the rest of its sequence.
  static constexpr int escapeWaitMs = 50;

  explicit Keyboard(int fd = 0);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // True once the end of the input has been met (EOF, or a terminal's hang-up or EIO).
  [[nodiscard]] bool inputEnded() const noexcept { return ended_; }
  // True when the input ended by a read error (EBADF under nohup, EIO), not at its end.
  [[nodiscard]] bool readFailed() const noexcept { return failed_; }

  // Waits for the next key; nullopt at the end of the input.
  // Cursor reports are dropped.
  std::optional<Key> readKey();

  // One key poll for each of `positions` positions, stopping at the first Escape or at the
  // end of the input, without a call per byte. A terminal gives the keys waiting (one per
  // position) and never waits; other input gives one byte per position.
  Poll pollKeys(std::uint64_t positions);

  // Called before every read that may wait, and when `wakeFd` becomes readable during a
  // wait: it hands the output on, carries out the terminal's events and returns the bytes
  // typed meanwhile. Also called once per poll of the scan, its safe point.
  void setWaitPoint(std::function<std::string()> waitPoint, int wakeFd);
  // The terminal's suspend key: it stops the program (as SIGTSTP does) instead of being a key.
  void setSuspendKey(int byte) { suspendKey_ = byte; }

  // Bytes typed ahead that were read from the terminal before this keyboard saw them; they
  // become the first keys. Ignored when the input is not a terminal (they are not input then).
  void addWaiting(std::string_view bytes);

  // Seekable input: moves the file offset back to just after the last byte taken. Called by
  // the destructor too; call it before ending the program by a route that skips destructors.
  void rewindUnread() noexcept;

 private:
  enum class Source { terminal, stream, zeroDevice };
  enum class ReadOutcome { data, timeout, ended };

  // Terminal side.
  ReadOutcome readTerminal(int timeoutMs);
  void feedTerminal(std::string_view bytes);
  void atWaitPoint();
  // Waits until fd_ is readable or the timeout passes; false on a time-out.
  bool waitReadable(int timeoutMs);
  void fillFromTerminal(bool block);
  void takeEvents();

  // Stream side.
  bool refill();

  int fd_;
  std::function<std::string()> waitPoint_;
  int wakeFd_ = -1;
  int suspendKey_ = -1;
  Source source_ = Source::stream;
  bool seekable_ = false;
  bool ended_ = false;
  bool failed_ = false;

  KeyDecoder decoder_;
  std::vector<KeyEvent> events_;
  std::deque<Key> waiting_;

  std::vector<unsigned char> buffer_;
  std::size_t bufferPos_ = 0;
  std::size_t bufferEnd_ = 0;
};

}  // namespace dg
