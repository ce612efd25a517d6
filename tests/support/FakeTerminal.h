#pragma once
// A scripted twin of the terminal's descriptors: the bytes written are kept
// and shown on a grid of cells (CellScreen), the window's size comes from the
// test, the cursor's place from the grid unless the test scripts the answers,
// and the signals a terminal would send are noted through the program's own
// handlers (raised in this process once the Terminal has installed them).

#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "CellScreen.h"
#include "terminal/Terminal.h"
#include "terminal/TerminalDevice.h"

namespace dg {

class FakeTerminal final : public TerminalDevice {
 public:
  // Numbers no real descriptor of the test has.
  static constexpr int inFd = 900;
  static constexpr int outFd = 901;
  static constexpr int ttyFd = 902;

  // The settings a shell leaves: lines collected, echo, the signal keys.
  static termios shellSettings() {
    termios t{};
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
    t.c_cc[VMIN] = 1;
    t.c_cc[VSUSP] = 26;
    return t;
  }

  FakeTerminal() {
    settings[inFd] = shellSettings();
    settings[outFd] = shellSettings();
  }

  // What the test scripts.
  int columns = 80;
  int rows = 25;
  bool inputIsTerminal = true;
  bool outputIsTerminal = true;
  bool foreground = true;
  // The answers to the questions where the cursor stands, in turn, each
  // putting the grid's cursor there (clamped to it): a terminal that says so.
  // None left: the grid's cursor while `repeatsPlace`, otherwise no answer. A
  // question right after a move to the far corner is answered with the size.
  std::deque<Terminal::Position> answers;
  bool repeatsPlace = true;
  // A window being dragged: the sizes it takes in turn, one at each question
  // for the size, the pty told at once.
  std::deque<std::pair<int, int>> dragged;
  // A multiplexer that tells the pty late: the size the pty keeps telling
  // after the window changed, until the window next answers for its size.
  std::optional<std::pair<int, int>> ptyTellsLate;
  // Keys typed before the next answer.
  std::string typed;
  // Carried out while the program is stopped (the shell writes, the window
  // changes); a continue is noted after it.
  std::function<void()> whileStopped;
  // Output refused to the background (stty tostop): a write there notes
  // SIGTTOU and takes nothing.
  bool backgroundStops = false;

  // What the program did.
  std::string written;  // every byte to the output
  std::map<int, termios> settings;
  std::vector<int> stops;  // the signals the program stopped by
  int sizeQueries = 0;

  // A size change the window makes: with `signal`, SIGWINCH as the terminal
  // sends it; without, found only by the size ioctl.
  void resize(int newColumns, int newRows, bool signal) {
    columns = newColumns;
    rows = newRows;
    if (signal) note(SIGWINCH);
  }
  // A signal as the terminal or a shell would send it; the Terminal's handler
  // must be in place, or a stop would stop the test.
  static void note(int signal) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    if (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN) {
      std::fprintf(stderr, "FakeTerminal: signal %d noted before the handlers\n", signal);
      std::abort();
    }
    ::raise(signal);
  }
  // What the window shows, at its present size (rewrapped after a change).
  CellScreen& screen() {
    screen_.resize(columns, rows);
    return screen_;
  }
  // Row `row` (1-based) of the window, its blanks at the end left off.
  std::string row(int row) { return screen().row(row); }
  Terminal::Position cursor() {
    const CellScreen::Place at = screen().cursor();
    return {at.row, at.column};
  }
  // Bytes another program (the shell) writes to the window.
  void othersWrite(std::string_view bytes) {
    written += bytes;
    arrived_ += bytes;
    screen().feed(bytes);
  }
  // The bytes written since the last call.
  std::string takeWritten() {
    std::string bytes = written.substr(taken_);
    taken_ = written.size();
    return bytes;
  }
  bool settingsAre(int fd, const termios& t) const {
    const termios& now = settings.at(fd);
    return now.c_iflag == t.c_iflag && now.c_lflag == t.c_lflag &&
           std::memcmp(now.c_cc, t.c_cc, sizeof t.c_cc) == 0;
  }

  bool isTerminal(int fd) const override {
    if (fd == inFd) return inputIsTerminal;
    if (fd == outFd) return outputIsTerminal;
    return fd == ttyFd;
  }
  int openControlling() override {
    settings[ttyFd] = shellSettings();
    return ttyFd;
  }
  void close(int) override {}
  bool getModes(int fd, termios& modes) const override {
    const auto found = settings.find(fd);
    if (found == settings.end() || !isTerminal(fd)) return false;
    modes = found->second;
    return true;
  }
  void setModes(int fd, const termios& modes) override { settings[fd] = modes; }
  bool windowSize(int fd, int& c, int& r) const override {
    if (!isTerminal(fd)) return false;
    ++const_cast<FakeTerminal*>(this)->sizeQueries;
    std::tie(c, r) = ptyTellsLate.value_or(std::pair{columns, rows});
    return true;
  }
  bool inForeground(int) const override { return foreground; }
  ssize_t write(int fd, const char* bytes, std::size_t length) override {
    if (fd != outFd) {
      errno = EBADF;
      return -1;
    }
    if (backgroundStops && !foreground) {
      note(SIGTTOU);
      errno = EINTR;
      return -1;
    }
    written.append(bytes, length);
    // The output's own settings may turn a line feed into CR LF on the way.
    std::string onTheWay(bytes, length);
    const termios& out = settings[outFd];
    if ((out.c_oflag & OPOST) != 0 && (out.c_oflag & ONLCR) != 0) {
      onTheWay.clear();
      for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] == '\n') onTheWay += '\r';
        onTheWay += bytes[i];
      }
    }
    const std::size_t start = arrived_.size();
    arrived_ += onTheWay;
    screen().feed(onTheWay, [this, start](std::size_t last) { answer(start + last + 1); });
    return static_cast<ssize_t>(length);
  }
  ssize_t read(int, char* bytes, std::size_t length) override {
    const std::size_t n = std::min(length, input_.size());
    std::memcpy(bytes, input_.data(), n);
    input_.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  // Nothing is waited for: what the terminal has to say is there already.
  int waitReadable(int, int) override { return input_.empty() ? 0 : 1; }
  int waitWritable(int, int) override { return 1; }
  void stopBy(int signal) override {
    stops.push_back(signal);
    if (whileStopped) whileStopped();
    note(SIGCONT);
  }

 private:
  // The answer to the question whose bytes end at `end` of what arrived.
  void answer(std::size_t end) {
    // Asked right after a move to the far corner: the answer is the size.
    static constexpr std::string_view farCorner = "\x1b[9999;9999H\x1b[6n";
    const bool sizeAsked =
        end >= farCorner.size() &&
        arrived_.compare(end - farCorner.size(), farCorner.size(), farCorner) == 0;
    // Asked right after the character that tells a terminal taking UTF-8: the
    // cursor as the grid has it, which takes the character as one cell.
    static constexpr std::string_view utf8Probe = "\xc3\xa9\x1b[6n";
    const bool probe = end >= utf8Probe.size() &&
                       arrived_.compare(end - utf8Probe.size(), utf8Probe.size(), utf8Probe) == 0;
    // Asked right after the cursor is put back (behind the far corner's
    // question): where it stands, a scripted place being one the terminal's
    // cursor had before the corner was asked.
    static constexpr std::string_view putBack =
        "\x1b"
        "8\x1b[6n";
    const bool afterPutBack = end >= putBack.size() &&
                              arrived_.compare(end - putBack.size(), putBack.size(), putBack) == 0;
    input_ += typed;
    typed.clear();
    std::optional<Terminal::Position> p;
    if (probe || afterPutBack) {
      p = cursor();
    } else if (sizeAsked) {
      if (!dragged.empty()) {
        std::tie(columns, rows) = dragged.front();
        dragged.pop_front();
        screen_.resize(columns, rows);
      }
      p = Terminal::Position{rows, columns};
      ptyTellsLate.reset();
    } else if (!answers.empty()) {
      p = answers.front();
      answers.pop_front();
      screen().place(p->row, p->column);
    } else if (repeatsPlace) {
      p = cursor();
    }
    if (p) input_ += "\x1b[" + std::to_string(p->row) + ';' + std::to_string(p->column) + 'R';
  }

  CellScreen screen_{80, 25};
  std::string arrived_;  // every byte the window was sent, as it arrived
  std::string input_;    // what the answer side has to read
  std::size_t taken_ = 0;
};

// Bytes as text a test can show: ESC as ^[, other control bytes as ^ and a letter.
inline std::string shown(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32) {
      text += '^';
      text += static_cast<char>(byte + 64);
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace dg
