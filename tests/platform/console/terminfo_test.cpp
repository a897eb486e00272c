// The terminfo reader: compiled entries of both number formats (real entries
// kept as fixtures), the search of the database directories, entries that are
// damaged, and the parameter language (expected strings are what the ncurses
// library gives for the same templates).
#include "platform/console/terminfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/platform/console/console_test_env.h"

namespace natter {
namespace {

const std::string kFixtures = std::string(NATTER_SOURCE_DIR) + "/tests/fixtures/terminfo";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Points the search at dir alone (and the system's directories after it).
class TermInfoDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TERMINFO", kFixtures.c_str(), 1);
    ::unsetenv("TERMINFO_DIRS");
    ::setenv("HOME", "/nonexistent", 1);
  }
  void TearDown() override {
    ::unsetenv("TERMINFO");
    ::unsetenv("TERMINFO_DIRS");
  }
};

TEST(TermInfo, ReadsTheSixteenBitFormat) {
  TermInfo t;
  ASSERT_TRUE(t.Parse(Slurp(kFixtures + "/x/xterm")));
  EXPECT_EQ(t.String("cup"), "\x1b[%i%p1%d;%p2%dH");
  EXPECT_EQ(t.String("setaf"), "\x1b[3%p1%dm");
  EXPECT_EQ(t.String("bel"), "\x07");
  EXPECT_EQ(t.String("smcup"), "\x1b[?1049h\x1b[22;0;0t");
  EXPECT_EQ(t.String("rmam"), "\x1b[?7l");
  EXPECT_EQ(t.Number("colors"), 8);
  EXPECT_EQ(t.Number("cols"), 80);
  EXPECT_EQ(t.Number("lines"), 24);
  EXPECT_TRUE(t.Flag("am"));
  EXPECT_TRUE(t.Flag("xenl"));
}

TEST(TermInfo, ReadsTheThirtyTwoBitFormat) {
  TermInfo t;
  ASSERT_TRUE(t.Parse(Slurp(kFixtures + "/x/xterm-256color")));
  EXPECT_EQ(t.Number("colors"), 256);
  EXPECT_EQ(t.String("setaf"), "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m");
  EXPECT_EQ(t.String("cup"), "\x1b[%i%p1%d;%p2%dH");
  EXPECT_TRUE(t.Flag("am"));
}

TEST(TermInfo, UnknownAndAbsentCapabilitiesAreEmpty) {
  TermInfo t;
  ASSERT_TRUE(t.Parse(Slurp(kFixtures + "/x/xterm")));
  EXPECT_EQ(t.String("enacs"), "");  // xterm has none
  EXPECT_EQ(t.String("nosuch"), "");
  EXPECT_EQ(t.Number("nosuch"), -1);
  EXPECT_FALSE(t.Flag("nosuch"));
}

// A 16-bit entry built by hand: names, flags, numbers, string offsets, table.
std::string Entry(const std::string& flags, const std::vector<int>& numbers,
                  const std::vector<int>& offsets, const std::string& table) {
  std::string b;
  auto word = [&b](int v) {
    b += static_cast<char>(v & 0xff);
    b += static_cast<char>((v >> 8) & 0xff);
  };
  const std::string names = std::string("test|a made-up terminal") + '\0';
  for (int v : {0432, static_cast<int>(names.size()), static_cast<int>(flags.size()),
                static_cast<int>(numbers.size()), static_cast<int>(offsets.size()),
                static_cast<int>(table.size())})
    word(v);
  b += names + flags;
  if (b.size() % 2 != 0) b += '\0';
  for (int n : numbers) word(n);
  for (int o : offsets) word(o);
  return b + table;
}

TEST(TermInfo, DamagedEntriesAreRefused) {
  const std::string good = Slurp(kFixtures + "/x/xterm");
  const std::string cases[] = {
      "",
      good.substr(0, 11),                                   // a header cut short
      good.substr(0, good.size() / 2),                      // a table cut short
      "\x1a\x02" + good.substr(2),                          // no terminfo magic number
      std::string("\x1a\x01\xff\xff\0\0\0\0\0\0\0\0", 12),  // a negative count
  };
  for (const std::string& bytes : cases) {
    TermInfo t;
    EXPECT_FALSE(t.Parse(bytes)) << bytes.size() << " bytes";
  }
}

TEST(TermInfo, CancelledAndOutOfRangeCapabilitiesAreAbsent) {
  // Strings: bel at 0 ("A"), cup past the table, clear cancelled (-2), civis (13)
  // running off the table's end without its NUL.
  std::vector<int> offsets(14, -1);
  offsets[1] = 0;
  offsets[10] = 99;
  offsets[5] = -2;
  offsets[13] = 2;
  TermInfo t;
  ASSERT_TRUE(t.Parse(Entry(std::string("\x01\x01\x00\x00\xfe", 5), {80, -1, -2}, offsets,
                            std::string("A\0BC", 4))));
  EXPECT_EQ(t.String("bel"), "A");
  EXPECT_EQ(t.String("cup"), "");
  EXPECT_EQ(t.String("clear"), "");
  EXPECT_EQ(t.String("civis"), "");
  EXPECT_EQ(t.String("setaf"), "");  // beyond the entry's strings
  EXPECT_EQ(t.Number("cols"), 80);
  EXPECT_EQ(t.Number("lines"), -1);   // cancelled
  EXPECT_EQ(t.Number("colors"), -1);  // beyond the entry's numbers
  EXPECT_TRUE(t.Flag("am"));
  EXPECT_FALSE(t.Flag("xenl"));  // cancelled
}

TEST_F(TermInfoDirs, FindsAnEntryByItsFirstLetterOrItsHexCode) {
  TermInfo t;
  ASSERT_TRUE(LoadTermInfo("xterm-256color", &t));
  EXPECT_EQ(t.Number("colors"), 256);

  const console_test::PrivateDir scratch;
  const std::string& dir = scratch.path();
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(::mkdir((dir + "/7a").c_str(), 0700), 0);
  { std::ofstream(dir + "/7a/zterm", std::ios::binary) << Slurp(kFixtures + "/x/xterm"); }
  ::setenv("TERMINFO_DIRS", ("/nonexistent:" + dir).c_str(), 1);
  TermInfo z;
  EXPECT_TRUE(LoadTermInfo("zterm", &z));
  EXPECT_EQ(z.Number("colors"), 8);
}

TEST_F(TermInfoDirs, NamesThatWouldLeadElsewhereAreRefused) {
  // x/../x/xterm would be found were the name taken as a path.
  for (const char* name :
       {"", "x/../x/xterm", "../x/xterm", ".xterm", "x\\xterm", "no-such-terminal-anywhere"}) {
    TermInfo t;
    EXPECT_FALSE(LoadTermInfo(name, &t)) << name;
  }
}

struct Expansion {
  const char* templ;
  int p1, p2;
  const char* want;
};

TEST(ExpandParameters, FollowsTheTerminfoLanguage) {
  const Expansion cases[] = {
      {"\x1b[%i%p1%d;%p2%dH", 11, 33, "\x1b[12;34H"},
      {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", 1, 0, "\x1b[31m"},
      {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", 9, 0, "\x1b[91m"},
      {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", 100, 0,
       "\x1b[38;5;100m"},
      {"%p1%02d|%p2%3d|%p1%:-4d|%p2%.3d", 7, 42, "07| 42|7   |042"},
      {"%p1%x %p1%X %p1%#x %p1%o %p1%#o %p1% d", 255, 0, "ff FF 0xff 377 0377  255"},
      {"%p1%c%p2%c", 0, 65, "\200A"},
      {"%p1%p2%+%d %p1%p2%-%d %p1%p2%*%d %p1%p2%/%d %p1%p2%m%d", 17, 5, "22 12 85 3 2"},
      {"%p1%p2%/%d %p1%p2%m%d", 17, 0, "0 0"},
      {"%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d %p1%~%d %p1%!%d", 12, 10, "8 14 6 -13 0"},
      {"%p1%p2%=%d%p1%p2%<%d%p1%p2%>%d%p1%p2%A%d%{0}%p2%O%d", 3, 0, "00100"},
      {"%{42}%d %'A'%d %'%'%c", 0, 0, "42 65 %"},
      {"%p1%Pa%p2%PZ%gZ%d%ga%d%gb%d", 8, 9, "980"},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;", 1, 0, "B"},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;", 0, 1, "C"},
      {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", 2, 0, "two"},
      {"%p1%d", -12, 0, "-12"},
      {"%d;%d", 5, 2, "5;2"},  // no %p: the parameters in order
      {"x%%y%p1%5.2d|", 3, 0, "x%y   03|"},
      {"%p1%", 3, 0, ""},  // a template cut short
  };
  for (const Expansion& c : cases)
    EXPECT_EQ(ExpandParameters(c.templ, c.p1, c.p2), c.want) << c.templ;
}

}  // namespace
}  // namespace natter
