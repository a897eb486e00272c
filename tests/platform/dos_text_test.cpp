// The DOS text reader: line ends with and without the lone-LF rule, Ctrl-Z, cut
// lines, numbers and their errors, reading past the end, and opening by DOS name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/dos_files.h"
#include "platform/run_error.h"

namespace natter {
namespace {

namespace fs = std::filesystem;

// Lines are collected until AtEnd, so a final line end adds no empty line, and empty input or a
// leading Ctrl-Z gives an empty list.
std::vector<std::string> AllLines(const std::string& bytes, bool lone_lf,
                                  std::size_t capacity = 255) {
  DosTextReader reader(bytes, lone_lf);
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.push_back(reader.ReadLine(capacity));
  return lines;
}

using Lines = std::vector<std::string>;

TEST(DosTextReader, LineEnds) {
  // Each row is read under both rules, and the lists differ only where an LF has no CR before it.
  // For "a\n\rb" the DOS rule keeps the LF as text and ends the line at the CR, giving "a\n" and
  // "b". The lone-LF rule ends "a" at the LF and an empty line at the CR, giving "a", "" and "b".
  struct Case {
    std::string bytes;
    Lines dos_rule;
    Lines lone_lf_rule;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}, {"a", "b"}},
      {"a\rb\r", {"a", "b"}, {"a", "b"}},
      {"a\nb\n", {"a\nb\n"}, {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}, {"a", "", "b"}},
      {"a\n\rb", {"a\n", "b"}, {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}, {"a", "", "b"}},
      {"a\r\nb\x1a\r\nc\r\n", {"a", "b"}, {"a", "b"}},
      {"\x1a"
       "after",
       {},
       {}},
      {"", {}, {}},
      {"no end", {"no end"}, {"no end"}},
      {"\x80\xff\x01\r\n", {"\x80\xff\x01"}, {"\x80\xff\x01"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AllLines(c.bytes, false), c.dos_rule) << testing::PrintToString(c.bytes);
    EXPECT_EQ(AllLines(c.bytes, true), c.lone_lf_rule) << testing::PrintToString(c.bytes);
  }
}

TEST(DosTextReader, LongLineIsCutAndItsRestSkipped) {
  EXPECT_EQ(AllLines("abcdefgh\r\nxy\r\n", false, 3), (Lines{"abc", "xy"}));
  EXPECT_EQ(AllLines(std::string(300, 'z') + "\r\nnext", false),
            (Lines{std::string(255, 'z'), "next"}));
  // A capacity of zero must still use up the line, or AtEnd would never turn true and AllLines
  // would loop forever.
  EXPECT_EQ(AllLines("ab\r\n", false, 0), (Lines{""}));
}

TEST(DosTextReader, PastTheEndGivesEmptyAndZero) {
  DosTextReader reader("only\r\n", true);
  EXPECT_EQ(reader.ReadLine(), "only");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_EQ(reader.ReadNumber(), 0);
  reader.SkipLine();
  EXPECT_EQ(reader.ReadLine(), "");
}

TEST(DosTextReader, NumbersSkipBlanksAndLineEndsAndTheRestOfTheirLine) {
  DosTextReader reader("  12  \r\n\r\n\t$0C tail words\r\n+12\r\n-1\nnext\r\n  \r\n", false);
  // Leading blanks are passed over here. The second call also passes the empty line and the tab,
  // takes $0C as hexadecimal 12 and drops "tail words"; the third accepts a plus sign.
  EXPECT_EQ(reader.ReadNumber(), 12);
  EXPECT_EQ(reader.ReadNumber(), 12);
  EXPECT_EQ(reader.ReadNumber(), 12);
  // Without the lone-LF rule the LF ends the token but not the line, so "next"
  // belongs to the line that is skipped.
  EXPECT_EQ(reader.ReadNumber(), -1);
  EXPECT_EQ(reader.ReadLine(), "  ");
  EXPECT_EQ(reader.ReadNumber(), 0);
  EXPECT_TRUE(reader.AtEnd());
}

TEST(DosTextReader, WithTheLoneLfRuleALfEndsTheNumbersLine) {
  DosTextReader reader("-1\nnext\n", true);
  EXPECT_EQ(reader.ReadNumber(), -1);
  EXPECT_EQ(reader.ReadLine(), "next");
}

TEST(DosTextReader, NumberEndedByCtrlZOrTheEnd) {
  // The literal is split because a hex escape takes every hex digit that follows, so "\x1a99"
  // would not be a Ctrl-Z and two nines.
  DosTextReader reader(
      "7\x1a"
      "99\r\n",
      false);
  EXPECT_EQ(reader.ReadNumber(), 7);
  EXPECT_EQ(reader.ReadNumber(), 0);
  DosTextReader bare("42", true);
  EXPECT_EQ(bare.ReadNumber(), 42);
  EXPECT_EQ(bare.ReadLine(), "");
}

TEST(DosTextReader, ANonNumberIsRunError106) {
  // The rows cover a bad tail after digits, no digits at all, a bare hex prefix, a value too large
  // for 32 bits and a high byte.
  for (const char* bytes : {"12x\r\n", "Y\r\n", "  abc", "$\r\n", "99999999999\r\n", "\xb3\r\n"}) {
    DosTextReader reader(bytes, true);
    try {
      reader.ReadNumber();
      ADD_FAILURE() << testing::PrintToString(std::string(bytes)) << " read as a number";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code, run_error::kInvalidNumber);
      EXPECT_EQ(RunErrorReport(e.code), "Runtime error 106: Invalid numeric format");
    }
  }
}

TEST(DosTextReader, OpenByDosNameAndItsErrors) {
  char pattern[] = "/tmp/natter_dos_text_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  fs::create_directory(root + "/Doors");
  std::ofstream(root + "/Doors/door.sys", std::ios::binary) << "COM2:\r\n2400\r\n";

  // The name differs from the files on disk in case and separator, so Open has to match
  // "DOORS\DOOR.SYS" to "Doors/door.sys".
  DosTextReader reader = DosTextReader::Open(root + "\\DOORS\\DOOR.SYS", false);
  EXPECT_EQ(reader.ReadLine(), "COM2:");
  EXPECT_EQ(reader.ReadNumber(), 2400);

  struct Case {
    std::string name;
    int code;
  };
  // The code tells which part of the name failed: a missing last part is file not found, while a
  // missing directory, or a file used as one, is path not found. Opening a directory itself is
  // access denied.
  const Case cases[] = {
      {root + "\\DOORS\\CHAIN.TXT", run_error::kFileNotFound},
      {root + "\\NOSUCH\\CHAIN.TXT", run_error::kPathNotFound},
      {root + "\\DOORS\\DOOR.SYS\\X", run_error::kPathNotFound},
      {root + "\\DOORS", run_error::kAccessDenied},
  };
  for (const Case& c : cases) {
    try {
      DosTextReader::Open(c.name, false);
      ADD_FAILURE() << c.name << " opened";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code, c.code) << c.name;
      EXPECT_EQ(e.detail, c.name);
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace natter
