// Line input into an underlined field and the listing of text files on both
// screens: the bytes each side gets, the keys taken, the file chosen.
#include "door/terminal/line_input.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "door/terminal/colour_codes.h"
#include "tests/door/door_fixture.h"

namespace natter {
namespace {

// Fixture for InputLine and ShowTextFile. Tests queue the caller's bytes with line->Feed and the
// sysop's keys in keyboard, then compare TakeSent with the exact bytes expected. A bare TakeSent()
// before a call drops what was sent earlier, so the comparison covers that call alone.
class LineInputTest : public DoorFixture {
 protected:
  LineInputTest() {
    ScratchDir();
    // Carries no line ending of its own, so the "\r" expected after it in the pause test comes
    // from ShowTextFile.
    s.PausePrompt = "Paused, Press any Key";
  }
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
};

// Without ANSI the cursor goes back over 74 underscores with 74 backspaces; with ANSI it is saved
// before the field is drawn and restored after it. Enter alone gives an empty result and adds
// nothing to the bytes sent.
TEST_F(LineInputTest, TheFieldIsDrawnForEitherMode) {
  struct Case {
    bool ansi;
    int maximum;
    std::string field;
  };
  const Case cases[] = {
      {false, 74, std::string(74, '_') + std::string(74, '\b')},
      {true, 3, "\x1b[s___\x1b[u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum);
    s.session.AnsiMode = c.ansi;
    line->Feed("\r");
    TakeSent();
    EXPECT_EQ(InputLine(s, port, c.maximum), "");
    EXPECT_EQ(TakeSent(), c.field);
  }
}

// The text grows c, ca, cab, shrinks to ca at the backspace, then fills up as caXY. Z finds four
// characters already there and is dropped without an echo. An erase sends "\b_\b", which puts the
// underscore back and leaves the cursor on it.
TEST_F(LineInputTest, TypingEchoesErasesAndStopsAtTheMaximum) {
  s.session.AnsiMode = false;
  keyboard.PushText("\bc");  // the sysop's keys are read first; nothing to erase yet
  line->Feed("ab\bXYZ\r");
  const std::string field = std::string(4, '_') + std::string(4, '\b');
  TakeSent();
  EXPECT_EQ(InputLine(s, port, 4), "caXY");
  EXPECT_EQ(TakeSent(), field + "c" + "a" + "b" + "\b_\b" + "X" + "Y");
}

TEST_F(LineInputTest, ControlCharactersAreTakenAndAnAtSignIsKeptButNotShown) {
  line->Feed("a\x01@\r");
  EXPECT_EQ(InputLine(s, port, 10), "a\x01@");
}

// Hangs up once the caller's bytes have all been read.
class HangUpWhenDry final : public Keyboard {
 public:
  explicit HangUpWhenDry(FakeConnection& line) : line_(line) {}
  // The poll itself drops the carrier when the input is empty, so "par" is read in full first.
  // Returning false keeps the sysop's side silent.
  bool KeyPressed() override {
    if (line_.input.empty()) line_.carrier = false;
    return false;
  }
  std::uint8_t ReadKey() override { return 0; }

 private:
  FakeConnection& line_;
};

TEST_F(LineInputTest, ALostCarrierEndsTheInputWithWhatWasTyped) {
  HangUpWhenDry hang_up(*line);
  s.keyboard = &hang_up;
  line->Feed("par");
  EXPECT_EQ(InputLine(s, port, 10), "par");
  // The session time has not run out here; a small clock value shows that the lost carrier ended
  // the loop.
  EXPECT_LT(clock.MonotonicMs(), 1000);
}

TEST_F(LineInputTest, TheTimeRunningOutEndsTheInput) {
  line->Feed("part");
  // 43202, two seconds past noon counted in seconds of the day, which matches the 2000 ms the
  // clock must have moved on by the end.
  s.session.SessionEnd = 12 * 3600 + 2;
  // Nothing ends the line: after "part" the loop waits until the time is up.
  EXPECT_EQ(InputLine(s, port, 10), "part");
  EXPECT_GE(clock.MonotonicMs(), 2000);
}

TEST_F(LineInputTest, ANameWithoutADotGetsAnsOrMsg) {
  struct Case {
    bool ansi;
    bool ans_exists;
    std::string shown;
  };
  const Case cases[] = {
      {true, true, "from ans"},
      {true, false, "from msg"},
      {false, true, "from msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown + (c.ansi ? " ansi" : " plain"));
    // An .ANS file left by the previous case would spoil the one that needs it absent. When there
    // is none, remove just returns false.
    std::filesystem::remove("WELCOME.ANS");
    if (c.ans_exists) WriteFile("WELCOME.ANS", "from ans\r\n");
    // Written in lower case but asked for as WELCOME, so the lookup has to find a name whatever
    // its case.
    WriteFile("welcome.msg", "from msg\r\n");
    s.session.AnsiMode = c.ansi;
    TakeSent();
    ShowTextFile(s, port, 2, "WELCOME");
    EXPECT_EQ(TakeSent(), c.shown + "\r\n");
  }
  // WELCOME.ANS from the last case is still there, but AnsiMode is off, so it does not count. The
  // value 3 also asks for the pause, and even that is left out when no file is found.
  std::filesystem::remove("welcome.msg");
  TakeSent();
  ShowTextFile(s, port, 3, "WELCOME");
  EXPECT_EQ(TakeSent(), "") << "a missing file shows nothing";
}

// A lone LF stays inside its line, while a lone CR ends one. The fourth line has 5 + 300
// characters and is cut at 255, which leaves 250 exclamation marks. Ctrl-Z ends the text, and the
// unfinished line before it is still shown, with a line ending added.
TEST_F(LineInputTest, TheListingFollowsTheDosTextRules) {
  WriteFile("RULES.TXT", "one\r\ntwo\nstill two\rthree" + std::string(300, '!') +
                             "\r\nlast without end\x1a"
                             "never shown\r\n");
  TakeSent();
  ShowTextFile(s, port, 2, "RULES.TXT");
  EXPECT_EQ(TakeSent(),
            "one\r\ntwo\nstill two\r\nthree" + std::string(250, '!') + "\r\nlast without end\r\n");
}

// @H becomes the caller's name, @Q leaves nothing in the output, and |14 turns into a colour
// sequence with ANSI on or vanishes with it off.
TEST_F(LineInputTest, ListedLinesHaveTheirMacrosAndColourCodesExpanded) {
  WriteFile("MACROS.MSG", "Hi @H, @Qbye|14!\r\n");
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi);
    s.session.AnsiMode = ansi;
    TakeSent();
    ShowTextFile(s, port, 2, "MACROS.MSG");
    EXPECT_EQ(TakeSent(), "Hi Jane Caller, bye" + (ansi ? ColorToAnsi(s, 14) : "") + "!\r\n");
  }
}

TEST_F(LineInputTest, ASpaceFromEitherSideStopsTheListing) {
  WriteFile("LONG.TXT", "1\r\n2\r\n3\r\n4\r\n");
  for (bool from_caller : {false, true}) {
    SCOPED_TRACE(from_caller);
    if (from_caller)
      line->Feed("x ");
    else
      keyboard.PushText("x ");
    TakeSent();
    ShowTextFile(s, port, 2, "LONG.TXT");
    EXPECT_EQ(TakeSent(), "1\r\n2\r\n");
  }
}

TEST_F(LineInputTest, ThePauseWaitsForAKeyAndReturnsToTheLineStart) {
  WriteFile("NOTE.TXT", "text\r\n");
  struct Case {
    // 1 asks for the pause and 2 for the text; 3 is both, text first.
    std::uint8_t flags;
    std::string sent;
  };
  const Case cases[] = {
      {1, "Paused, Press any Key\r"},
      {2, "text\r\n"},
      {3, "text\r\nPaused, Press any Key\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    line->Feed("kq");  // one key for the poll after the line, one for the pause
    TakeSent();
    ShowTextFile(s, port, c.flags, "NOTE.TXT");
    EXPECT_EQ(TakeSent(), c.sent);
    // With flags 1 or 2 just one of the two keys is used, and the other would otherwise be read by
    // the next case.
    line->input.clear();
  }
}

TEST_F(LineInputTest, AHangUpAtThePauseEndsIt) {
  WriteFile("NOTE.TXT", "text\r\n");
  line->carrier = false;
  ShowTextFile(s, port, 1, "NOTE.TXT");
  EXPECT_LT(clock.MonotonicMs(), 1000);  // no waiting for a key that cannot come
}

}  // namespace
}  // namespace natter
