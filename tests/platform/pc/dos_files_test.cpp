// DOS names on Linux: case-insensitive lookup of every part, drive letters and both
// separators; the existence test; DOS wildcards; the random pick; the number forms;
// opening a file for appending.
#include "platform/pc/dos_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/pc/clock.h"
#include "platform/pc/run_error.h"
#include "tests/fakes/fake_clock.h"

namespace natter {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own and makes it the current one, so that relative DOS
// names are looked up among files the test made itself. The tests create files with names of mixed
// case through Touch, ask for them in another case or with backslashes, and check the path, the
// match or the error that comes back. The wildcard and number tables need no files and run without
// the fixture.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/natter_dos_files_XXXXXX";
    // mkdtemp writes the name it chose over the X's, so the pattern has to be a writable array and
    // holds the real path afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    // The current directory belongs to the whole process, so it is put back before the one it
    // points to is removed; later tests would otherwise start in a directory that is gone.
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  void Touch(const std::string& relative, const std::string& text = "x") {
    // Parent directories are made as needed. A file that is already there is emptied and written
    // again.
    fs::create_directories((fs::path(root_) / relative).parent_path());
    std::ofstream(fs::path(root_) / relative) << text;
  }
  // The DOS form of a path below the test directory: backslashes, upper case.
  std::string Dos(const std::string& relative) const {
    // Only the separators change and the drive is put in front; letters keep the case they were
    // given. "DOOR.SYS" under /tmp/t becomes C:\tmp\t\DOOR.SYS.
    std::string name = root_ + "/" + relative;
    std::replace(name.begin(), name.end(), '/', '\\');
    return "C:" + name;
  }

  std::string root_;
  fs::path old_cwd_;
};

TEST_F(DosFilesTest, LinuxPathFindsEveryPartWhateverItsCase) {
  Touch("bbs/Art/natter.ans");
  Touch("bbs/door.sys");
  const std::string r = root_;
  struct Case {
    std::string dos;
    std::string linux_path;
  };
  // A relative name stays relative and an absolute one absolute, while the drive letter is
  // dropped. Doubled separators become one, a trailing one goes, and "." and ".." stay as written.
  // In BBS\NEW\NATTER.LOG the first part is found as "bbs", and from the missing NEW on the text
  // is kept.
  const Case cases[] = {
      {Dos("BBS\\ART\\NATTER.ANS"), r + "/bbs/Art/natter.ans"},
      {r + "/BBS/door.SYS", r + "/bbs/door.sys"},
      {"BBS\\DOOR.SYS", "bbs/door.sys"},
      {"c:BBS/Door.Sys", "bbs/door.sys"},
      {"bbs\\\\DOOR.SYS", "bbs/door.sys"},
      {".\\BBS\\..\\bbs\\DOOR.SYS", "./bbs/../bbs/door.sys"},
      // Missing parts keep the case given; a file created there keeps its name.
      {"BBS\\NEW\\NATTER.LOG", "bbs/NEW/NATTER.LOG"},
      {"BBS\\NATTER.LOG", "bbs/NATTER.LOG"},
      {"BBS\\", "bbs"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LinuxPath(c.dos), c.linux_path) << c.dos;
  EXPECT_EQ(LinuxPath("\\"), "/");
  EXPECT_EQ(LinuxPath("C:\\TMP"), "/tmp");
}

TEST_F(DosFilesTest, LinuxPathPrefersTheExactName) {
  // Three names that differ only in case need a file system that tells them apart.
  Touch("Natter.cfg", "mixed");
  Touch("NATTER.CFG", "upper");
  Touch("natter.cfg", "lower");
  EXPECT_EQ(LinuxPath("NATTER.CFG"), "NATTER.CFG");
  EXPECT_EQ(LinuxPath("natter.cfg"), "natter.cfg");
  // No exact name: the same one every time, whatever the directory order.
  EXPECT_EQ(LinuxPath("nATTER.CFG"), "NATTER.CFG");
}

TEST_F(DosFilesTest, FileExists) {
  Touch("door.sys");
  fs::create_directory(root_ + "/art");
  EXPECT_TRUE(FileExists("DOOR.SYS"));
  EXPECT_TRUE(FileExists(Dos("DOOR.SYS")));
  EXPECT_FALSE(FileExists("CHAIN.TXT"));
  // A directory is not a file here, even though the name is found.
  EXPECT_FALSE(FileExists("ART"));
  EXPECT_FALSE(FileExists("ART\\X.ANS"));
  EXPECT_FALSE(FileExists(""));
}

TEST(WildcardMatches, DosRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // Case is ignored and '?' needs exactly one character, so NATTER?.CFG refuses natter.cfg. "*.*"
  // also takes names with no dot, while "*." takes only those. "*.ANS" looks at the last
  // extension, so welcome.ans.bak fails. A '*' in the name itself is an ordinary character.
  const Case cases[] = {
      {"*.*", "natter1.cfg", true},
      {"*.*", "README", true},
      {"*.*", ".hidden", true},
      {"*", "natter1.cfg", true},
      {"NATTER?.CFG", "natter1.cfg", true},
      {"NATTER?.CFG", "NATTER2.CFG", true},
      {"NATTER?.CFG", "natter.cfg", false},
      {"NATTER?.CFG", "natter12.cfg", false},
      {"NATTER?.CFG", "natter1.bak", false},
      {"*.ANS", "Welcome.ans", true},
      {"*.ANS", "welcome.ans.bak", false},
      {"*.ANS", "ans", false},
      {"N*.A?S", "natter.ans", true},
      {"N*.A?S", "natter.asc", false},
      {"*.", "README", true},
      {"*.", "read.me", false},
      {"DOOR.SYS", "door.sys", true},
      {"DOOR.SYS", "door.sy", false},
      {"a*b.*", "axxb.txt", true},
      {"a*b.*", "axxc.txt", false},
      {"?", "", false},
      {"*", "*x", true},
      {"a**c.*", "abbc.txt", true},
      {"*X*.*", "aXb.c", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatches(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

TEST_F(DosFilesTest, MatchWildcardTakesADosDirectoryPart) {
  Touch("Art/one.ans");
  Touch("Art/TWO.ANS");
  Touch("Art/three.msg");
  fs::create_directory(root_ + "/Art/sub.ans");
  std::vector<std::string> found = MatchWildcard(Dos("ART\\*.ANS"));
  // Sorted because the order of the results is not part of what is tested; capitals come first,
  // hence TWO.ANS.
  std::sort(found.begin(), found.end());
  // The names come back without their directory, in the case they have on disk, and the
  // subdirectory sub.ans is among them.
  EXPECT_EQ(found, (std::vector<std::string>{"TWO.ANS", "one.ans", "sub.ans"}));
  found = MatchWildcard("art/*.*");
  // Three files and the subdirectory: "." and ".." are not returned.
  EXPECT_EQ(found.size(), 4u);
  EXPECT_TRUE(MatchWildcard("NOSUCH\\*.*").empty());
  // With nothing after the separator there is no pattern, so nothing matches, although the
  // directory exists.
  EXPECT_TRUE(MatchWildcard("ART\\").empty());
}

TEST_F(DosFilesTest, PickRandomFile) {
  Touch("cfg/natter1.cfg");
  Touch("cfg/natter2.cfg");
  Touch("cfg/NATTER3.CFG");
  Touch("cfg/natter.bak");
  FakeClock clock;

  // A name that exists comes back as written, directory and case untouched.
  EXPECT_EQ(PickRandomFile("CFG\\NATTER.BAK", clock), "CFG\\NATTER.BAK");
  // A pattern that matches nothing comes back unchanged, for the caller to find missing.
  EXPECT_EQ(PickRandomFile("CFG\\NATTER?.LOG", clock), "CFG\\NATTER?.LOG");
  EXPECT_EQ(PickRandomFile("", clock), "");

  // Each pick keeps the pattern's directory part, so the name opens from here.
  std::set<std::string> seen;
  // The pick follows from the clock's time, so going through sixty seconds takes the place of
  // chance; between them they must reach all three files.
  for (int second = 0; second < 60; ++second) {
    clock.SetTime(10, 0, second);
    const std::string pick = PickRandomFile("CFG\\NATTER?.CFG", clock);
    EXPECT_TRUE(FileExists(pick)) << pick;
    seen.insert(pick);
  }
  // The directory part stays as the pattern had it, and the file's own name has its case on disk.
  // Equality also shows that natter.bak was never picked.
  EXPECT_EQ(seen,
            (std::set<std::string>{"CFG\\natter1.cfg", "CFG\\natter2.cfg", "CFG\\NATTER3.CFG"}));

  // The same time of day gives the same pick.
  clock.SetTime(12, 34, 56);
  const std::string first = PickRandomFile("CFG\\NATTER?.CFG", clock);
  EXPECT_EQ(PickRandomFile("CFG\\NATTER?.CFG", clock), first);
}

TEST(ParseDosNumber, Forms) {
  struct Case {
    const char* token;
    bool ok;
    std::int32_t value;
  };
  // A sign comes before the '$'. Hex may fill all 32 bits, so $FFFFFFFF is -1, while $100000000
  // needs a 33rd and is refused. Decimal must fit the signed range, so 2147483648 fails where
  // -2147483648 passes. Leading zeros do not count towards a limit, and the whole token must be
  // used up.
  const Case cases[] = {
      {"0", true, 0},
      {"12", true, 12},
      {"+12", true, 12},
      {"-1", true, -1},
      {"$0C", true, 12},
      {"$c4", true, 196},
      {"-$10", true, -16},
      {"+$FF", true, 255},
      {"$FFFFFFFF", true, -1},
      {"$7FFFFFFF", true, 2147483647},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"0000000000012", true, 12},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$100000000", false, 0},
      {"99999999999999999999", false, 0},
      {"12x", false, 0},
      {"x12", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"$G", false, 0},
      {"$-1", false, 0},
      {"--1", false, 0},
      {"1 2", false, 0},
      {"0x10", false, 0},
      {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects 777, so a call that reports success without storing a number fails. After a
    // refusal the value is not looked at.
    std::int32_t value = 777;
    EXPECT_EQ(ParseDosNumber(c.token, &value), c.ok) << c.token;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.token;
    }
  }
}

TEST_F(DosFilesTest, OpenForAppendCreatesAndAppends) {
  Touch("Logs/natter.log", "old\r\n");
  int fd = OpenForAppend("LOGS\\NATTER.LOG");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "new\r\n", 5), 5);
  close(fd);
  // Opened as binary and compared whole, so both the old text and the exact CR LF bytes are
  // checked.
  std::ifstream in(root_ + "/Logs/natter.log", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old\r\nnew\r\n");

  fd = OpenForAppend("LOGS\\CHAT.LOG");
  ASSERT_GE(fd, 0);
  close(fd);
  // The directory is found as "Logs", but the new file keeps the capitals it was asked for with.
  EXPECT_TRUE(fs::exists(root_ + "/Logs/CHAT.LOG"));
  EXPECT_EQ(fs::status(root_ + "/Logs/CHAT.LOG").permissions() & fs::perms::owner_write,
            fs::perms::owner_write);
}

TEST_F(DosFilesTest, OpenForAppendFailuresAreRunErrors) {
  Touch("plain");
  fs::create_directory(root_ + "/dir");
  struct Case {
    const char* name;
    int code;
    std::string detail;
  };
  // The first name has a missing directory, the second a plain file in a directory's place, and
  // the third is a directory itself. The detail repeats the DOS name as the caller wrote it, not
  // the Linux path.
  const Case cases[] = {{"NOSUCH\\NATTER.LOG", 3, "NOSUCH\\NATTER.LOG"},
                        {"PLAIN\\NATTER.LOG", 3, "PLAIN\\NATTER.LOG"},
                        {"DIR", 5, "DIR: not a regular file"}};
  for (const Case& c : cases) {
    try {
      OpenForAppend(c.name);
      // Returning at all is the failure here; without this line a call that throws nothing would
      // pass unnoticed.
      ADD_FAILURE() << c.name << " opened";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code, c.code) << c.name;
      EXPECT_EQ(e.detail, c.detail);
    }
  }
}

}  // namespace
}  // namespace natter
