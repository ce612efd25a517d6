#include "terminal/Terminal.h"

#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>
#include <vector>

#include "terminal/KeyDecoder.h"
#include "terminal/TerminalCodes.h"

namespace dg {

namespace {

constexpr int answerTimeoutMs = 500;
// How long an answer to a pace question is waited for: a slow link shows what
// is in flight before it answers.
constexpr int paceTimeoutMs = 2000;
// How long after the question a late answer is still waited for at the end.
constexpr int lateAnswerMs = 1000;

// Finds the cursor-position report in `bytes` with the key decoder, so that
// one bounded parser reads it; the report's bytes are cut out of `bytes`.
std::optional<Terminal::Position> cutPositionReport(std::string& bytes) {
  KeyDecoder decoder;
  std::vector<KeyEvent> events;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!decoder.hasPending() || bytes[i] == '\x1b') start = i;
    decoder.feed(std::string_view(bytes).substr(i, 1), events);
    for (const KeyEvent& event : events) {
      if (const auto* report = std::get_if<CursorReport>(&event)) {
        bytes.erase(start, i + 1 - start);
        return Terminal::Position{report->row, report->column};
      }
    }
    events.clear();
  }
  return std::nullopt;
}

// Marks the main flow as inside a terminal write, for an ending signal.
class WritingMark {
 public:
  explicit WritingMark(TerminalSignals& signals) : signals_(signals), outer_(signals.writing()) {
    signals_.setWriting(true);
  }
  ~WritingMark() { signals_.setWriting(outer_); }
  WritingMark(const WritingMark&) = delete;
  WritingMark& operator=(const WritingMark&) = delete;

 private:
  TerminalSignals& signals_;
  bool outer_;  // a write around this one (the give-back of a stop inside a write)
};

}  // namespace

Terminal::Terminal(int inFd, int outFd)
    : ownDevice_(std::make_unique<DescriptorDevice>()),
      device_(*ownDevice_),
      inFd_(inFd),
      outFd_(outFd) {}

Terminal::Terminal(TerminalDevice& device, int inFd, int outFd)
    : device_(device), inFd_(inFd), outFd_(outFd) {}

Terminal::~Terminal() {
  giveBackForGood();
  if (ttyFd_ >= 0) device_.close(ttyFd_);
}

bool Terminal::outputIsTerminal() const {
  return device_.isTerminal(outFd_);
}
bool Terminal::inputIsTerminal() const {
  return device_.isTerminal(inFd_);
}

int Terminal::modesFd() const {
  if (keyboardFd_ >= 0) return keyboardFd_;
  return outputIsTerminal() ? outFd_ : -1;
}

void Terminal::setUp(KeyboardMode mode, bool screen) {
  if (inputIsTerminal()) {
    keyboardFd_ = inFd_;
  } else if (screen) {
    ttyFd_ = device_.openControlling();
    keyboardFd_ = ttyFd_;
    mode = KeyboardMode::quiet;  // the keyboard is not read; only answers are
  }
  answerFd_ = screen ? keyboardFd_ : -1;
  TerminalSignals::GiveBack giveBack;
  giveBack.modesFd = keyboardFd_;
  giveBack.outFd = screen ? outFd_ : -1;
  if (keyboardFd_ >= 0 && device_.getModes(keyboardFd_, saved_)) {
    modesSaved_ = true;
    active_ = saved_;
    active_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    if (mode == KeyboardMode::raw) {
      active_.c_lflag &= ~static_cast<tcflag_t>(ISIG | IEXTEN);
      active_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    }
    active_.c_cc[VMIN] = 1;
    active_.c_cc[VTIME] = 0;
    giveBack.modesSaved = true;
    giveBack.saved = saved_;
    giveBack.active = active_;
    giveBack.flowOff = active_;
    giveBack.flowOff.c_iflag &= ~static_cast<tcflag_t>(IXON);
  }
  finished_ = false;
  signals_.install(giveBack);
  if (!device_.inForeground(modesFd())) {
    setUpDue_ = true;  // started in the background: set up once in the foreground
    return;
  }
  leaveCursorWhereItIs();
  taken_ = true;
  signals_.setTaken(true);
  if (modesSaved_) device_.setModes(keyboardFd_, active_);
}

int Terminal::suspendKey() const {
  if (!modesSaved_ || keyboardFd_ != inFd_) return -1;
  const cc_t key = saved_.c_cc[VSUSP];
  return key == _POSIX_VDISABLE ? -1 : key;
}

Terminal::Size Terminal::windowSize() const {
  int columns = 0;
  int rows = 0;
  if (device_.windowSize(outFd_, columns, rows) && columns > 0 && rows > 0) return {columns, rows};
  return {80, 25};
}

Terminal::Size Terminal::size() {
  const Size now = windowSize();
  if (size_.columns != 0 && (now.columns != size_.columns || now.rows != size_.rows))
    sizeFound_ = std::chrono::steady_clock::now();
  size_ = now;
  return size_;
}

bool Terminal::sizeChanged() const {
  if (size_.columns == 0) return false;
  const Size now = windowSize();
  return now.columns != size_.columns || now.rows != size_.rows;
}

void Terminal::waitForSteadySize(std::chrono::milliseconds hold, std::chrono::milliseconds most,
                                 bool keyEnds) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    // Held since the last wait saw it change: two waits in a row (the
    // prompt's, then the set-up's) wait once.
    const Size size = windowSize();
    const auto now = Clock::now();
    if (size.columns != steadySize_.columns || size.rows != steadySize_.rows) {
      steadySize_ = size;
      steadySince_ = now;
    }
    if (now - steadySince_ >= hold || now - start >= most || signals_.stopPending()) return;
    // A key typed (Escape, say) may end the wait: no question is on its way
    // now, so whatever the answer side has to read is the keyboard's.
    if (!keyEnds || answerFd_ < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    else if (device_.waitReadable(answerFd_, 10) > 0)
      return;
  }
}

std::vector<Terminal::Position> Terminal::askCursorPositions(std::string_view questions, int count,
                                                             std::string& typedAhead) {
  std::vector<Position> answers;
  if (answerFd_ < 0 || !device_.inForeground(answerFd_)) return answers;
  write(questions);
  std::string bytes;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(answerTimeoutMs);
  while (static_cast<int>(answers.size()) < count) {
    // A report read together with the one before is taken before any wait.
    auto position = cutPositionReport(bytes);
    if (!position) position = readAnswer(deadline, bytes);
    if (!position) break;
    answers.push_back(*position);
  }
  typedAhead += bytes;
  // Every answer in: what went before the questions is shown.
  if (static_cast<int>(answers.size()) == count) pace_.measured(std::chrono::steady_clock::now());
  if (static_cast<int>(answers.size()) < count) {
    pace_.end();  // a terminal that does not answer cannot be measured
    unanswered_ = true;
    askedAt_ = std::chrono::steady_clock::now() - std::chrono::milliseconds(answerTimeoutMs);
  }
  return answers;
}

// Reads the answer side until a cursor report has come or `deadline` has
// passed; what has come already is taken even at the deadline. The report is
// cut out of `bytes`, which keeps the other bytes read.
std::optional<Terminal::Position> Terminal::readAnswer(
    std::chrono::steady_clock::time_point deadline, std::string& bytes) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready =
        device_.waitReadable(answerFd_, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[256];
    const ssize_t n = device_.read(answerFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (auto position = cutPositionReport(bytes)) return position;
  }
}

std::size_t Terminal::write(std::string_view bytes) {
  const std::size_t length = bytes.size();
  WritingMark mark(signals_);
  while (!bytes.empty()) {
    ssize_t n = device_.write(outFd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      // A terminal that refuses output to the background: nothing half
      // written is given back meanwhile.
      if (signals_.stopPending() && !device_.inForeground(modesFd())) {
        if (!finished_) return length - bytes.size();
        if (int signal = signals_.takeStop()) stop(signal);
      }
    } else if (n < 0 && errno == EAGAIN) {
      device_.waitWritable(outFd_, 100);
    } else {
      return length;  // the output takes no more: the rest is lost
    }
  }
  pace_.sent(length);
  return length;
}

bool Terminal::pacing() const {
  return answerFd_ >= 0 && taken_ && !pace_.ended() && device_.inForeground(answerFd_);
}

// The answer is waited for here and now, so that none is left on its way to
// be taken for another's or to reach the shell.
void Terminal::paceOutput(std::size_t next, std::size_t floor) {
  if (!pacing() || !pace_.mustAsk(next, floor) || signals_.pending()) return;
  std::string question;
  codes::askCursorPosition(question);
  write(question);
  const auto asked = std::chrono::steady_clock::now();
  std::string bytes;
  signals_.setAsking(true);
  const bool answered =
      readAnswer(asked + std::chrono::milliseconds(paceTimeoutMs), bytes).has_value();
  signals_.setAsking(false);
  if (answered) {
    pace_.measured(std::chrono::steady_clock::now());
  } else {
    // A terminal that stops answering is not asked again; a late answer is
    // still taken off at the end.
    pace_.end();
    unanswered_ = true;
    askedAt_ = asked;
  }
  typed_ += bytes;
}

void Terminal::leaveCursorAt(int row, int column) {
  if (row == leaveRow_ && column == leaveColumn_) return;
  leaveRow_ = row;
  leaveColumn_ = column;
  leave_.clear();
  // For an ending signal, which may cut a write short: a CAN first ends a cut
  // sequence, and the move names the row, the cursor being anywhere in what
  // the cut write would have drawn.
  leave_ += '\x18';
  codes::fullScrollRegion(leave_);
  codes::moveTo(leave_, row, column);
  // The shell's message goes on a fresh row, never inside a hit line.
  if (column > 1) leave_ += "\r\n";
  appendShellState(leave_);
  signals_.publishLeave(leave_);
}

// Until the console's model knows a row again (at the start, after a
// continue), an ending gives the screen back around the cursor where it stands:
// the set-up's scroll region and hidden cursor never outlive it, whichever of
// its bytes has gone out.
void Terminal::leaveCursorWhereItIs() {
  leaveRow_ = leaveColumn_ = 0;
  leave_ = '\x18';
  leave_ += giveBackBytes();
  signals_.publishLeave(leave_);
}

// An ending signal meanwhile still finds the terminal taken, and gives it back
// itself: the mark goes only once everything is back.
void Terminal::handBack(bool forGood) {
  if (!taken_) return;
  taken_ = false;
  if (device_.inForeground(modesFd())) {
    if (answerFd_ >= 0) write(giveBackBytes());
    if (forGood) drainLateAnswer();  // while the modes still let a lone answer through
    putBackModes();
  }
  signals_.setTaken(false);
}

// The settings of the start come back only where this program's still stand:
// a pager reading the same terminal may have set its own, and put the real
// ones back already.
void Terminal::putBackModes() {
  termios now{};
  if (modesSaved_ && device_.getModes(keyboardFd_, now) &&
      TerminalSignals::sameSettings(now, active_))
    device_.setModes(keyboardFd_, saved_);
}

// From the main flow every write is whole and ends with the terminal's cursor
// where the console's model says, so the bytes name no row: a size change
// landing while they, or the output before them, are still on their way moves
// the cursor along with the rows, and an absolute row would be the old size's.
// Setting the scroll region homes the cursor, so it is saved around that.
std::string Terminal::giveBackBytes() {
  std::string bytes;
  codes::saveCursor(bytes);
  codes::fullScrollRegion(bytes);
  codes::restoreCursor(bytes);
  appendShellState(bytes);
  return bytes;
}

void Terminal::appendShellState(std::string& bytes) {
  codes::autowrap(bytes, true);
  codes::resetAttributes(bytes);
  codes::defaultCursorShape(bytes);
  codes::cursorVisible(bytes, true);
}

void Terminal::stop(int signal) {
  giveBack();
  device_.stopBy(signal);
  setUpDue_ = true;
}

Terminal::Event Terminal::nextEvent(bool needTerminal) {
  using Kind = Event::Kind;
  if (finished_) return {};
  // A stop for output or input in the background needs none once the program
  // is in the foreground again (a write cut short noted a second one, say).
  if (int signal = signals_.takeStop()) {
    const bool background = signal == SIGTTOU || signal == SIGTTIN;
    if (!background || !device_.inForeground(modesFd())) return {Kind::stop, signal};
  }
  // A stop nobody could see (SIGSTOP) may have come before a continue.
  if (signals_.takeContinued()) setUpDue_ = true;
  if (setUpDue_) {
    if (device_.inForeground(modesFd())) {
      if (modesSaved_) device_.setModes(keyboardFd_, active_);
      leaveCursorWhereItIs();
      taken_ = true;
      signals_.setTaken(true);
      setUpDue_ = false;
      return {Kind::continued, 0};
    }
    // The terminal is needed: wait in a stop for the foreground.
    if (needTerminal) return {Kind::stop, SIGTTOU};
  }
  const bool noted = signals_.takeResized() || std::exchange(sizeDue_, false);
  if (noted || sizeChanged()) {
    if (size_.columns != 0) size_ = windowSize();
    sizeFound_ = std::chrono::steady_clock::now();
    return {Kind::resized, 0};
  }
  return {};
}

void Terminal::drainLateAnswer() {
  if (!unanswered_ || answerFd_ < 0) return;
  unanswered_ = false;
  // An answer that has come meanwhile is taken however late it is now; one
  // still on its way is waited for until the deadline. The bytes go: the
  // keyboard is the shell's again.
  std::string bytes;
  readAnswer(askedAt_ + std::chrono::milliseconds(lateAnswerMs), bytes);
}

void Terminal::giveBackForGood() {
  if (finished_) return;
  finished_ = true;
  handBack(true);
}

}  // namespace dg
