// The text, clock and date helpers: cases of each operation, the 255-character cut,
// and the clock texts around midnight and noon.
#include "door/screens/text_helpers.h"

#include <gtest/gtest.h>

#include "platform/pc/clock.h"
#include "tests/fakes/fake_clock.h"

namespace natter {
namespace {

// Checks the string, clock and date helpers with tables of inputs and expected results. The string
// helpers count positions from 1 and cut results at 255 characters, and out-of-range arguments
// give a defined result instead of an error. The clock helpers read a fake clock that each case
// sets first.
TEST(RepeatChar, CountsAndLimits) {
  EXPECT_EQ(RepeatChar('x', 0), "");
  EXPECT_EQ(RepeatChar('-', 3), "---");
  EXPECT_EQ(RepeatChar('a', 255), std::string(255, 'a'));
  EXPECT_EQ(RepeatChar('a', 300).size(), 255u);
  EXPECT_EQ(RepeatChar('a', -4), "");
}

TEST(FindFrom, Cases) {
  struct Case {
    int start;
    const char* text;
    const char* pattern;
    int expected;
  };
  // The result is the 1-based position, or 0 when nothing is found. A start below 1 searches from
  // 1. An empty pattern matches at the start position as long as that lies within the text: 3 in
  // "abc" gives 3, but 4 gives 0.
  const Case cases[] = {
      {1, "a|b", "|", 2},  {3, "a|b", "|", 0},   {0, "a|b", "|", 2},   {2, "a|b", "|", 2},
      {1, "abc", "bc", 2}, {1, "abc", "bcd", 0}, {1, "abc", "", 1},    {3, "abc", "", 3},
      {4, "abc", "", 0},   {1, "", "a", 0},      {1, "aXaX", "aX", 1}, {2, "aXaX", "aX", 3},
      {-5, "xy", "y", 2},  {9, "xy", "y", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindFrom(c.start, c.text, c.pattern), c.expected)
        << "start " << c.start << " text '" << c.text << "' pattern '" << c.pattern << "'";
}

TEST(Splice, Cases) {
  struct Case {
    const char* text;
    int a, b;
    const char* insert;
    const char* expected;
  };
  // Characters from a up to but not including b are replaced: 2 to 5 in "a|12b" removes "|12".
  // Equal positions only insert, a b past the end drops the rest, and an a one past the end
  // appends.
  const Case cases[] = {
      {"a|12b", 2, 5, "X", "aXb"},  {"abc", 2, 2, "X", "aXbc"}, {"abc", 2, 99, "X", "aX"},
      {"abc", 1, 1, "", "abc"},     {"abc", 1, 4, "", ""},      {"abc", 4, 4, "d", "abcd"},
      {"@Hi", 1, 3, "Bob", "Bobi"}, {"", 1, 1, "new", "new"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Splice(c.text, c.a, c.b, c.insert), c.expected)
        << "'" << c.text << "' " << c.a << ".." << c.b << " '" << c.insert << "'";
  // 100 + 200 + 100 characters would make 400; the result stops at 255.
  EXPECT_EQ(Splice(std::string(200, 'a'), 101, 101, std::string(200, 'b')).size(), 255u);
}

TEST(UpperCase, OnlyAtoZ) {
  EXPECT_EQ(UpperCase("/q hello, World 9"), "/Q HELLO, WORLD 9");
  // Bytes above 127 pass through unchanged.
  EXPECT_EQ(UpperCase("\x84\xe1z"), "\x84\xe1Z");
  EXPECT_EQ(UpperCase(""), "");
}

TEST(NameCase, Cases) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The first character keeps its case, a letter after a space becomes upper case, and the other
  // letters become lower case. A hyphen or an apostrophe does not start a new word.
  const Case cases[] = {
      {"hELLO WORLD", "hello World"},
      {"aBC def-GHI jkl", "abc Def-ghi Jkl"},
      {"x", "x"},
      {"X", "X"},
      {"", ""},
      {"a  b", "a  B"},
      {"JOHN SMITH", "John Smith"},
      {" bob", " Bob"},
      {"o'BRIEN 2nd", "o'brien 2nd"},
  };
  for (const Case& c : cases) EXPECT_EQ(NameCase(c.text), c.expected) << c.text;
}

TEST(ClockHelpers, SecondsAndClockText) {
  struct Case {
    int hour, minute, second;
    std::int32_t seconds;
    const char* clock;
  };
  // 18:12:16 is 64800 + 720 + 16 = 65536 seconds, the first count that no longer fits in 16 bits.
  // Hours 0 and 12 both show as 12, and seconds are dropped from the text.
  const Case cases[] = {
      {0, 0, 0, 0, "12:00am"},        {0, 7, 0, 420, "12:07am"},     {9, 5, 30, 32730, "09:05am"},
      {11, 59, 59, 43199, "11:59am"}, {12, 30, 0, 45000, "12:30pm"}, {13, 15, 0, 47700, "01:15pm"},
      {18, 12, 16, 65536, "06:12pm"}, {22, 0, 1, 79201, "10:00pm"},  {23, 59, 59, 86399, "11:59pm"},
  };
  FakeClock clock;
  for (const Case& c : cases) {
    clock.SetTime(c.hour, c.minute, c.second);
    EXPECT_EQ(SecondsSinceMidnight(clock), c.seconds) << c.clock;
    EXPECT_EQ(ClockText(clock), c.clock);
  }
}

TEST(ClockHelpers, DateTextHasNoLeadingZeros) {
  FakeClock clock;
  clock.Set({2026, 3, 7, 10, 0, 0, 0});
  EXPECT_EQ(DateText(clock), "3-7-2026");
  clock.Set({1999, 12, 31, 23, 59, 59, 999});
  EXPECT_EQ(DateText(clock), "12-31-1999");
  // One millisecond has to carry through every unit up to the year.
  clock.Advance(1);
  EXPECT_EQ(DateText(clock), "1-1-2000");
  EXPECT_EQ(ClockText(clock), "12:00am");
}

}  // namespace
}  // namespace natter
