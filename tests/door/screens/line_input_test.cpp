// Line input into an underlined field and the listing of text files on both
// screens: the bytes each side gets, the keys taken, the file chosen.
#include "door/screens/line_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "door/screens/color_codes.h"
#include "platform/pc/ansi_sys.h"
#include "platform/pc/dos_files.h"
#include "tests/door/door_fixture.h"
#include "tests/fakes/fake_connection.h"

namespace natter {
namespace {

// These tests run InputLine, ShowTextFile and WriteScreenFileLine against a fake line, keyboard
// and clock, and compare the exact bytes the caller gets. Input is queued before the call, because
// the call does not return until the line ends, the carrier drops or the time is up. TakeSent
// empties what it returns, so tests call it once beforehand to drop earlier output. Files to be
// listed are written under bare names in the current directory, and the constructor sets the pause
// prompt that later cases spell out.
class LineInputTest : public DoorFixture {
 protected:
  LineInputTest() {
    ScratchDir();
    s.PausePrompt = "Paused, Press any Key";
  }
  void WriteFile(const std::string& name, const std::string& bytes) {
    // Binary mode keeps CR, LF and 0x1A as given, and the temporary stream closes at the end of
    // the statement, so the bytes are in the file before it is listed.
    std::ofstream(name, std::ios::binary) << bytes;
  }
};

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(NATTER_SOURCE_DIR) + "/tests/fixtures/art/" + name,
                   std::ios::binary);
  std::stringstream bytes;
  // A file that cannot be opened gives an empty string here, not an error, so the caller has to
  // check the size.
  bytes << in.rdbuf();
  return bytes.str();
}

// Cells that differ between two screens, as "row,column" for the report.
std::string DifferingCells(const PcConsole& a, const PcConsole& b, int rows) {
  std::string differing;
  // Rows and columns count from 1, and an empty result means that the compared rows are equal in
  // both character and attribute.
  for (int row = 1; row <= rows; ++row)
    for (int column = 1; column <= PcConsole::kColumns; ++column)
      if (a.CharAt(row, column) != b.CharAt(row, column) ||
          a.AttrAt(row, column) != b.AttrAt(row, column))
        differing += " " + std::to_string(row) + "," + std::to_string(column);
  return differing;
}

// Where two long texts part, for a readable report.
std::string FirstDifference(const std::string& got, const std::string& wanted) {
  // The scan stops at the end of the shorter text at the latest, so both substr calls below start
  // within their strings.
  std::size_t at = 0;
  while (at < got.size() && at < wanted.size() && got[at] == wanted[at]) ++at;
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(wanted.size()) +
         ", first difference at " + std::to_string(at) + ": " +
         testing::PrintToString(got.substr(at, 40)) + " instead of " +
         testing::PrintToString(wanted.substr(at, 40));
}

TEST_F(LineInputTest, TheFieldIsDrawnForEitherMode) {
  struct Case {
    bool ansi;
    int maximum;
    std::string field;
  };
  // A plain caller's cursor is brought back by one backspace per underscore; an ANSI caller's is
  // saved before the field and restored after it.
  const Case cases[] = {
      {false, 74, std::string(74, '_') + std::string(74, '\b')},
      {true, 3, "\x1b[s___\x1b[u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum);
    s.session.AnsiMode = c.ansi;
    // With Enter already queued the input ends at once, so only the field itself is sent.
    line->Feed("\r");
    TakeSent();
    EXPECT_EQ(InputLine(s, port, c.maximum), "");
    EXPECT_EQ(TakeSent(), c.field);
  }
}

TEST_F(LineInputTest, TypingEchoesErasesAndStopsAtTheMaximum) {
  s.session.AnsiMode = false;
  keyboard.PushText("\bc");  // the sysop's keys are read first; nothing to erase yet
  // The sysop's "c" comes first, then "a" and "b"; the backspace erases "b", and "X" and "Y" fill
  // the four places. "Z" no longer fits and is neither kept nor echoed.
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
  bool KeyPressed() override {
    // The input loop asks the keyboard on its passes, so this query serves as the hook that drops
    // the carrier, but not before the queued bytes are gone.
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
  // Less than a second of fake time shows that the lost carrier ended the input, not the session's
  // end.
  EXPECT_LT(clock.MonotonicMs(), 1000);
}

TEST_F(LineInputTest, TheTimeRunningOutEndsTheInput) {
  line->Feed("part");
  // The session ends two seconds after noon, counted in seconds from midnight.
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
    // A file left by the case before would otherwise be found in the case that needs it absent.
    std::filesystem::remove("WELCOME.ANS");
    if (c.ans_exists) WriteFile("WELCOME.ANS", "from ans\r\n");
    // The lower-case name is deliberate in effect: a request for "WELCOME" must find it whatever
    // the case of its letters.
    WriteFile("welcome.msg", "from msg\r\n");
    s.session.AnsiMode = c.ansi;
    TakeSent();
    ShowTextFile(s, port, 2, "WELCOME");
    EXPECT_EQ(TakeSent(), c.shown + "\r\n");
  }
  std::filesystem::remove("welcome.msg");
  TakeSent();
  // WELCOME.ANS is still there from the last case, but AnsiMode is off, so it does not count for
  // this caller. Flag value 3 also asks for a pause, and the empty output shows that the prompt is
  // left out too.
  ShowTextFile(s, port, 3, "WELCOME");
  EXPECT_EQ(TakeSent(), "") << "a missing file shows nothing";
}

TEST_F(LineInputTest, TheListingFollowsTheDosTextRules) {
  // A lone LF stays inside its line, while a lone CR ends one. The third line is cut at 255
  // characters, "three" and 250 marks. The 0x1A ends the file, and the unfinished last line still
  // gets its CR LF.
  WriteFile("RULES.TXT", "one\r\ntwo\nstill two\rthree" + std::string(300, '!') +
                             "\r\nlast without end\x1a"
                             "never shown\r\n");
  TakeSent();
  ShowTextFile(s, port, 2, "RULES.TXT");
  EXPECT_EQ(TakeSent(),
            "one\r\ntwo\nstill two\r\nthree" + std::string(250, '!') + "\r\nlast without end\r\n");
}

// Real art has rows of up to 286 bytes; listed with F5 it must look as the art
// drawn straight on a console does, every cell of every row.
TEST_F(LineInputTest, AnAnsScreenIsListedWholeHoweverLongItsLines) {
  const std::string art = Fixture("MMENU.ANS");
  ASSERT_GT(art.size(), 3000u);
  WriteFile("MMENU.ANS", art);
  PcConsole drawn;
  AnsiSys device(drawn);
  // Only the part before the 0x1A is drawn, since the listing stops there as well.
  device.Write(art.substr(0, art.find('\x1a')));

  TakeSent();
  ShowTextFile(s, port, 2, "MMENU.ANS");
  PcConsole caller;
  AnsiSys caller_terminal(caller);
  caller_terminal.Write(TakeSent());
  EXPECT_EQ(DifferingCells(s.console, drawn, 23), "");
  EXPECT_EQ(DifferingCells(caller, drawn, 23), "");
}

TEST_F(LineInputTest, AScreenLineIsSentWholeWithItsCodesExpandedAcrossPieces) {
  // Units that expand alone the same as in the line: pieces may be cut only where
  // no color code or macro is split.
  std::string unit = "ab|12cd@Hef|3|7@t99";
  // Inside this test the name hides the fixture's fake connection of the same name.
  std::string line;
  for (int i = 0; i < 400; ++i) line += unit;
  // Digits without a bar are plain text however the line is divided, and the lone at sign at the
  // end expands to nothing.
  const std::string digits(5000, '7');
  WriteFile("LONG.ANS", line + "\r\n" + digits + "@\r\nafter\r\n");
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi);
    s.session.AnsiMode = ansi;
    std::string expected;
    // Color codes are expanded before macros, so a bar inside a macro's value is not taken for a
    // code.
    const std::string expanded_unit = ExpandMacros(s, ExpandColorCodes(s, unit));
    for (int i = 0; i < 400; ++i) expected += expanded_unit;
    DosTextReader reader = DosTextReader::Open("LONG.ANS", false);
    TakeSent();
    WriteScreenFileLine(s, port, reader);
    const std::string sent = TakeSent();
    // EXPECT_TRUE with a short message avoids printing thousands of bytes when the texts differ.
    EXPECT_TRUE(sent == expected) << FirstDifference(sent, expected);
    WriteScreenFileLine(s, port, reader);
    const std::string sent_digits = TakeSent();
    EXPECT_TRUE(sent_digits == digits) << FirstDifference(sent_digits, digits);
    // Each call must use up its whole line, however long, or the rest of it would turn up here.
    EXPECT_EQ(reader.ReadLine(), "after");
  }
}

TEST_F(LineInputTest, AFifoOrADeviceListsAsNothing) {
  // Opening a FIFO without a writer can block and /dev/zero has no end, so reading either would
  // hang the listing.
  ASSERT_EQ(mkfifo("PIPE.MSG", 0644), 0);
  for (const char* name : {"PIPE.MSG", "/dev/zero"}) {
    TakeSent();
    ShowTextFile(s, port, 2, name);
    EXPECT_EQ(TakeSent(), "") << name;
  }
}

TEST_F(LineInputTest, ListedLinesHaveTheirMacrosAndColorCodesExpanded) {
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
  // One key is taken after each line: "x" after the first changes nothing, and the space after the
  // second stops the listing.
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
    std::uint8_t flags;
    std::string sent;
  };
  // Bit 1 asks for the pause and bit 2 for the listing, so 3 does both in that order. The CR after
  // the prompt puts the cursor back at the line start.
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
    // The first two cases use only one of the two keys, and the other would be read by the next
    // case.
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
