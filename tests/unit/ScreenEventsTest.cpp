#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>

#include "FakeTerminal.h"
#include "console/Console.h"
#include "console/ProgressIndicator.h"
#include "searcher/prompt/LineView.h"

namespace dg {
namespace {

// A console on the screen route over the fake, set up with the cursor
// answered at `at`.
struct Screen {
  explicit Screen(Terminal::Position at, int columns = 80, int rows = 25) {
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
    fake.columns = columns;
    fake.rows = rows;
    fake.answers.push_back(at);
    terminal.emplace(fake, FakeTerminal::inFd, FakeTerminal::outFd);
    console.emplace(*terminal);
    console->setUp(Terminal::KeyboardMode::quiet);
  }
  FakeTerminal fake;
  std::optional<Terminal> terminal;
  std::optional<Console> console;
};

void hitStart(Console& c) {
  c.write("1");
  c.write(" is at position");
}

// The bytes that recur, as shown().
const std::string white = "^[[0;37;40m";
const std::string shownCursor = "^[[3 q^[[?25h";
const std::string givenBack = "^[7^[[r^[8^[[?7h^[[0m^[[0 q^[[?25h";
// Where the cursor stands and the far corner (the size), asked in one write.
const std::string placeAndSize = "^[[6n^[7^[[9999;9999H^[[6n^[8";
// The size asked alone, twice a moment apart, before the line view's set-up
// after a size change: it held.
const std::string sizeAlone = "^[7^[[9999;9999H^[[6n^[8";
const std::string sizeHeld = sizeAlone + sizeAlone;
// The set-up for a window whose scrolling rows end at `bottom`: the questions,
// the region, and the questions again, which must find the same.
std::string setUp(int bottom) {
  return "^[[?7h" + placeAndSize + "^[7^[[1;" + std::to_string(bottom) + "r^[8^[[3 q^[[?25l" +
         placeAndSize;
}

struct Case {
  const char* name;
  Terminal::Position start;  // the cursor's answer at the start, in 80 x 25
  std::function<void(FakeTerminal&, Console&)> steps;
  std::string bytes;  // after the set-up, as shown()
};

// A still screen: the moves name no row while the output stays on one; a
// line end is CR and a line feed that scrolls at the window's bottom.
const Case stillCases[] = {
    {"hit line",
     {5, 1},
     [](FakeTerminal&, Console& c) {
       hitStart(c);
       c.writeNumberLine(5);
       c.flush();
     },
     white + "1 is at position 5 ^M^[D"},
    {"line end on the bottom row",
     {24, 1},
     [](FakeTerminal&, Console& c) {
       c.writeLine("ab");
       c.writeLine("cd");
       c.flush();
     },
     white + "ab^M^[Dcd^M^[D"},
    {"start on the row below the window",
     {25, 3},
     [](FakeTerminal&, Console& c) {
       c.writeLine("ab");
       c.flush();
     },
     "ab^M^[D"},
    {"dots growing and shrinking",
     {5, 1},
     [](FakeTerminal&, Console& c) {
       ProgressIndicator dots(c);
       dots.advance(3 * ProgressIndicator::ticksPerStep);
       c.flush();
       dots.advance(18 * ProgressIndicator::ticksPerStep);
       c.flush();
       dots.finish();
       c.flush();
     },
     white + "..." + shownCursor + "........" +
         "^[[11G ^[[10G ^[[9G ^[[8G ^[[7G ^[[6G ^[[5G ^[[4G ^[[3G ^[[2G ^M ^M"},
    {"dots at the last column",
     {5, 78},
     [](FakeTerminal&, Console& c) {
       ProgressIndicator dots(c);
       dots.advance(4 * ProgressIndicator::ticksPerStep);
       c.flush();
     },
     white + "...^M^[D." + shownCursor},
};

// The safe point: a stop takes the row off and gives the terminal back, the
// set-up after a continue or a size change asks where the cursor stands, and
// the row being written comes back whole; bytes made for an old size never
// go out.
const Case eventCases[] = {
    {"stop mid-row",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       c.write("1");
       c.flush();
       FakeTerminal::note(SIGTSTP);
       f.answers.push_back({7, 1});
       f.whileStopped = [&f] { f.written += "[shell]"; };
       c.write(" is at position");
       c.flush();
     },
     white + "1" + "^M^[[2K" + givenBack + "[shell]" + setUp(24) + "^M^[[2K" + white +
         "1 is at position"},
    {"stop at column 1",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       c.writeLine("ab");
       c.flush();
       FakeTerminal::note(SIGTSTP);
       f.answers.push_back({7, 1});
       f.whileStopped = [&f] { f.written += "[shell]"; };
       c.write("cd");
       c.flush();
     },
     white + "ab^M^[D" + givenBack + "[shell]" + setUp(24) + "^M^[[2K" + white + "cd"},
    {"continue without a stop seen",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       hitStart(c);
       c.flush();
       f.answers.push_back({9, 1});
       FakeTerminal::note(SIGCONT);
       c.write(" 5");
       c.flush();
     },
     white + "1 is at position" + setUp(24) + "^M^[[2K" + white + "1 is at position 5"},
    {"resize signalled, row in place",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       hitStart(c);
       c.flush();
       f.answers.push_back({7, 17});
       f.resize(40, 10, true);
       c.write(" 5");
       c.flush();
     },
     // The cursor after the row: the output goes on where it stands.
     white + "1 is at position" + setUp(9) + "^[[17G" + white + " 5"},
    {"resize found by the size alone, row waiting",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       c.writeLine("ab");
       c.flush();
       hitStart(c);
       f.answers.push_back({6, 1});
       f.resize(10, 10, false);
       c.flush();
       c.write(" 5");
       c.flush();
     },
     // The row never went out: drawn whole for the new size, the terminal
     // wrapping it after the last column.
     white + "ab^M^[D" + setUp(9) + "^M" + white + "1 is at position 5"},
    {"resize, cursor not after the row",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       hitStart(c);
       c.flush();
       f.answers.push_back({6, 7});
       f.resize(10, 10, true);
       c.write(" 5");
       c.flush();
     },
     // The terminal rewrapped the row it had (16 cells in 10 columns): the
     // output goes on after those cells.
     white + "1 is at position" + setUp(9) + "^[[7G" + white + " 5"},
    {"resize, answer outside the size",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       c.writeLine("ab");
       f.answers.push_back({30, 1});
       f.answers.push_back({8, 1});
       f.resize(40, 10, true);
       c.write("cd");
       c.flush();
     },
     // The first answer lies below the window: the screen scrolls up once,
     // the questions find another place, and the set-up is done again.
     white + "ab^M^[D" + "^[[?7h" + placeAndSize + "^[7^[[1;9r^[8^[[3 q^[[?25l" + "^[7^[[r^[8" +
         white + "^J^[7^[[1;9r^[8^[[A" + placeAndSize + setUp(9) + "^M" + white + "cd"},
};

void runCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    Screen s(c->start);
    s.fake.takeWritten();
    c->steps(s.fake, *s.console);
    EXPECT_EQ(shown(s.fake.takeWritten()), c->bytes) << c->name;
  }
}

TEST(ScreenEventsTest, StillScreen) {
  runCases(std::begin(stillCases), std::end(stillCases));
}
TEST(ScreenEventsTest, Events) {
  runCases(std::begin(eventCases), std::end(eventCases));
}

// The settings this program sets: no echo, no lines collected.
bool quietSettings(const termios& t) {
  return (t.c_lflag & (ECHO | ICANON)) == 0 && (t.c_lflag & ISIG) != 0;
}

TEST(ScreenEventsTest, StopGivesTheSettingsBackAndTakesThemAgain) {
  Screen s({5, 1});
  ASSERT_TRUE(quietSettings(s.fake.settings[FakeTerminal::inFd]));
  bool shellSettingsWhileStopped = false;
  s.fake.whileStopped = [&s, &shellSettingsWhileStopped] {
    shellSettingsWhileStopped =
        s.fake.settingsAre(FakeTerminal::inFd, FakeTerminal::shellSettings());
  };
  s.fake.answers.push_back({7, 1});
  FakeTerminal::note(SIGTSTP);
  s.console->flush();
  EXPECT_EQ(s.fake.stops, std::vector<int>{SIGTSTP});
  EXPECT_TRUE(shellSettingsWhileStopped);
  EXPECT_TRUE(quietSettings(s.fake.settings[FakeTerminal::inFd]));
}

// A terminal that refuses output to the background: the write hands the
// rest back, the safe point stops once, and the rest goes out after the
// continue, before the set-up.
TEST(ScreenEventsTest, OutputRefusedInTheBackgroundStopsAtTheSafePoint) {
  Screen s({5, 1});
  s.console->writeLine("ab");
  s.console->flush();
  s.fake.takeWritten();
  s.fake.foreground = false;
  s.fake.backgroundStops = true;
  s.console->writeLine("cd");
  s.console->flush();
  EXPECT_EQ(s.fake.takeWritten(), "");
  EXPECT_TRUE(s.fake.stops.empty()) << "stopped inside the write";
  s.fake.whileStopped = [&s] {
    s.fake.foreground = true;
    s.fake.written += "[fg]";
  };
  s.fake.answers.push_back({9, 1});
  s.console->writeLine("ef");
  s.console->flush();
  EXPECT_EQ(s.fake.stops, std::vector<int>{SIGTTOU});
  EXPECT_EQ(shown(s.fake.takeWritten()), "[fg]cd^M^[D" + setUp(24) + "^M^[[2K" + white + "ef^M^[D");
}

// At the end the settings of the start come back only where this program's
// still stand; in the background nothing is written and nothing set.
struct EndCase {
  const char* name;
  termios atStart;
  std::function<void(FakeTerminal&)> meanwhile;
  termios expected;
  std::string bytes;
};

termios pagerSettings() {
  termios t = FakeTerminal::shellSettings();
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 1;
  return t;
}

TEST(ScreenEventsTest, GivingBackForGood) {
  const termios shell = FakeTerminal::shellSettings();
  const EndCase cases[] = {
      {"ours still stand", shell, [](FakeTerminal&) {}, shell, givenBack},
      {"a pager's at the start, the shell's put back by it", pagerSettings(),
       [&shell](FakeTerminal& f) { f.settings[FakeTerminal::inFd] = shell; }, shell, givenBack},
      {"another program's set meanwhile", shell,
       [](FakeTerminal& f) { f.settings[FakeTerminal::inFd] = pagerSettings(); }, pagerSettings(),
       givenBack},
      {"in the background", shell, [](FakeTerminal& f) { f.foreground = false; },
       [] {
         termios t = FakeTerminal::shellSettings();
         t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
         return t;
       }(),
       ""},
  };
  for (const EndCase& c : cases) {
    FakeTerminal fake;
    fake.settings[FakeTerminal::inFd] = c.atStart;
    fake.answers.push_back({5, 1});
    {
      Terminal terminal(fake, FakeTerminal::inFd, FakeTerminal::outFd);
      terminal.setUp(Terminal::KeyboardMode::quiet, true);
      fake.takeWritten();
      c.meanwhile(fake);
      terminal.giveBackForGood();
      EXPECT_EQ(shown(fake.takeWritten()), c.bytes) << c.name;
    }
    EXPECT_TRUE(fake.settingsAre(FakeTerminal::inFd, c.expected)) << c.name;
    EXPECT_EQ(fake.takeWritten(), "") << c.name << ": given back twice";
  }
}

// A size change that only the size ioctl tells (no signal) is found at the
// buffer-full write: the set-up for the new width comes then, and no row is
// lost or cut.
TEST(ScreenEventsTest, SizeCheckedBeforeTheBufferFullWrite) {
  Screen s({5, 1});
  const std::string line(70, 'x');
  s.fake.answers.push_back({10, 1});
  for (int i = 0; i < 100; ++i) s.console->writeLine(line);
  s.fake.resize(40, 10, false);
  for (int i = 0; i < 2000; ++i) s.console->writeLine(line);
  s.console->flush();
  const std::string bytes = s.fake.takeWritten();
  const std::size_t changed = bytes.find("\x1b[1;9r");
  ASSERT_NE(changed, std::string::npos) << "no set-up for the new size";
  // Every row whole, exactly once: the rows on their way when the window
  // narrowed are the terminal's to wrap; the model goes on at the new width.
  std::size_t rows = 0;
  for (std::size_t at = bytes.find(line); at != std::string::npos; at = bytes.find(line, at + 1))
    ++rows;
  EXPECT_EQ(rows, 2100u);
  EXPECT_EQ(s.console->width(), 40);
}

// The prompt's line drawn again by the line view after a stop or a size
// change, from the same state.
struct PromptCase {
  const char* name;
  std::function<void(FakeTerminal&)> event;
  Terminal::Position answer;
  std::string bytes;
};

// The prompt "? " and the line 123456789 shown on row 5, its bytes taken.
struct PromptShown {
  PromptShown() : view(*screen.console) {
    screen.console->write("? ");
    view.begin("? ");
    view.show("123456789", 9, false);
    screen.console->flush();
    screen.fake.takeWritten();
  }
  Screen screen{{5, 1}};
  LineView view;
};

TEST(ScreenEventsTest, PromptDrawnAgain) {
  // The line fills 11 columns of row 5; the window narrows to 10 without
  // moving the cursor's row.
  const PromptCase cases[] = {
      {"stop",
       [](FakeTerminal&) { FakeTerminal::note(SIGTSTP); },
       {9, 1},
       givenBack + setUp(24) + "^M" + white + "? 123456789" + shownCursor},
      {"resize signalled",
       [](FakeTerminal& f) { f.resize(10, 10, true); },
       {5, 10},
       sizeHeld + setUp(9) + "^[[10G^M" + white + "^[[J? 123456789" + shownCursor},
      {"resize found by the size alone",
       [](FakeTerminal& f) { f.resize(10, 10, false); },
       {5, 10},
       sizeHeld + setUp(9) + "^[[10G^M" + white + "^[[J? 123456789" + shownCursor},
      // A terminal that wraps its rows again may leave a cursor after the
      // line's end on its last character, or on a row of its own, when a
      // width on the way had no room for it: the line stands, nothing drawn.
      {"rewrapped, cursor on the last character",
       [](FakeTerminal& f) { f.resize(20, 10, true); },
       {5, 11},
       sizeHeld + setUp(9) + "^[[11G^[[12G" + shownCursor},
      {"rewrapped, cursor on a row of its own",
       [](FakeTerminal& f) { f.resize(20, 10, true); },
       {6, 1},
       sizeHeld + setUp(9) + "^M" + shownCursor},
      {"rewrapped, cursor in its place",
       [](FakeTerminal& f) { f.resize(5, 10, true); },
       {7, 2},
       sizeHeld + setUp(9) + "^[[2G" + shownCursor},
  };
  for (const PromptCase& c : cases) {
    PromptShown p;
    Screen& s = p.screen;
    LineView& view = p.view;
    s.fake.answers.push_back(c.answer);
    c.event(s.fake);
    s.console->flush();
    view.drawAgainIfTakenBack();
    EXPECT_EQ(shown(s.fake.takeWritten()), c.bytes) << c.name;
  }
}

// A key typed after a size change that no flush has met yet: the line is
// drawn again for the new size first, and the key's drawing is made for it.
TEST(ScreenEventsTest, KeyAfterASizeChangeDrawnForTheNewSize) {
  PromptShown p;
  Screen& s = p.screen;
  LineView& view = p.view;
  s.fake.resize(20, 10, false);
  s.fake.answers.push_back({5, 12});
  view.show("1234567890", 10, false);
  s.console->flush();
  EXPECT_EQ(shown(s.fake.takeWritten()), sizeHeld + setUp(9) + "^[[12G" + shownCursor + "^M" +
                                             white + "? 1234567890" + shownCursor);
  EXPECT_EQ(s.console->width(), 20);
}

// A window dragged at the prompt: nothing that moves the cursor goes out
// until the size has held, and the line is set up once, for the last size.
TEST(ScreenEventsTest, PromptWaitsForADraggedWindow) {
  PromptShown p;
  Screen& s = p.screen;
  LineView& view = p.view;
  s.fake.dragged = {{30, 8}, {40, 12}, {40, 12}};
  s.fake.answers.push_back({5, 12});
  s.fake.resize(20, 10, true);
  s.console->flush();
  view.drawAgainIfTakenBack();
  const std::string bytes = shown(s.fake.takeWritten());
  EXPECT_EQ(bytes.substr(0, 3 * sizeAlone.size()), sizeAlone + sizeAlone + sizeAlone);
  EXPECT_EQ(bytes.substr(3 * sizeAlone.size()), setUp(11) + "^[[12G" + shownCursor);
  EXPECT_EQ(s.console->width(), 40);
}

}  // namespace
}  // namespace dg
