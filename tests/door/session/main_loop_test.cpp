// The main loop: local keys before caller characters, the sysop's key tables, the
// help screen, the prompts, the interpreter, hanging up and leaving the chat.
#include "door/session/main_loop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration.h"
#include "door/session/chat_screen.h"
#include "platform/console/terminal.h"
#include "tests/door/session/chat_fixture.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_keyboard.h"

namespace natter {
namespace {

// Passes the fake keys through and takes a picture of the local screen each time a
// key is read while the help screen is up, since that is the only moment it shows.
class PictureKeyboard final : public Keyboard {
 public:
  PictureKeyboard(FakeKeyboard& keys, const PcConsole& console) : keys_(keys), console_(console) {}
  bool KeyPressed() override { return keys_.KeyPressed(); }
  std::uint8_t ReadKey() override {
    std::vector<std::uint8_t> video(console_.Video(), console_.Video() + 2 * 80 * 25);
    if (RowOf(console_, 2, 27, 51) == "Natterly v2.2 Help Screen") help_pictures.push_back(video);
    return keys_.ReadKey();
  }

  std::vector<std::vector<std::uint8_t>> help_pictures;

 private:
  FakeKeyboard& keys_;
  const PcConsole& console_;
};

// The fixture's clock, with a look at the door whenever it sits in a delay.
class DelayWatch final : public Clock {
 public:
  DelayWatch(FakeClock& clock, std::function<void()> look)
      : clock_(clock), look_(std::move(look)) {}
  LocalTime Now() const override { return clock_.Now(); }
  std::int64_t MonotonicMs() const override { return clock_.MonotonicMs(); }
  void DelayMs(int ms) override {
    look_();
    clock_.DelayMs(ms);
  }
  void GiveWay() override { clock_.GiveWay(); }

 private:
  FakeClock& clock_;
  std::function<void()> look_;
};

class MainLoopTest : public ChatFixture {
 protected:
  MainLoopTest() {
    s.config.WelcomeMessage = "Welcome!";
    s.config.DropToDosMessage = "Sysop in DOS";
    s.config.ExitMessage = "Bye now";
    s.config.StatusLinePos = SignedScreenPos{22, 5};
    s.config.StatusLineColor = 15;
    s.config.CurrentTimePos = ScreenPos{24, 70};
    s.config.AnsiScreen = "NATTER.ANS";
    s.config.BackupConfig = "NATTER.BAK";
    WriteFile("NATTER.ANS", "\x1b[1;1HThe board's own screen");
    s.PausePrompt = "Paused, Press any Key";
    s.LastClockDrawn = "12:00pm";
    s.RunInterpreter = [this](const std::string& command_line) {
      commands.push_back(command_line);
      sent_before_interpreter = line->written;
      return true;
    };
  }

  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }

  std::string ExitedLine() {
    return Ansi(12) + "Jane Caller exited Natterly at " + ClockText(clock);
  }

  std::vector<std::string> commands;
  std::string sent_before_interpreter;
  NoKeyboard no_keys;  // a keyboard with nothing that asks to be asked again
};

TEST_F(MainLoopTest, LocalKeysComeFirstAndTheLineWaits) {
  keyboard.PushText("ab");
  keyboard.Push(27);
  line->Feed("xy");
  RunMainLoop(s);
  EXPECT_EQ(s.SysopBox.Rows[3], std::string("\0ab", 3));
  EXPECT_EQ(s.UserBox.Rows[10], std::string(1, '\0'));
  EXPECT_EQ(line->input, "xy");
  EXPECT_TRUE(s.QuitChat);
}

TEST_F(MainLoopTest, CallerCharactersGoToTheUserBoxAndNeverActAsSysopKeys) {
  line->Feed("hi\x1b[6n\xff\r/q\r");
  RunMainLoop(s);
  EXPECT_TRUE(s.QuitChat);
  EXPECT_EQ(s.SysopBox.Rows[3], std::string(1, '\0'));
  EXPECT_EQ(keyboard.Pending(), 0u);
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 2u);
  // In the log the caller's escape is its caret form, so no terminal plays it.
  EXPECT_EQ(log[0], Ansi(kUserLower) + "hi^[[6n\xff");
  EXPECT_EQ(log[1], Ansi(kUserLower) + "/q");
  // Each character, the escape included, was placed in the box with its own sequence.
  EXPECT_NE(Sent().find(At(10, 4) + Ansi(kUserLower) + "\x1b"), std::string::npos);
}

TEST_F(MainLoopTest, ACallerTerminalsCrLfEndsARowOnce) {
  // The LF after each CR is dropped; an LF on its own, or after anything else, is
  // still typed. Each character is taken in a pass of its own.
  line->Feed("hello\r\nworld\r\nx\ny\n\n\r\n/q\r\n");
  RunMainLoop(s);
  EXPECT_TRUE(s.QuitChat);
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], Ansi(kUserLower) + "hello");
  EXPECT_EQ(log[1], Ansi(kUserLower) + "world");
  EXPECT_EQ(log[2], Ansi(kUserLower) + "x^Jy^J^J");
  EXPECT_EQ(log[3], Ansi(kUserLower) + "/q");
}

TEST_F(MainLoopTest, EscapeShowsTheExitMessageAndLogsTheExitedLine) {
  keyboard.PushText("bye\r");
  keyboard.Push(27);
  RunMainLoop(s);
  EXPECT_TRUE(s.QuitChat);
  EXPECT_EQ(ScreenRow(22, 5, 11), "Bye now");
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], Ansi(kSysopLower) + "bye");
  EXPECT_EQ(log[1], ExitedLine());
  EXPECT_EQ(log[2], Ansi(9) + std::string(78, '\xC4'));
}

TEST_F(MainLoopTest, EscapeInPlainTextEndsTheLineFirst) {
  s.session.AnsiMode = false;
  keyboard.PushText("ok");
  keyboard.Push(27);
  TakeSent();
  RunMainLoop(s);
  EXPECT_EQ(TakeSent(), "ok\r\nBye now");
}

TEST_F(MainLoopTest, TheHelpScreenIsDrawnOnceAndCopiedBackAfterwards) {
  PictureKeyboard pictures(keyboard, s.console);
  s.keyboard = &pictures;
  RedrawScreen(s);
  const std::string chat_row = ScreenRow(1, 1, 80);
  TakeSent();
  for (int i = 0; i < 2; ++i) {
    keyboard.PushExtended(scan::kF1);
    keyboard.PushExtended(scan::kF1);  // the key that leaves the help screen
  }
  keyboard.Push(27);
  RunMainLoop(s);

  EXPECT_EQ(keyboard.Pending(), 0u);
  EXPECT_EQ(s.SysopBox.Rows[3], std::string(1, '\0'));
  EXPECT_EQ(ScreenRow(1, 1, 80), chat_row);
  EXPECT_EQ(TakeSent().find("Help"), std::string::npos);  // the caller sees none of it
  ASSERT_TRUE(s.HelpScreenTaken);
  ASSERT_FALSE(pictures.help_pictures.empty());
  const std::vector<std::uint8_t>& help = pictures.help_pictures.front();
  for (const auto& picture : pictures.help_pictures) EXPECT_EQ(picture, help);
  EXPECT_TRUE(std::equal(help.begin(), help.end(), s.HelpScreen.begin()));

  auto cell = [&help](int row, int column) { return help[((row - 1) * 80 + column - 1) * 2]; };
  auto attr = [&help](int row, int column) { return help[((row - 1) * 80 + column - 1) * 2 + 1]; };
  EXPECT_EQ(cell(1, 1), 0xC9);
  EXPECT_EQ(cell(21, 79), 0xBC);
  EXPECT_EQ(attr(2, 27), 15);
  EXPECT_EQ(attr(5, 28), 11);
  EXPECT_EQ(attr(6, 28), 9);
  for (int row = 5; row <= 19; ++row) EXPECT_EQ(cell(row, 31), ':') << row;
  EXPECT_EQ(cell(19, 27), 'E');  // "ESC : Exit Natterly"
}

TEST_F(MainLoopTest, TheHelpScreenInPlainTextHasNoFrames) {
  s.session.AnsiMode = false;
  PictureKeyboard pictures(keyboard, s.console);
  s.keyboard = &pictures;
  keyboard.PushExtended(scan::kF1);
  keyboard.Push('x');
  keyboard.Push(27);
  RunMainLoop(s);
  ASSERT_FALSE(pictures.help_pictures.empty());
  EXPECT_EQ(pictures.help_pictures.front()[0], ' ');
  EXPECT_EQ(s.SysopBox.Rows[1], std::string(1, '\0'));  // the 'x' only left the help
}

TEST_F(MainLoopTest, AHelpCopyOnceTakenIsShownInsteadOfBeingDrawn) {
  PictureKeyboard pictures(keyboard, s.console);
  s.keyboard = &pictures;
  s.HelpScreen.fill(' ');
  const std::string title = "Natterly v2.2 Help Screen";
  for (std::size_t i = 0; i < title.size(); ++i) s.HelpScreen[(80 + 26 + i) * 2] = title[i];
  s.HelpScreenTaken = true;
  keyboard.PushExtended(scan::kF1);
  keyboard.Push(' ');
  keyboard.Push(27);
  RunMainLoop(s);
  ASSERT_EQ(pictures.help_pictures.size(), 1u);
  EXPECT_EQ(pictures.help_pictures.front()[(4 * 80 + 27) * 2], ' ');  // no key list drawn
}

TEST_F(MainLoopTest, F2SwitchesToPlainTextAndBack) {
  keyboard.PushExtended(scan::kF2);
  keyboard.PushText("ab");
  keyboard.PushExtended(scan::kF2);
  keyboard.Push(27);
  s.SysopBox.Row = 5;
  TakeSent();
  RunMainLoop(s);
  const std::string sent = TakeSent();
  EXPECT_NE(sent.find("\fWelcome!\r\nab"), std::string::npos);
  EXPECT_NE(sent.find("\x1b[2J"), std::string::npos);
  EXPECT_FALSE(s.SysopBox.Rows[1].empty());
  EXPECT_TRUE(s.session.AnsiMode);
  EXPECT_EQ(s.SysopBox.Row, 3);
  EXPECT_EQ(ScreenRow(1, 1, 22), "The board's own screen");
}

TEST_F(MainLoopTest, TheFirstPlainTextLineDoesNotStartWithABoxRowFromAnsiMode) {
  s.config.SysopBoxRect = BoxRect{1, 2, 6, 16};
  TakeBoxRects(s);
  s.SysopBox.Row = 1;
  keyboard.PushText("top row");
  keyboard.PushExtended(scan::kF2);
  keyboard.PushText("plain\r");
  keyboard.Push(27);
  RunMainLoop(s);
  EXPECT_EQ(LogLines().front(), Ansi(kSysopLower) + "plain");
}

TEST_F(MainLoopTest, F9TogglesTheScrollMethodWithoutDrawing) {
  s.config.StatusLinePos = SignedScreenPos{0, 0};
  s.config.Scrolling = false;
  keyboard.PushExtended(scan::kF9);
  keyboard.Push(27);
  TakeSent();
  RunMainLoop(s);
  EXPECT_TRUE(s.config.Scrolling);
  EXPECT_EQ(TakeSent(), "");

  s.QuitChat = false;
  keyboard.PushExtended(scan::kF9);
  keyboard.PushExtended(scan::kF9);
  keyboard.Push(27);
  RunMainLoop(s);
  EXPECT_TRUE(s.config.Scrolling);
}

TEST_F(MainLoopTest, RedrawAndClearKeys) {
  s.SysopBox.Rows[3] = std::string("\0sysop text", 11);
  s.SysopBox.Row = 4;
  s.UserBox.Rows[10] = std::string("\0user text", 10);
  s.UserBox.Row = 11;
  struct Case {
    std::uint8_t scan_code;
    std::string sysop_row, user_row;
  };
  const Case cases[] = {
      {scan::kF7, "sysop text", "          "},
      {scan::kF8, "          ", "user text "},
      {scan::kShiftF7, "          ", "user text "},
      {scan::kShiftF8, "sysop text", "          "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scan_code);
    s.QuitChat = false;
    s.console.ClrScr();
    if (c.scan_code == scan::kShiftF7 || c.scan_code == scan::kShiftF8) RedrawBox(s, 'B');
    keyboard.PushExtended(c.scan_code);
    keyboard.Push(27);
    RunMainLoop(s);
    EXPECT_EQ(ScreenRow(3, 2, 11), c.sysop_row);
    EXPECT_EQ(ScreenRow(10, 2, 11), c.user_row);
  }
}

TEST_F(MainLoopTest, F6RedrawsTheWholeScreen) {
  keyboard.PushExtended(scan::kF6);
  keyboard.Push(27);
  RunMainLoop(s);
  EXPECT_EQ(ScreenRow(1, 1, 22), "The board's own screen");
  EXPECT_EQ(ScreenRow(22, 5, 11), "Bye now");
}

TEST_F(MainLoopTest, TheShellAndTheBatchFilesRunThroughTheInterpreter) {
  keyboard.PushExtended(scan::kF4);
  keyboard.PushExtended(scan::kAlt1);
  keyboard.PushExtended(scan::kAlt9);
  keyboard.PushExtended(129);  // Alt-0
  keyboard.Push(27);
  RunMainLoop(s);
  EXPECT_EQ(commands, (std::vector<std::string>{"", "/c natter1.bat", "/c natter9.bat"}));
  // The caller was told before the interpreter took over.
  EXPECT_NE(sent_before_interpreter.find("Sysop in DOS"), std::string::npos);
}

TEST_F(MainLoopTest, AfterTheShellTheWelcomeIsShownLocallyAfterABatchFileTheOldStatus) {
  ShowStatus(s, "Old status  ");
  keyboard.PushExtended(scan::kF4);
  s.config.ExitMessage.clear();
  keyboard.Push(27);
  RunMainLoop(s);
  EXPECT_EQ(ScreenRow(22, 5, 12), "Welcome!");

  s.QuitChat = false;
  ShowStatus(s, "Old status  ");
  keyboard.PushExtended(scan::kAlt1 + 2);
  keyboard.Push(27);
  TakeSent();
  RunMainLoop(s);
  EXPECT_EQ(ScreenRow(22, 5, 14), "Old status");
  EXPECT_NE(TakeSent().find("Welcome!"), std::string::npos);  // the caller's status line
}

TEST_F(MainLoopTest, ShiftF10DropsDtrAndTheLoopEndsOnTheCarrier) {
  keyboard.PushExtended(scan::kShiftF10);
  RunMainLoop(s);
  EXPECT_FALSE(line->dtr);
  EXPECT_FALSE(s.QuitChat);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(MainLoopTest, CtrlVFromTheCallerLoadsTheBackupAndPicksItsScreen) {
  Configuration backup = s.config;
  backup.WelcomeMessage = "Backup here";
  backup.AnsiScreen = "BG*.ANS";
  backup.UserBoxRect = BoxRect{15, 2, 18, 16};
  WriteFile("NATTER.BAK", FormatConfigFile(backup));
  WriteFile("BG1.ANS", "\x1b[1;1HSecond background");
  line->Feed("\x16");
  line->Feed("/q\r");
  RunMainLoop(s);
  EXPECT_EQ(s.config.WelcomeMessage, "Backup here");
  EXPECT_EQ(s.config.AnsiScreen, "BG1.ANS");
  EXPECT_EQ(s.UserBox.Rect.Top, 15);
  EXPECT_EQ(ScreenRow(1, 1, 17), "Second background");
  EXPECT_EQ(ScreenRow(22, 5, 15), "Backup here");
  // The box cursors were left where they were.
  EXPECT_EQ(LogLines().back(), Ansi(kUserLower) + "/q");
  EXPECT_EQ(s.UserBox.Row, 11);
}

TEST_F(MainLoopTest, CtrlVWithoutABackupPutsTheChatScreenBack) {
  RedrawScreen(s);
  const std::string before = ScreenRow(1, 1, 80);
  keyboard.Push(22);
  keyboard.Push(27);
  RunMainLoop(s);
  EXPECT_EQ(ScreenRow(1, 1, 80), before);
  EXPECT_EQ(s.config.WelcomeMessage, "Welcome!");
}

TEST_F(MainLoopTest, PromptsWithAMissingNameSayFileNotFoundAndRestoreTheChat) {
  for (std::uint8_t key : {scan::kF3, scan::kF5}) {
    SCOPED_TRACE(key);
    s.QuitChat = false;
    RedrawScreen(s);
    const std::string before = ScreenRow(1, 1, 80);
    const std::int64_t started = clock.MonotonicMs();
    TakeSent();
    keyboard.PushExtended(key);
    keyboard.PushText("NOSUCH.CFG\r");
    s.config.ExitMessage.clear();
    keyboard.Push(27);
    RunMainLoop(s);
    EXPECT_EQ(ScreenRow(1, 1, 80), before);
    EXPECT_GE(clock.MonotonicMs() - started, 1000);           // the message was left up a while
    EXPECT_EQ(TakeSent().find("NOSUCH"), std::string::npos);  // the caller saw nothing
    s.config.ExitMessage = "Bye now";
  }
}

TEST_F(MainLoopTest, F3LoadsTheNamedConfigurationAndPutsTheCursorsAtTheTop) {
  Configuration other = s.config;
  other.SysopBoxRect = BoxRect{4, 10, 7, 40};
  other.WelcomeMessage = "Other config";
  WriteFile("OTHER.CFG", FormatConfigFile(other));
  s.SysopBox.Row = 5;
  keyboard.PushExtended(scan::kF3);
  keyboard.PushText("other.cfg\r");
  keyboard.PushText("x");
  keyboard.Push(27);
  RunMainLoop(s);
  EXPECT_EQ(s.config.WelcomeMessage, "Other config");
  EXPECT_EQ(s.SysopBox.Rows[4], std::string("\0x", 2));
  EXPECT_EQ(CharAt(4, 10), 'x');
}

TEST_F(MainLoopTest, F5ListsAnExistingFileOnBothScreensAndRedraws) {
  WriteFile("NOTES.MSG", "first note\r\nsecond note\r\n");
  keyboard.PushExtended(scan::kF5);
  keyboard.PushText("NOTES.MSG\r");
  keyboard.PushText("kl");  // taken by the polls after the two lines
  keyboard.Push('p');       // ends the pause
  keyboard.Push(27);
  TakeSent();
  RunMainLoop(s);
  const std::string sent = TakeSent();
  EXPECT_NE(sent.find("first note\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Paused, Press any Key\r"), std::string::npos);
  EXPECT_EQ(ScreenRow(1, 1, 22), "The board's own screen");
  EXPECT_EQ(s.SysopBox.Rows[3], std::string(1, '\0'));
}

// A text file that someone else left or can change, or a link to one of the
// sysop's own files, is not shown to the caller; the sysop's screen says why.
TEST_F(MainLoopTest, F5ShowsNoFileThatSomeoneElseCouldHavePlanted) {
  WriteFile("SECRET", "the sysop's private key\r\n");
  WriteFile("PLANTED.MSG", "planted text\r\n");
  chmod("PLANTED.MSG", 0666);
  std::filesystem::create_symlink("SECRET", "LINKED.MSG");
  const std::pair<const char*, const char*> cases[] = {
      {"PLANTED.MSG", "Not shown: PLANTED.MSG: writable by other users"},
      {"LINKED.MSG", "Not shown: LINKED.MSG: a symbolic link"},
  };
  for (const auto& [name, said] : cases) {
    SCOPED_TRACE(name);
    s.QuitChat = false;
    RedrawScreen(s);
    const std::string before = ScreenRow(1, 1, 80);
    std::string shown;
    // The answer is up while the door waits for the sysop to read it.
    DelayWatch watch(clock, [&] { shown = ScreenRow(24, 1, 80); });
    s.clock = &watch;
    keyboard.PushExtended(scan::kF5);
    keyboard.PushText(std::string(name) + "\r");
    s.config.ExitMessage.clear();
    keyboard.Push(27);
    TakeSent();
    RunMainLoop(s);
    s.clock = &clock;
    const std::string sent = TakeSent();
    EXPECT_EQ(sent.find("planted text"), std::string::npos);
    EXPECT_EQ(sent.find("private key"), std::string::npos);
    EXPECT_EQ(shown.substr(0, std::string(said).size()), said);
    EXPECT_EQ(ScreenRow(1, 1, 80), before);
  }
}

// The log's state is the sysop's business, in ANSI mode (on the status line) as
// in plain text (which has none): the sysop's screen alone is told the log is
// not written, and nothing of it reaches the caller's stream.
class LogTroubleTest : public MainLoopTest, public testing::WithParamInterface<bool> {};

TEST_P(LogTroubleTest, ALogThatCannotBeWrittenIsToldToTheSysopAlone) {
  s.session.AnsiMode = GetParam();
  s.Log.write = [](int, const char*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  line->Feed("hello\r/q\r");
  TakeSent();
  RunMainLoop(s);
  s.Log.write = nullptr;
  EXPECT_EQ(TakeSent().find("Chat log not written"), std::string::npos);
  bool shown = false;
  for (int row = 1; row <= 25; ++row)
    shown |= ScreenRow(row).find("Chat log not written: disk full") != std::string::npos;
  EXPECT_TRUE(shown);
  EXPECT_EQ(LogLinesLost(s.Log), 2u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndAnsi, LogTroubleTest, testing::Bool());

TEST_F(MainLoopTest, F5GivesANameWithoutADotTheListingsExtensionBeforeLookingForIt) {
  WriteFile("HELP.ANS", "ansi help\r\n");
  WriteFile("HELP.MSG", "plain help\r\n");
  WriteFile("NOTES.MSG", "a note\r\n");
  WriteFile("ODD", "odd as typed\r\n");  // no ODD.MSG: the listing would show nothing
  struct Case {
    const char* typed;
    bool ansi;
    const char* shown;  // null: "File not Found!" and the chat put back
  };
  const Case cases[] = {
      {"HELP", true, "ansi help"},
      {"HELP", false, "plain help"},
      {"notes", true, "a note"},
      {"ODD", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.ansi ? " in ANSI" : " in plain text"));
    s.QuitChat = false;
    s.session.AnsiMode = c.ansi;
    RedrawScreen(s);
    const std::string before = ScreenRow(1, 1, 80);
    keyboard.PushExtended(scan::kF5);
    keyboard.PushText(std::string(c.typed) + "\r");
    // Taken by the poll after the line, then the end of the pause.
    if (c.shown != nullptr) keyboard.PushText("kp");
    s.config.ExitMessage.clear();
    keyboard.Push(27);
    TakeSent();
    const std::int64_t started = clock.MonotonicMs();
    RunMainLoop(s);
    const std::string sent = TakeSent();
    if (c.shown != nullptr) {
      EXPECT_NE(sent.find(std::string(c.shown) + "\r\n"), std::string::npos) << sent;
      EXPECT_EQ(clock.MonotonicMs() - started, 0);  // no message left up
    } else {
      EXPECT_EQ(sent.find("odd as typed"), std::string::npos);
      EXPECT_GE(clock.MonotonicMs() - started, 1000);  // "File not Found!" was left up
      EXPECT_EQ(ScreenRow(1, 1, 80), before);
    }
  }
}

TEST_F(MainLoopTest, AnEmptyRowAtTheLeftEdgeIsPreparedAtTheStartOfAPass) {
  s.SysopBox.Rows[3].clear();
  keyboard.Push(27);
  RunMainLoop(s);
  EXPECT_EQ(s.SysopBox.Rows[3], std::string(1, '\0'));
  EXPECT_EQ(ScreenRow(4, 2, 16), std::string(15, kSplitChar));
}

TEST_F(MainLoopTest, AnInvertedBoxLogsNothingWhileIdleAndOneLinePerRow) {
  s.config.UserBoxRect = BoxRect{10, 60, 13, 20};  // Left past Right, by hand
  TakeBoxRects(s);
  s.UserBox.Row = s.UserBox.Rect.Top;
  s.UserBox.Column = s.UserBox.Rect.Left;
  s.session.SessionEnd = 12 * 3600 + 3;
  RunMainLoop(s);  // three idle seconds
  EXPECT_TRUE(LogLines().empty());

  s.session.SessionEnd = 13 * 3600;
  line->Feed("hello there\r/q\r");
  RunMainLoop(s);
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], Ansi(kUserLower) + "hello there");
}

TEST_F(MainLoopTest, AnIdleLoopWaitsUntilTheTimeIsUp) {
  s.session.SessionEnd = 12 * 3600 + 3;
  RunMainLoop(s);
  EXPECT_FALSE(s.QuitChat);
  EXPECT_GE(clock.MonotonicMs(), 3000);
  EXPECT_LE(clock.MonotonicMs(), 4000);
}

// The fixture's clock, keeping the length of each delay: with no descriptors to
// poll, the loop's wait is a delay of the clock.
class WaitRecord final : public Clock {
 public:
  WaitRecord(FakeClock& clock, std::vector<int>& waits) : clock_(clock), waits_(waits) {}
  LocalTime Now() const override { return clock_.Now(); }
  std::int64_t MonotonicMs() const override { return clock_.MonotonicMs(); }
  void DelayMs(int ms) override {
    waits_.push_back(ms);
    clock_.DelayMs(ms);
  }
  void GiveWay() override { clock_.GiveWay(); }

 private:
  FakeClock& clock_;
  std::vector<int>& waits_;
};

// An idle chat waits until the clock on the screen shows the next minute or the
// caller's time is up, whichever comes first, and no sooner: each wait's length is
// what the loop's poll() is given (with no descriptors, the clock's delay).
TEST_F(MainLoopTest, AnIdleChatSleepsUntilTheNextMinuteOrTheEndOfTheCallersTime) {
  struct Case {
    LocalTime start;
    std::int64_t session_end;  // seconds since midnight
    std::vector<int> waits;    // the idle waits until the session ends
  };
  const Case cases[] = {
      // From 12:00:20.250, ending at 12:03:10: to each minute, then to the end.
      {{2026, 1, 1, 12, 0, 20, 250}, 12 * 3600 + 190, {39750, 60000, 60000, 10000}},
      // The end before the next minute.
      {{2026, 1, 1, 12, 0, 20, 250}, 12 * 3600 + 30, {9750}},
      // On the minute: a whole minute, then the end a second later.
      {{2026, 1, 1, 12, 0, 0, 0}, 12 * 3600 + 61, {60000, 1000}},
      // The end's second already begun: only its rest is waited.
      {{2026, 1, 1, 12, 0, 58, 999}, 12 * 3600 + 59, {1}},
  };
  s.keyboard = &no_keys;
  for (const Case& c : cases) {
    clock.Set(c.start);
    s.session.SessionEnd = c.session_end;
    std::vector<int> waits;
    WaitRecord record(clock, waits);
    s.clock = &record;
    RunMainLoop(s);
    s.clock = &clock;
    EXPECT_FALSE(s.QuitChat);
    EXPECT_EQ(waits, c.waits) << c.session_end;
    // The loop ended in the end's very first millisecond.
    const LocalTime end = clock.Now();
    EXPECT_EQ(end.hour * 3600 + end.minute * 60 + end.second, c.session_end);
    EXPECT_EQ(end.millisecond, 0);
  }
}

// The clock on the screen is brought to the new minute by the pass after the wait.
TEST_F(MainLoopTest, TheScreensClockShowsEachMinuteAsItComes) {
  clock.Set(LocalTime{2026, 1, 1, 12, 0, 40, 0});
  s.session.SessionEnd = 12 * 3600 + 150;
  s.LastClockDrawn.clear();
  s.keyboard = &no_keys;
  std::vector<std::string> shown;
  DelayWatch watch(clock, [&] { shown.push_back(ScreenRow(24, 70, 76)); });
  s.clock = &watch;
  RunMainLoop(s);
  s.clock = &clock;
  EXPECT_EQ(shown, (std::vector<std::string>{"12:00pm", "12:01pm", "12:02pm"}));
}

// A sysop's terminal without keys whose key test takes a millisecond, so time
// passes while the loop is busy; it counts the drawings of the screen.
class CountingTerminal final : public Terminal, public Keyboard {
 public:
  Keyboard& keyboard() override { return *this; }
  explicit CountingTerminal(FakeClock& clock) : clock_(clock) {}
  bool KeyPressed() override {
    clock_.Advance(1);
    ++asked;
    return false;
  }
  std::uint8_t ReadKey() override { return 0; }
  int TerminalRows() const override { return 25; }
  void Render() override { ++renders; }
  void Suspend() override {}
  void Resume() override {}
  void Close() override {}

  int renders = 0;
  int asked = 0;

 private:
  FakeClock& clock_;
};

TEST_F(MainLoopTest, ALongPasteStillBringsTheSysopsScreenUpToDate) {
  CountingTerminal terminal(clock);
  s.terminal = &terminal;
  s.keyboard = &terminal;
  for (int i = 0; i < 20; ++i) line->Feed(std::string(50, 'p') + "\r");
  line->Feed("/q\r");
  RunMainLoop(s);
  EXPECT_TRUE(s.QuitChat);
  EXPECT_GE(terminal.renders, 5);
}

// A paste arriving all at once: its echoes are gathered and leave a few KiB at a
// time, and the sysop's keyboard is not asked once per pasted character.
TEST_F(MainLoopTest, APasteLeavesInAFewWritesAndTheKeyboardIsNotAskedPerCharacter) {
  CountingTerminal terminal(clock);
  s.terminal = &terminal;
  s.keyboard = &terminal;
  std::string paste;
  for (int i = 0; i < 40; ++i) paste += std::string(60, static_cast<char>('a' + i % 26)) + "\r";
  line->Feed(paste + "/q\r");
  line->buffered = true;  // taken from the line in one read, as a burst is
  RunMainLoop(s);
  ASSERT_TRUE(s.QuitChat);
  EXPECT_LE(terminal.asked, 3);
  const std::size_t sent = line->written.size();
  EXPECT_GT(sent, paste.size());
  EXPECT_LE(static_cast<std::size_t>(line->write_calls), sent / sio::kGatherLimit + 2);
  EXPECT_LE(clock.ways_given, 2);  // not once per character
  for (char c : std::string("abcdefghijklmn")) EXPECT_NE(line->written.find(c), std::string::npos);
}

// A sysop's terminal that notes the cells the chat asks it to keep in view.
class ViewTerminal final : public Terminal, public Keyboard {
 public:
  Keyboard& keyboard() override { return *this; }
  bool KeyPressed() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
  int TerminalRows() const override { return 20; }
  void Render() override {}
  void Suspend() override {}
  void Resume() override {}
  void Close() override {}
  void KeepInView(int row, int column) override { kept.emplace_back(row, column); }
  std::vector<std::pair<int, int>> kept;
};

// A small terminal follows the box typed in last: the Sysop Box while the sysop
// types, the User Box once the caller does; in plain text the cursor itself.
TEST_F(MainLoopTest, TheBoxTypedInLastIsKeptInView) {
  ViewTerminal view;
  s.terminal = &view;
  keyboard.PushText("s");
  line->Feed("ab\r/q\r");
  RunMainLoop(s);
  ASSERT_TRUE(s.QuitChat);
  ASSERT_GE(view.kept.size(), 3u);
  EXPECT_EQ(view.kept[0], std::make_pair(3, 3));   // after the sysop's s
  EXPECT_EQ(view.kept[1], std::make_pair(10, 3));  // after the caller's a
  EXPECT_EQ(view.kept[2], std::make_pair(10, 4));
  for (std::size_t i = 3; i < view.kept.size(); ++i) {
    EXPECT_GE(view.kept[i].first, 10) << i;  // the User Box's rows from then on
    EXPECT_LE(view.kept[i].first, 13) << i;
  }

  view.kept.clear();
  s.session.AnsiMode = false;
  s.QuitChat = false;
  keyboard.PushText("p");
  keyboard.Push(27);
  RunMainLoop(s);
  ASSERT_FALSE(view.kept.empty());
  for (const auto& kept : view.kept) EXPECT_EQ(kept, std::make_pair(0, 0));
}

// A sysop's terminal with one key typed at a given moment; it notes when the key was
// taken and when the screen was drawn.
class KeyAtTerminal final : public Terminal, public Keyboard {
 public:
  Keyboard& keyboard() override { return *this; }
  KeyAtTerminal(FakeClock& clock, std::int64_t typed_at) : clock_(clock), typed_at_(typed_at) {}
  bool KeyPressed() override { return taken_at < 0 && clock_.MonotonicMs() >= typed_at_; }
  std::uint8_t ReadKey() override {
    taken_at = clock_.MonotonicMs();
    return 'k';
  }
  int TerminalRows() const override { return 25; }
  void Render() override { renders.push_back(clock_.MonotonicMs()); }
  void Suspend() override {}
  void Resume() override {}
  void Close() override {}

  std::int64_t taken_at = -1;
  std::vector<std::int64_t> renders;

 private:
  FakeClock& clock_;
  std::int64_t typed_at_;
};

// A long burst from the caller, read in one chunk, each character costing a
// millisecond: a key the sysop types meanwhile is taken within a few passes and
// shows on the sysop's screen at once, not when the burst is through.
TEST_F(MainLoopTest, ASysopKeyDuringABurstIsTakenAndShownAtOnce) {
  const std::int64_t typed_at = clock.MonotonicMs() + 25;
  KeyAtTerminal terminal(clock, typed_at);
  s.terminal = &terminal;
  s.keyboard = &terminal;
  std::string burst;
  for (int i = 0; i < 10; ++i) burst += std::string(40, 'b') + "\r";
  line->Feed(burst + "/q\r");
  line->buffered = true;
  line->on_read = [this] { clock.Advance(1); };
  RunMainLoop(s);
  ASSERT_TRUE(s.QuitChat);
  ASSERT_GE(terminal.taken_at, 0);
  EXPECT_LE(terminal.taken_at - typed_at, 12);
  EXPECT_EQ(s.SysopBox.Rows[3], std::string("\0k", 2));
  bool drawn = false;
  for (std::int64_t at : terminal.renders)
    drawn = drawn || (at >= terminal.taken_at && at <= terminal.taken_at + 1);
  EXPECT_TRUE(drawn) << "taken at " << terminal.taken_at;
}

// A keystroke's echo reaches the line before the sysop's copy of it is drawn, with
// no system call beyond its write (the processor is not yielded after it).
TEST_F(MainLoopTest, AKeystrokesEchoIsSentBeforeTheConsoleDrawsIt) {
  struct Seen {
    std::string sent;
    std::uint8_t cell;
  };
  std::vector<Seen> writes;
  line->on_write = [&] {
    writes.push_back({line->written, s.console.CharAt(10, 2)});
    if (writes.size() == 1) keyboard.Push(27);
  };
  line->Feed("k");
  RunMainLoop(s);
  ASSERT_FALSE(writes.empty());
  EXPECT_NE(writes.front().sent.find('k'), std::string::npos);
  EXPECT_NE(writes.front().cell, 'k');
  EXPECT_EQ(clock.ways_given, 0);
  EXPECT_EQ(s.console.CharAt(10, 2), 'k');
  EXPECT_EQ(CallerScreen()->CharAt(10, 2), 'k');
}

// A caller who hangs up right after typing: the read after the last character meets
// the end of the line, and the door ends then, not when the next wait ends.
TEST_F(MainLoopTest, AHangUpFoundByAReadEndsTheChatAtOnce) {
  line->Feed("bye");
  line->hang_up_when_drained = true;
  const std::int64_t start = clock.MonotonicMs();
  RunMainLoop(s);
  EXPECT_FALSE(line->carrier);
  EXPECT_EQ(s.UserBox.Rows[10], std::string("\0bye", 4));
  EXPECT_EQ(clock.MonotonicMs() - start, 0);  // no wait at all after the last character
}

TEST_F(MainLoopTest, PlainTextKeepsBothCursorsOnTheFirstRow) {
  s.session.AnsiMode = false;
  keyboard.PushText("one\rtwo");
  keyboard.Push(27);
  RunMainLoop(s);
  EXPECT_EQ(s.SysopBox.Row, 1);
  EXPECT_EQ(s.SysopBox.Rows[1], std::string("\0two", 4));
  EXPECT_EQ(LogLines().front(), Ansi(kSysopLower) + "one");
}

}  // namespace
}  // namespace natter
