#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// What the window shows: the rows named read so (every other row blank),
// the cursor where it stands.
struct Shows {
  std::map<int, std::string> rows;
  Terminal::Position cursor;
};

void expectShows(FakeTerminal& fake, const Shows& want, const std::string& name) {
  for (int row = 1; row <= fake.rows; ++row) {
    const auto named = want.rows.find(row);
    EXPECT_EQ(fake.row(row), named == want.rows.end() ? "" : named->second)
        << name << ": row " << row;
  }
  const Terminal::Position at = fake.cursor();
  EXPECT_EQ(at.row, want.cursor.row) << name << ": the cursor's row";
  EXPECT_EQ(at.column, want.cursor.column) << name << ": the cursor's column";
}

// The terminal as the shell has it: the whole screen scrolls, the cursor
// shown, autowrap on.
void expectGivenBack(FakeTerminal& fake, const std::string& name) {
  EXPECT_EQ(fake.screen().region(), (CellScreen::Place{1, fake.rows})) << name;
  EXPECT_TRUE(fake.screen().cursorShown()) << name;
  EXPECT_TRUE(fake.screen().autowraps()) << name;
}

void hitStart(Console& c) {
  c.write("1");
  c.write(" is at position");
}

struct Case {
  const char* name;
  Terminal::Position start;  // the cursor's answer at the start, in 80 x 25
  std::function<void(FakeTerminal&, Console&)> steps;
  Shows shows;            // at the end
  int windowBottom = 24;  // the scroll region's last row at the end
};

// A still screen: the output stays on its rows, a line end scrolls the
// window at its bottom row, never the row below it.
const Case stillCases[] = {
    {"hit line",
     {5, 1},
     [](FakeTerminal&, Console& c) {
       hitStart(c);
       c.writeNumberLine(5);
       c.flush();
     },
     {{{5, "1 is at position 5"}}, {6, 1}}},
    {"line end on the bottom row",
     {24, 1},
     [](FakeTerminal&, Console& c) {
       c.writeLine("ab");
       c.writeLine("cd");
       c.flush();
     },
     {{{22, "ab"}, {23, "cd"}}, {24, 1}}},
    {"start on the row below the window",
     {25, 3},
     [](FakeTerminal& f, Console& c) {
       c.writeLine("ab");
       c.flush();
       EXPECT_EQ(f.row(25), "") << "the row below the window";
     },
     {{{23, "  ab"}}, {24, 1}}},
    {"dots growing and shrinking",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       ProgressIndicator dots(c);
       dots.advance(3 * ProgressIndicator::ticksPerStep);
       c.flush();
       EXPECT_EQ(f.row(5), "...");
       EXPECT_TRUE(f.screen().cursorShown()) << "cursor shown after the dots";
       dots.advance(18 * ProgressIndicator::ticksPerStep);
       c.flush();
       EXPECT_EQ(f.row(5), "...........");
       dots.finish();
       c.flush();
     },
     {{}, {5, 1}}},
    {"dots stop before the last column",
     {5, 78},
     [](FakeTerminal& f, Console& c) {
       ProgressIndicator dots(c);
       dots.advance(4 * ProgressIndicator::ticksPerStep);
       c.flush();
       EXPECT_TRUE(f.screen().cursorShown());
       dots.finish();
       c.flush();
     },
     // Never on two rows: no move back into a row above is ever needed.
     {{}, {5, 78}}},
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
       f.whileStopped = [&f] {
         EXPECT_EQ(f.row(5), "") << "the row taken off";
         expectGivenBack(f, "stopped");
         f.othersWrite("\r\n$ fg\r\n");
       };
       c.write(" is at position");
       c.flush();
     },
     {{{6, "$ fg"}, {7, "1 is at position"}}, {7, 17}}},
    {"stop at column 1",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       c.writeLine("ab");
       c.flush();
       FakeTerminal::note(SIGTSTP);
       f.whileStopped = [&f] {
         expectGivenBack(f, "stopped");
         f.othersWrite("$ fg\r\n");
       };
       c.write("cd");
       c.flush();
     },
     {{{5, "ab"}, {6, "$ fg"}, {7, "cd"}}, {7, 3}}},
    {"continue without a stop seen",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       hitStart(c);
       c.flush();
       f.othersWrite("\r\n\r\n\r\n\r\n");
       FakeTerminal::note(SIGCONT);
       c.write(" 5");
       c.flush();
     },
     {{{5, "1 is at position"}, {9, "1 is at position 5"}}, {9, 19}}},
    {"resize signalled, row in place",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       hitStart(c);
       c.flush();
       f.resize(40, 10, true);
       c.write(" 5");
       c.flush();
     },
     // The cursor after the row: the output goes on where it stands.
     {{{5, "1 is at position 5"}}, {5, 19}},
     9},
    {"resize found by the size alone, row waiting",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       c.writeLine("ab");
       c.flush();
       hitStart(c);
       f.resize(10, 10, false);
       c.flush();
       c.write(" 5");
       c.flush();
     },
     // The row never went out: drawn whole for the new size, the terminal
     // wrapping it after the last column.
     {{{5, "ab"}, {6, "1 is at po"}, {7, "sition 5"}}, {7, 9}},
     9},
    {"resize, the terminal rewraps the row",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       hitStart(c);
       c.flush();
       f.resize(10, 10, true);
       c.write(" 5");
       c.flush();
     },
     // The terminal rewrapped the row it had (16 cells in 10 columns): the
     // output goes on after those cells.
     {{{5, "1 is at po"}, {6, "sition 5"}}, {6, 9}},
     9},
    {"resize narrower than the dots, the terminal rewraps them",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       ProgressIndicator dots(c);
       dots.advance(10 * ProgressIndicator::ticksPerStep);
       c.flush();
       f.resize(4, 10, true);
       dots.advance(ProgressIndicator::ticksPerStep);
       c.flush();
       EXPECT_EQ(f.row(5), "...") << "as many as fit before the last column";
       dots.finish();
       c.write("done");
       c.flush();
     },
     // The rows the terminal wrapped the dots onto erased: none left behind.
     {{{5, "done"}}, {5, 4}},
     9},
    {"resize wider with dots, the row goes on",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       ProgressIndicator dots(c);
       dots.advance(5 * ProgressIndicator::ticksPerStep);
       c.flush();
       f.resize(100, 30, true);
       dots.advance(2 * ProgressIndicator::ticksPerStep);
       c.flush();
     },
     {{{5, "......."}}, {5, 8}},
     29},
    {"resize, cursor answered elsewhere",
     {5, 1},
     [](FakeTerminal& f, Console& c) {
       hitStart(c);
       c.flush();
       f.answers.push_back({7, 17});
       f.resize(40, 10, true);
       c.write(" 5");
       c.flush();
     },
     // A terminal whose cursor is not after the row: the row stays as it
     // shows it and goes on from the cursor, with its cells before it kept.
     {{{5, "1 is at position"}, {7, "                 5"}}, {7, 19}},
     9},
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
     {{{4, "ab"}, {8, "cd"}}, {8, 3}},
     9},
};

void runCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    Screen s(c->start);
    c->steps(s.fake, *s.console);
    expectShows(s.fake, c->shows, c->name);
    EXPECT_EQ(s.fake.screen().region(), (CellScreen::Place{1, c->windowBottom})) << c->name;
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
    s.fake.othersWrite("$ fg\r\n");
  };
  s.console->writeLine("ef");
  s.console->flush();
  EXPECT_EQ(s.fake.stops, std::vector<int>{SIGTTOU});
  // The refused row went out after the shell's, on the row the shell left.
  expectShows(s.fake, {{{5, "ab"}, {6, "$ fg"}, {7, "cd"}, {8, "ef"}}, {9, 1}}, "background");
}

// At the end the settings of the start come back only where this program's
// still stand; in the background nothing is written and nothing set. The
// bytes are the terminal's contract here: they are compared as they are.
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
  const std::string givenBack = "^[7^[[r^[8^[[?7h^[[0m^[[0 q^[[?25h";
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
      if (!c.bytes.empty()) expectGivenBack(fake, c.name);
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
  for (int i = 0; i < 100; ++i) s.console->writeLine(line);
  s.fake.resize(40, 10, false);
  for (int i = 0; i < 2000; ++i) s.console->writeLine(line);
  s.console->flush();
  EXPECT_EQ(s.fake.screen().region(), (CellScreen::Place{1, 9})) << "no set-up for the new size";
  // Every row whole, exactly once, in the history and on the screen: the
  // rows on their way when the window narrowed are the terminal's to wrap;
  // the model goes on at the new width.
  std::vector<std::string> rows = s.fake.screen().history();
  for (const std::string& row : s.fake.screen().screen()) rows.push_back(row);
  std::size_t cells = 0;
  for (const std::string& row : rows) {
    EXPECT_EQ(row.find_first_not_of('x'), std::string::npos) << row;
    cells += row.size();
  }
  EXPECT_EQ(cells, 2100u * line.size());
  EXPECT_EQ(s.console->width(), 40);
  EXPECT_EQ(s.fake.cursor().row, 9);
}

// The prompt's line drawn again by the line view after a stop or a size
// change, from the same state.
struct PromptCase {
  const char* name;
  std::function<void(FakeTerminal&)> event;
  Shows shows;
};

// The prompt "? " and the line 123456789 shown on row 5.
struct PromptShown {
  PromptShown() : view(*screen.console, *screen.console->drawing()) {
    screen.console->write("? ");
    view.begin("? ");
    view.show("123456789", 9, false);
    screen.console->flush();
  }
  Screen screen{{5, 1}};
  LineView view;
};

TEST(ScreenEventsTest, PromptDrawnAgain) {
  const PromptCase cases[] = {
      {"stop",
       [](FakeTerminal& f) {
         f.whileStopped = [&f] {
           expectGivenBack(f, "stopped");
           f.othersWrite("\r\n$ fg\r\n");
         };
         FakeTerminal::note(SIGTSTP);
       },
       {{{5, "? 123456789"}, {6, "$ fg"}, {7, "? 123456789"}}, {7, 12}}},
      {"resize signalled",
       [](FakeTerminal& f) { f.resize(10, 10, true); },
       {{{5, "? 12345678"}, {6, "9"}}, {6, 2}}},
      {"resize found by the size alone",
       [](FakeTerminal& f) { f.resize(10, 10, false); },
       {{{5, "? 12345678"}, {6, "9"}}, {6, 2}}},
      {"narrowed and widened again",
       [](FakeTerminal& f) {
         f.resize(10, 10, true);
         f.screen();
         f.resize(20, 10, true);
       },
       {{{5, "? 123456789"}}, {5, 12}}},
      // A terminal that wraps its rows again may leave a cursor after the
      // line's end on its last character, or on a row of its own, when a
      // width on the way had no room for it: the line stands, nothing drawn.
      {"rewrapped, cursor on the last character",
       [](FakeTerminal& f) {
         f.resize(20, 10, true);
         f.answers.push_back({5, 11});
       },
       {{{5, "? 123456789"}}, {5, 12}}},
      {"rewrapped, cursor on a row of its own",
       [](FakeTerminal& f) {
         f.resize(20, 10, true);
         f.answers.push_back({6, 1});
       },
       {{{5, "? 123456789"}}, {6, 1}}},
      {"rewrapped to five columns",
       [](FakeTerminal& f) { f.resize(5, 10, true); },
       {{{5, "? 123"}, {6, "45678"}, {7, "9"}}, {7, 2}}},
  };
  for (const PromptCase& c : cases) {
    PromptShown p;
    Screen& s = p.screen;
    c.event(s.fake);
    s.console->flush();
    expectShows(s.fake, c.shows, c.name);
    EXPECT_TRUE(s.fake.screen().cursorShown()) << c.name;
  }
}

// A terminal that cuts its rows (xterm) keeps a cursor on the line's first row
// where a rewrapping one would put it too: the rows below, of the old width,
// are drawn again, so that no cell of them is left beside the line.
TEST(ScreenEventsTest, PromptDrawnAgainOnATerminalThatCutsRows) {
  PromptShown p;
  Screen& s = p.screen;
  s.fake.screen().cutsRows = true;
  s.fake.resize(10, 10, true);
  s.console->flush();
  expectShows(s.fake, {{{5, "? 12345678"}, {6, "9"}}, {6, 2}}, "cut");
  p.view.show("123456789", 0, false);  // Home
  s.console->flush();
  s.fake.resize(20, 10, true);
  p.view.show("023456789", 1, false);  // a key overwrites the first digit
  s.console->flush();
  expectShows(s.fake, {{{5, "? 023456789"}}, {5, 4}}, "widened");
}

// A line on the window's last rows when a shorter window comes: the terminal
// moves the rows up and the set-up scrolls the cursor into the window. The
// line is drawn again from where it stands, the title row above it kept.
TEST(ScreenEventsTest, PromptAtTheBottomThroughAShorterWindow) {
  Screen s({10, 1}, 20, 10);
  s.fake.screen().cutsRows = true;
  LineView view(*s.console, *s.console->drawing());
  s.console->writeLine("title");
  s.console->write("? ");
  view.begin("? ");
  const std::string line = "12345678901234567890";
  view.show(line, line.size(), false);
  s.console->flush();
  expectShows(s.fake, {{{7, "title"}, {8, "? 123456789012345678"}, {9, "90"}}, {9, 3}}, "typed");
  s.fake.resize(15, 6, true);
  s.console->flush();
  expectShows(s.fake, {{{3, "title"}, {4, "? 1234567890123"}, {5, "4567890"}}, {5, 8}}, "shorter");
}

// A cursor whose column is the same in both widths on a row below the line's
// first (45 cells at 40 and at 20 columns, or column 1 on a row of its own
// after a full row): a terminal that cuts its rows answers as one that wraps
// them again would, and the two are told apart by a backspace from column 1.
// Either shows the line whole below the title, and a key after Home goes on
// the line's first row.
TEST(ScreenEventsTest, PromptThroughANarrowerWindowOnEitherTerminal) {
  struct NarrowerCase {
    std::string line;
    Shows shows;  // at 20 columns, on either terminal
  };
  const NarrowerCase cases[] = {
      {"1234567890123456789012345678901234567890123",
       {{{1, "title"}, {2, "? 123456789012345678"}, {3, "90123456789012345678"}, {4, "90123"}},
        {4, 6}}},
      {"12345678901234567890123456789012345678",
       {{{1, "title"}, {2, "? 123456789012345678"}, {3, "90123456789012345678"}}, {4, 1}}},
  };
  for (const NarrowerCase& c : cases) {
    for (const bool cuts : {true, false}) {
      const std::string name = (cuts ? "cuts, " : "rewraps, ") + std::to_string(c.line.size());
      Screen s({1, 1}, 40, 10);
      s.fake.screen().cutsRows = cuts;
      LineView view(*s.console, *s.console->drawing());
      s.console->writeLine("title");
      s.console->write("? ");
      view.begin("? ");
      view.show(c.line, c.line.size(), false);
      s.console->flush();
      s.fake.resize(20, 10, true);
      s.console->flush();
      expectShows(s.fake, c.shows, name);
      view.show(c.line, 0, false);  // Home
      s.console->flush();
      view.show("0" + c.line.substr(1), 1, false);  // a key overwrites the first digit
      s.console->flush();
      EXPECT_EQ(s.fake.row(1), "title") << name;
      EXPECT_EQ(s.fake.row(2), "? 023456789012345678") << name;
    }
  }
}

// A line taller than the window: the history and the screen hold the title
// and the line whole, once, however the window followed the cursor, whether
// typed there or made taller by a narrower window (the terminal moves the
// line's first rows into its history; an edit in view keeps them).
TEST(ScreenEventsTest, TallLineReachesTheHistoryOnce) {
  std::string line;
  for (int i = 0; i < 70; ++i) line += static_cast<char>('0' + i % 7);
  struct TallCase {
    const char* name;
    int width;  // where the line is typed; the window is 20 x 4 when it is edited
    std::size_t edit;
  };
  const TallCase cases[] = {{"typed tall, edited at the start", 20, 0},
                            {"made tall, edited at the end", 40, 69}};
  for (const TallCase& c : cases) {
    Screen s({1, 1}, c.width, 4);
    LineView view(*s.console, *s.console->drawing());
    s.console->writeLine("title");
    s.console->write("? ");
    view.begin("? ");
    view.show(line, line.size(), false);
    s.console->flush();
    s.fake.resize(20, 4, true);
    std::string edited = line;
    view.show(edited, 0, false);  // Home
    edited[c.edit] = '9';
    view.show(edited, c.edit + 1, false);
    view.show(edited, edited.size(), false);  // End
    view.end(edited);
    s.console->writeLine("");
    s.console->writeLine("after");
    s.console->flush();
    std::string all;
    for (const std::string& row : s.fake.screen().history()) all += row + "|";
    for (const std::string& row : s.fake.screen().screen()) all += row + "|";
    const std::string whole = "? " + edited;
    std::string rows;
    for (std::size_t i = 0; i < whole.size(); i += 20) rows += whole.substr(i, 20) + "|";
    EXPECT_NE(all.find("title|" + rows + "after|"), std::string::npos) << c.name << ": " << all;
    EXPECT_EQ(all.find("? "), all.rfind("? ")) << c.name << ": " << all;
  }
}

// A key typed after a size change that no flush has met yet: the line is
// drawn again for the new size first, and the key's drawing is made for it.
TEST(ScreenEventsTest, KeyAfterASizeChangeDrawnForTheNewSize) {
  PromptShown p;
  Screen& s = p.screen;
  s.fake.resize(20, 10, false);
  p.view.show("1234567890", 10, false);
  s.console->flush();
  expectShows(s.fake, {{{5, "? 1234567890"}}, {5, 13}}, "key");
  EXPECT_EQ(s.console->width(), 20);
}

// A window changed again soon after a change, its pty told late (tmux tells
// it at most every quarter second): a key is drawn for the size the terminal
// has, not the pty's, wider or narrower.
TEST(ScreenEventsTest, KeyDrawnForASizeThePtyTellsLate) {
  struct LateCase {
    const char* name;
    int told;   // the width of the change the pty was told of
    int width;  // the window's width when the key comes
    Shows shows;
  };
  const std::string line(25, '5');
  const LateCase cases[] = {
      {"wider", 20, 40, {{{5, "? " + line}}, {5, 28}}},
      {"narrower", 40, 20, {{{5, "? " + line.substr(0, 18)}, {6, line.substr(18)}}, {6, 8}}},
  };
  for (const LateCase& c : cases) {
    PromptShown p;
    Screen& s = p.screen;
    s.fake.resize(c.told, 10, true);
    s.console->flush();
    s.fake.ptyTellsLate = std::pair{c.told, 10};
    s.fake.resize(c.width, 10, false);
    p.view.show(line, line.size(), false);
    s.console->flush();
    expectShows(s.fake, c.shows, c.name);
    EXPECT_EQ(s.console->width(), c.width) << c.name;
    // The moves of the next drawing are made for the window's width too.
    p.view.show(line, 0, false);  // Home
    s.console->flush();
    expectShows(s.fake, {c.shows.rows, {5, 3}}, std::string(c.name) + ", Home");
  }
}

// A window dragged at the prompt: nothing that moves the cursor goes out
// until the size has held, and the line is set up once, for the last size.
TEST(ScreenEventsTest, PromptWaitsForADraggedWindow) {
  PromptShown p;
  Screen& s = p.screen;
  s.fake.dragged = {{30, 8}, {40, 12}, {40, 12}};
  s.fake.resize(20, 10, true);
  s.console->flush();
  expectShows(s.fake, {{{5, "? 123456789"}}, {5, 12}}, "dragged");
  EXPECT_EQ(s.fake.screen().region(), (CellScreen::Place{1, 11}));
  EXPECT_EQ(s.console->width(), 40);
}

}  // namespace
}  // namespace dg
