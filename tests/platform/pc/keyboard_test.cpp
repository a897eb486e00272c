// DOS-style line input over the scripted keyboard, and the keyboard fakes.
#include "platform/pc/keyboard.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/pc/pc_console.h"
#include "tests/fakes/fake_keyboard.h"

namespace natter {
namespace {

// Collects the characters from column 1 on; rows and columns count from 1.
std::string Row(const PcConsole& c, int row, int width) {
  std::string s;
  for (int col = 1; col <= width; ++col) s.push_back(static_cast<char>(c.CharAt(row, col)));
  return s;
}

// Enter is consumed without being part of the result, and it moves the cursor to column 1 of the
// next row.
TEST(ReadConsoleLine, EchoesInTheCurrentColorAndEndsOnTheNextLine) {
  PcConsole c;
  c.SetAttribute(10);
  FakeKeyboard k;
  k.PushText("abc\r");
  EXPECT_EQ(ReadConsoleLine(c, k), "abc");
  EXPECT_EQ(Row(c, 1, 4), "abc ");
  EXPECT_EQ(c.AttrAt(1, 1), 10);
  EXPECT_EQ(c.CursorRow(), 2);
  EXPECT_EQ(c.CursorColumn(), 1);
  EXPECT_EQ(k.Pending(), 0u);
}

TEST(ReadConsoleLine, EditingKeys) {
  struct Case {
    const char* name;
    std::string keys;
    std::string line;
    std::string shown;
  };
  // Each case checks the returned line and the first four screen cells, so an erased or discarded
  // character must vanish from both. The extended-key string needs its explicit length of 7, since
  // its zero bytes would otherwise end it; its scan codes would show as H and ; if taken for text.
  const Case cases[] = {
      {"backspace erases", "abx\bc\r", "abc", "abc "},
      {"backspace on empty", "\b\ba\r", "a", "a   "},
      {"extended keys ignored",
       std::string("a\0\x48"
                   "b\0\x3b\r",
                   7),
       "ab", "ab  "},
      {"escape discards", "abc\x1bxy\r", "xy", "xy  "},
      {"control keys ignored", "a\x01\x09z\r", "az", "az  "},
      {"code page 437 kept", "\x82t\xe9\r", "\x82t\xe9", "\x82t\xe9 "},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    PcConsole c;
    FakeKeyboard k;
    k.PushText(t.keys);
    EXPECT_EQ(ReadConsoleLine(c, k), t.line);
    EXPECT_EQ(Row(c, 1, 4), t.shown);
  }
}

// With a limit of 3, d and e are each refused with one bell, and Enter still ends the line.
TEST(ReadConsoleLine, StopsTakingAtTheLimitAndRings) {
  PcConsole c;
  FakeKeyboard k;
  k.PushText("abcde\r");
  EXPECT_EQ(ReadConsoleLine(c, k, 3), "abc");
  EXPECT_EQ(c.TakeBells(), 2);
  EXPECT_EQ(Row(c, 1, 4), "abc ");
}

TEST(FakeKeyboard, ExtendedKeysComeAsZeroThenScanCode) {
  FakeKeyboard k;
  EXPECT_FALSE(k.KeyPressed());
  k.PushExtended(scan::kF1);
  EXPECT_TRUE(k.KeyPressed());
  EXPECT_EQ(k.ReadKey(), 0);
  EXPECT_EQ(k.ReadKey(), 59);
  // Reading with nothing queued throws, so a script that is too short fails at once instead of
  // waiting.
  EXPECT_THROW(k.ReadKey(), std::logic_error);
  NoKeyboard none;
  EXPECT_FALSE(none.KeyPressed());
}

}  // namespace
}  // namespace natter
