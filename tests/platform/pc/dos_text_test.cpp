// The DOS text reader: line ends with and without the lone-LF rule, Ctrl-Z, cut
// lines, numbers and their errors, reading past the end, and opening by DOS name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/pc/dos_files.h"
#include "platform/pc/run_error.h"

namespace natter {
namespace {

namespace fs = std::filesystem;

// Splits the bytes into lines the way a caller would, testing AtEnd before each ReadLine. A line
// longer than the capacity still gives one entry, because ReadLine drops the rest of it. The loop
// ends only because every ReadLine uses up its line, even at capacity 0.
std::vector<std::string> AllLines(const std::string& bytes, bool lone_lf,
                                  std::size_t capacity = 255) {
  DosTextReader reader(bytes, lone_lf);
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.push_back(reader.ReadLine(capacity));
  return lines;
}

using Lines = std::vector<std::string>;

TEST(DosTextReader, LineEnds) {
  struct Case {
    std::string bytes;
    Lines dos_rule;
    Lines lone_lf_rule;
  };
  // Each case gives the input, the lines without the lone-LF rule and the lines with it. In
  // "a\n\rb" the LF is plain data without the rule, so CR alone splits it into "a\n" and "b"; with
  // the rule the LF ends "a" and the CR then ends an empty line. Ctrl-Z ends the text wherever it
  // stands. The "\x1a" literal is split from "after" because the hex escape would otherwise
  // swallow the letters a and f.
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
  // The capacity of 3 keeps "abc" and drops "defgh" with the line end, so the next read starts at
  // "xy", not at "def".
  EXPECT_EQ(AllLines("abcdefgh\r\nxy\r\n", false, 3), (Lines{"abc", "xy"}));
  EXPECT_EQ(AllLines(std::string(300, 'z') + "\r\nnext", false),
            (Lines{std::string(255, 'z'), "next"}));
  // A capacity of 0 still consumes the line; if it did not, the loop in AllLines would never
  // finish.
  EXPECT_EQ(AllLines("ab\r\n", false, 0), (Lines{""}));
}

// Running out of input is not an error: a number read there is 0, unlike a token that is present
// but malformed, which throws.
TEST(DosTextReader, PastTheEndGivesEmptyAndZero) {
  DosTextReader reader("only\r\n", true);
  EXPECT_EQ(reader.ReadLine(), "only");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_EQ(reader.ReadNumber(), 0);
  reader.SkipLine();
  EXPECT_EQ(reader.ReadLine(), "");
}

// The value 12 is read in three spellings: plain, hexadecimal as $0C, and with a plus sign. The
// second read first passes an empty line and a tab, then drops "tail words", so each read leaves
// the reader at the start of a line.
TEST(DosTextReader, NumbersSkipBlanksAndLineEndsAndTheRestOfTheirLine) {
  DosTextReader reader("  12  \r\n\r\n\t$0C tail words\r\n+12\r\n-1\nnext\r\n  \r\n", false);
  EXPECT_EQ(reader.ReadNumber(), 12);
  EXPECT_EQ(reader.ReadNumber(), 12);
  EXPECT_EQ(reader.ReadNumber(), 12);
  // Without the lone-LF rule the LF ends the token but not the line, so "next"
  // belongs to the line that is skipped.
  EXPECT_EQ(reader.ReadNumber(), -1);
  // ReadLine does not skip blanks as ReadNumber does, so the last line comes back as its two
  // spaces.
  EXPECT_EQ(reader.ReadLine(), "  ");
  EXPECT_EQ(reader.ReadNumber(), 0);
  EXPECT_TRUE(reader.AtEnd());
}

// Here the LF after -1 ends the line, so "next" is left for ReadLine instead of being skipped with
// the number.
TEST(DosTextReader, WithTheLoneLfRuleALfEndsTheNumbersLine) {
  DosTextReader reader("-1\nnext\n", true);
  EXPECT_EQ(reader.ReadNumber(), -1);
  EXPECT_EQ(reader.ReadLine(), "next");
}

// Ctrl-Z ends the token 7 and the text with it, so the second read gives 0 and the 99 is never
// reached. The literal is split there because 99 would otherwise be read as part of the hex
// escape.
TEST(DosTextReader, NumberEndedByCtrlZOrTheEnd) {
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
  // These fail in different ways: a letter after digits, no digits at all, a lone $ without hex
  // digits, a value above 2147483647, and a byte above 127. The third has no line end, so the end
  // of the text does not excuse a bad token.
  for (const char* bytes : {"12x\r\n", "Y\r\n", "  abc", "$\r\n", "99999999999\r\n", "\xb3\r\n"}) {
    DosTextReader reader(bytes, true);
    try {
      reader.ReadNumber();
      // Reached only when nothing was thrown; without it a reader that accepted the token would
      // pass the test unnoticed.
      ADD_FAILURE() << testing::PrintToString(std::string(bytes)) << " read as a number";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code, run_error::kInvalidNumber);
      EXPECT_EQ(RunErrorReport(e.code), "Runtime error 106: Invalid numeric format");
    }
  }
}

TEST(DosTextReader, OpenByDosNameAndItsErrors) {
  // mkdtemp writes the generated name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/natter_dos_text_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  fs::create_directory(root + "/Doors");
  std::ofstream(root + "/Doors/door.sys", std::ios::binary) << "COM2:\r\n2400\r\n";

  // The lookup has to turn backslashes into separators and match /Doors/door.sys although the case
  // differs.
  DosTextReader reader = DosTextReader::Open(root + "\\DOORS\\DOOR.SYS", false);
  EXPECT_EQ(reader.ReadLine(), "COM2:");
  EXPECT_EQ(reader.ReadNumber(), 2400);

  struct Case {
    std::string name;
    int code;
    std::string reason = {};
  };
  // A missing name in an existing directory is "file not found", while a missing directory, or a
  // regular file used as one, is "path not found". A directory opened as a file is refused with a
  // reason, which the detail carries after the name exactly as the caller gave it.
  const Case cases[] = {
      {root + "\\DOORS\\CHAIN.TXT", run_error::kFileNotFound},
      {root + "\\NOSUCH\\CHAIN.TXT", run_error::kPathNotFound},
      {root + "\\DOORS\\DOOR.SYS\\X", run_error::kPathNotFound},
      {root + "\\DOORS", run_error::kAccessDenied, ": not a regular file"},
  };
  for (const Case& c : cases) {
    try {
      DosTextReader::Open(c.name, false);
      ADD_FAILURE() << c.name << " opened";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code, c.code) << c.name;
      EXPECT_EQ(e.detail, c.name + c.reason);
    }
  }
  fs::remove_all(root);
}

// A scratch directory for files the reader opens by name.
class DosTextFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/natter_dos_stream_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps CR, LF and Ctrl-Z as given. The temporary stream is closed at the end of
    // this statement, so the bytes are in the file before its path is returned.
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
    return root_ + "/" + name;
  }
  std::string root_;
};

// Runs the body and hands back the RunError it throws. If none comes, the failure is recorded and
// a default RunError returned, so the caller's own checks still run; exceptions of other types
// pass through.
RunError ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunError& e) {
    return e;
  }
  ADD_FAILURE() << "no run-time error";
  return {};
}

TEST_F(DosTextFileTest, ABadNumberNamesTheFileItsLineAndTheToken) {
  const std::string name = Write("NATTER1.CFG", "\r\nN\r\n\r\n\r\n\r\n1\r\n12x\r\n");
  DosTextReader reader = DosTextReader::Open(name, true);
  reader.SkipLine();
  reader.SkipLine();
  reader.ReadNumber();
  const RunError e = ErrorOf([&] { reader.ReadNumber(); });
  EXPECT_EQ(RunErrorMessage(e),
            "Runtime error 106: Invalid numeric format (" + name + ", line 7: \"12x\")");
}

TEST(DosTextReader, ABadNumberTellsTheLineItStartsOn) {
  struct Case {
    std::string bytes;
    bool lone_lf;
    std::string detail;
  };
  const Case cases[] = {
      // Blank lines before the token are counted; CR LF is one line end.
      {"1\r\n\r\n\r\n  Y\r\n", true, "line 4: \"Y\""},
      {"1\n\nY\n", true, "line 3: \"Y\""},
      // Without the lone-LF rule an LF ends no line.
      {"1\r\n\n\nY\n", false, "line 2: \"Y\""},
      {"1\r2\r$\r", false, "line 3: \"$\""},
      // A very long token is shown cut to a text's length.
      {std::string(1000, '7') + "x", true, "line 1: \"" + std::string(255, '7') + "\""},
  };
  for (const Case& c : cases) {
    DosTextReader reader(c.bytes, c.lone_lf);
    const RunError e = ErrorOf([&reader] {
      // Four reads are more than any case needs: the bad token is at latest the third number, and
      // its exception leaves the loop.
      for (int i = 0; i < 4; ++i) reader.ReadNumber();
    });
    EXPECT_EQ(e.code, run_error::kInvalidNumber);
    EXPECT_EQ(e.detail, c.detail) << testing::PrintToString(c.bytes);
  }
}

// The low-bits range keeps the value modulo 2^32 as a signed number: 4294967297 is 2^32 + 1 and
// gives 1, and $1FFFFFFFF keeps FFFFFFFF, which is -1.
TEST(DosTextReader, LowBitsRangeTakesAnyLengthOfDigits) {
  struct Case {
    std::string token;
    std::int32_t value;
  };
  const Case cases[] = {
      {"4294967296", 0},
      {"4294967297", 1},
      {"-4294967297", -1},
      {"300", 300},
      {"2147483648", INT32_MIN},
      {"18446744073709551916", 300},  // 2^64 + 300
      {"00000000000000000000000044", 44},
      {"$1FFFFFFFF", -1},
      {"$10000002C", 44},
  };
  for (const Case& c : cases) {
    // No case expects 7, so a parser that returned true without storing a result would be caught.
    std::int32_t value = 7;
    EXPECT_TRUE(ParseDosNumber(c.token, &value, NumberRange::kLowBits)) << c.token;
    EXPECT_EQ(value, c.value) << c.token;
    DosTextReader reader(c.token + "\r\n", true);
    EXPECT_EQ(reader.ReadNumber(NumberRange::kLowBits), c.value) << c.token;
    // The 32-bit range still refuses what does not fit.
    const bool fits = c.token == "300" || c.token == "00000000000000000000000044";
    EXPECT_EQ(ParseDosNumber(c.token, &value), fits) << c.token;
  }
  // The low-bits range relaxes only the size; a token without digits, with two signs or with a
  // stray character is still refused.
  for (const char* bad : {"", "+", "$", "-$", "12x", "1$2", "$$1", "+-1", "$G"}) {
    std::int32_t value = 0;
    EXPECT_FALSE(ParseDosNumber(bad, &value, NumberRange::kLowBits)) << bad;
  }
}

TEST(DosTextReader, ALineIsReadWholeInParts) {
  const std::string art = std::string(700, 'a') + "b";
  DosTextReader reader(art + "\r\nnext\r\n", false);
  std::string line;
  int parts = 0;
  while (reader.ReadLinePart(line, 256)) ++parts;
  EXPECT_EQ(line, art);
  EXPECT_GE(parts, 2);
  EXPECT_EQ(reader.ReadLine(), "next");
  std::string last;
  EXPECT_FALSE(reader.ReadLinePart(last, 256));
  EXPECT_TRUE(last.empty());
  EXPECT_TRUE(reader.AtEnd());
}

TEST_F(DosTextFileTest, LinesAcrossReadBlocksAndALongLineSkippedPast) {
  // The CR LF straddles the reader's 64 KiB blocks; the first line is far longer
  // than anything the reader keeps.
  std::string bytes(65535, 'x');
  bytes += "\r\nsecond\r\n";
  bytes += std::string(300000, 'y') + "\r\n3\r\n";
  bytes += std::string(65536 * 2, ' ') + "\x1a" + "after\r\n";
  DosTextReader reader = DosTextReader::Open(Write("BIG.TXT", bytes), false);
  EXPECT_EQ(reader.ReadLine(3), "xxx");
  EXPECT_EQ(reader.ReadLine(), "second");
  reader.SkipLine();
  EXPECT_EQ(reader.ReadNumber(), 3);
  EXPECT_FALSE(reader.AtEnd());
  // Keeps one space and skips the other 131071 up to Ctrl-Z, after which the reader is at its end
  // and "after" is not delivered.
  EXPECT_EQ(reader.ReadLine(1), " ");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(), "");
}

TEST_F(DosTextFileTest, WhatIsAddedAfterTheOpenIsReadToo) {
  // The read size follows the file's length when it is opened; a file that grows
  // past it before it is read is still read whole.
  const std::string path = Write("GROWS.TXT", "one\r\n");
  DosTextReader reader = DosTextReader::Open(path, false);
  const std::string long_line(10000, 'z');
  // The reader was opened when the file held only the 5 bytes of "one" and its line end.
  std::ofstream(path, std::ios::binary | std::ios::app) << long_line << "\r\nlast\r\n";
  EXPECT_EQ(reader.ReadLine(), "one");
  std::string line;
  while (reader.ReadLinePart(line, 4096)) {
  }
  EXPECT_EQ(line, long_line);
  EXPECT_EQ(reader.ReadLine(), "last");
  EXPECT_TRUE(reader.AtEnd());
}

TEST_F(DosTextFileTest, OnlyARegularFileIsRead) {
  // A FIFO without a writer would block the open; a device would never end.
  const std::string fifo = root_ + "/PIPE.CFG";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Refusal goes by the kind of file, not by what reading it would give: /dev/null would simply
  // look empty, yet it is refused too.
  for (const std::string& name : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    const RunError e = ErrorOf([&name] { DosTextReader::Open(name, true); });
    EXPECT_EQ(RunErrorMessage(e),
              "Runtime error 5: File access denied (" + name + ": not a regular file)");
  }
}

}  // namespace
}  // namespace natter
