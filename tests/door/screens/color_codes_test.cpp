// Pipe color codes, "@" macros and the ANSI form of color bytes.
#include "door/screens/color_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/door/door_fixture.h"

namespace natter {
namespace {

// These tests check three text expanders, ColorToAnsi, ExpandColorCodes and ExpandMacros, against
// expected strings. What they return depends on the session and the clock as well as the text, so
// a test sets AnsiMode, the user facts or the time before it calls them. Most run a table of
// cases, with a trace that names the case that failed. The color tests come first, because the
// later ones build on the sequences they establish.
class ColorCodesTest : public DoorFixture {};

const std::string kEsc = "\x1b";

TEST_F(ColorCodesTest, ColorToAnsiFollowsTheTable) {
  struct Case {
    int color;
    std::string expected;
  };
  // The low half of the byte is the foreground and the high half the background: 30 is 0x1E, so 14
  // gives 1;33 and 1 gives 44. A high half of 8 or more, as in 143 (0x8F) and 231 (0xE7), yields
  // no background sequence.
  const Case cases[] = {
      {30, kEsc + "[1;33m" + kEsc + "[44m"},
      {7, kEsc + "[0;37m" + kEsc + "[40m"},
      {143, kEsc + "[1;37m"},
      {12, kEsc + "[1;31m" + kEsc + "[40m"},
      {9, kEsc + "[1;34m" + kEsc + "[40m"},
      {1, kEsc + "[0;34m" + kEsc + "[40m"},
      {0x62, kEsc + "[0;32m" + kEsc + "[43m"},
      {0x5D, kEsc + "[1;35m" + kEsc + "[45m"},
      {0x76, kEsc + "[0;33m" + kEsc + "[47m"},
      {0x18, kEsc + "[1;30m" + kEsc + "[44m"},
      {0x4E, kEsc + "[1;33m" + kEsc + "[41m"},
      {231, kEsc + "[0;37m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color);
    EXPECT_EQ(ColorToAnsi(s, static_cast<std::uint8_t>(c.color)), c.expected);
  }
}

// The foreground digit and intensity of a sequence, as a PC color 0 to 15.
int ForegroundOf(const std::string& ansi) {
  // ANSI and PC numbering swap red with blue and yellow with cyan, so ANSI digit 1 is PC color 4.
  static const int kPcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  EXPECT_GE(ansi.size(), 7u);
  // EXPECT_GE does not leave the function, so this return keeps the indexing below inside the
  // string.
  if (ansi.size() < 7) return -1;
  return (ansi[2] == '1' ? 8 : 0) + kPcColor[ansi[5] - '0'];
}

TEST_F(ColorCodesTest, EqualHalvesGetEveryOtherForegroundByTheTimeOfDay) {
  for (int background : {0, 1, 7, 8, 15}) {
    SCOPED_TRACE(background);
    std::set<int> seen;
    for (int ms = 0; ms < 1000; ++ms) {
      clock.Set(LocalTime{2026, 1, 1, 12, 0, 0, ms});
      // Multiplying by 17 puts the same value in both halves: 7 becomes 119, which is 0x77.
      std::string ansi = ColorToAnsi(s, static_cast<std::uint8_t>(background * 17));
      int foreground = ForegroundOf(ansi);
      EXPECT_NE(foreground, background);
      EXPECT_GE(foreground, 1);
      seen.insert(foreground);
      const char ansi_digit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
      // The foreground sequence is 7 characters long, so a background sequence starts at offset 7.
      if (background < 8)
        EXPECT_EQ(ansi.substr(7), kEsc + "[4" + ansi_digit[background] + "m");
      else
        EXPECT_EQ(ansi.size(), 7u);
    }
    // Foregrounds run from 1 to 15 without the background itself; 0 is not in that range, so it
    // removes nothing.
    EXPECT_EQ(seen.size(), background == 0 ? 15u : 14u);
  }
}

TEST_F(ColorCodesTest, TheSameMomentGivesTheSameRandomColor) {
  clock.Set(LocalTime{2026, 1, 1, 9, 30, 15, 123});
  std::string first = ColorToAnsi(s, 0);
  EXPECT_EQ(ColorToAnsi(s, 0), first);
}

TEST_F(ColorCodesTest, ColorCodesAreReplacedOrRemoved) {
  const std::string red = kEsc + "[1;31m" + kEsc + "[40m";
  const std::string grey = kEsc + "[0;37m" + kEsc + "[40m";
  struct Case {
    std::string text;
    std::string ansi;
    std::string plain;
  };
  // A code takes at most three digits, so "|0123" is color 12 and a plain "3". The number wraps at
  // 256: 999 becomes 231. A bar with no digit after it stays as text.
  const Case cases[] = {
      {"|12Hi", red + "Hi", "Hi"},
      {"a|b", "a|b", "a|b"},
      {"50|", "50|", "50|"},
      {"|", "|", "|"},
      {"|999", kEsc + "[0;37m", ""},
      {"|07x", grey + "x", "x"},
      {"|007x", grey + "x", "x"},
      {"|0123", red + "3", "3"},
      {"||12|", "|" + red + "|", "||"},
      {"|12|7", red + grey, ""},
      {"|a|12", "|a" + red, "|a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    s.session.AnsiMode = true;
    EXPECT_EQ(ExpandColorCodes(s, c.text), c.ansi);
    s.session.AnsiMode = false;
    EXPECT_EQ(ExpandColorCodes(s, c.text), c.plain);
  }
}

TEST_F(ColorCodesTest, CodesOfEqualHalvesAreRandomOnBlack) {
  // All three codes come to byte 0, 256 by wrapping, and its halves are equal.
  for (const char* code : {"|0", "|256", "|000"}) {
    SCOPED_TRACE(code);
    std::string out = ExpandColorCodes(s, code);
    ASSERT_EQ(out.size(), 12u);
    EXPECT_NE(ForegroundOf(out), 0);
    EXPECT_EQ(out.substr(7), kEsc + "[40m");
  }
}

TEST_F(ColorCodesTest, ExpansionIsCutAt255Characters) {
  std::string codes;
  // Each code grows from 3 to 12 characters, 1020 in all, so the cut falls inside the 22nd
  // expansion.
  for (int i = 0; i < 85; ++i) codes += "|15";
  ASSERT_EQ(codes.size(), 255u);
  std::string out = ExpandColorCodes(s, codes);
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out.substr(0, 12), kEsc + "[1;37m" + kEsc + "[40m");
  s.session.AnsiMode = false;
  EXPECT_EQ(ExpandColorCodes(s, codes), "");
}

TEST_F(ColorCodesTest, MacrosAreReplacedByTheSessionFacts) {
  s.session.BaudRate = 38400;
  s.session.UserName = "Jane Caller";
  s.session.Location = "Leeds";
  s.session.Node = "3";
  s.session.ComPort = 1;
  clock.SetTime(12, 0, 0);
  // SessionEnd counts seconds from midnight; 3725 seconds after noon leaves 1 hour, 2 minutes and
  // 5 seconds.
  s.session.SessionEnd = 12 * 3600 + 3725;
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"@B", "38400"},    {"@C", kEsc + "[2J"}, {"@c", kEsc + "[2J"}, {"Hi @h!", "Hi Jane Caller!"},
      {"@L", "Leeds"},    {"a@Mb", "a\r\nb"},   {"@N", "3"},          {"@P", "2"},
      {"@T", "01:02:05"}, {"@x", ""},           {"x@", "x"},          {"@@", ""},
      {"@", ""},          {"a@xb@N", "ab3"},    {"@1@N", "@N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExpandMacros(s, c.text), c.expected);
  }
}

TEST_F(ColorCodesTest, MacroEdgeCases) {
  struct Case {
    const char* name;
    std::string text;
    std::string user;
    std::string location;
    std::uint8_t port;
    bool ansi;
    std::string expected;
  };
  // After a replacement the scan skips one character, whatever it is. For "@L@H" with an empty
  // location that is the second at sign, so "@H" stays; for the value "B@N" it is the B, so "@N"
  // is expanded.
  const Case cases[] = {
      {"an empty value skips the next pair", "@L@H", "Bob", "", 0, true, "@H"},
      {"an at sign inside a value starts a macro", "@H", "B@N", "", 0, true, "B1"},
      {"a value's first at sign does not", "@H", "@N", "", 0, true, "@N"},
      {"the pair after a one-character value is expanded", "@H@N", "Z", "", 0, true, "Z1"},
      {"local mode has port 0", "@P", "", "", kLocalMode, true, "0"},
      {"COM4", "@P", "", "", 3, true, "4"},
      {"plain clear screen", "@C", "", "", 0, false, "\f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.session.UserName = c.user;
    s.session.Location = c.location;
    s.session.Node = "1";
    s.session.ComPort = c.port;
    s.session.AnsiMode = c.ansi;
    EXPECT_EQ(ExpandMacros(s, c.text), c.expected);
  }
}

TEST_F(ColorCodesTest, MacroExpansionIsCutAt255Characters) {
  s.session.UserName = std::string(25, 'n');
  std::string text;
  // Twenty names of 25 characters would make 500.
  for (int i = 0; i < 20; ++i) text += "@H";
  std::string out = ExpandMacros(s, text);
  EXPECT_EQ(out, std::string(255, 'n'));
}

}  // namespace
}  // namespace natter
