// Reading the 35 configuration lines with the door's and the editor's capacities,
// each kind of line (text, number, flag, split-line character), short files, and
// the text the editor writes.
#include "config/configuration.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/pc/dos_files.h"
#include "platform/pc/run_error.h"
#include "tests/config/config_fixture.h"

namespace natter {
namespace {

using testing_config::FileText;

// Parses a whole file text held in memory, with the editor's capacities unless a test asks for the
// door's. Nothing is caught here, so a RunError from the read fails the calling test; texts that
// are expected to fail go through ReadError instead.
Configuration Read(const std::string& text, ConfigCapacity capacity = ConfigCapacity::kEditor) {
  DosTextReader reader(text, true);
  Configuration config;
  ReadConfiguration(reader, config, capacity);
  return config;
}

// The run-time error code the read ends with, or nothing.
std::optional<int> ReadError(const std::string& text, Configuration* config = nullptr) {
  // Takes the fields when the caller passes no config. A caller's own config is filled in place,
  // so it still holds whatever was read before the error was thrown.
  Configuration scratch;
  DosTextReader reader(text, true);
  try {
    ReadConfiguration(reader, config ? *config : scratch, ConfigCapacity::kDoor);
  } catch (const RunError& e) {
    return e.code;
  }
  return std::nullopt;
}

// The text is spelled out in full so that the editor's output and the fixture's FileText are both
// held to it. The other tests build their input from FileText and rely on this match.
TEST(ConfigFile, NewFileTextIsTheThirtyFiveLines) {
  const std::string expected =
      "\r\nN\r\n\r\n\r\n\r\n1\r\n1\r\n1\r\n1\r\nN\r\nNATTER.ANS\r\nNATTER.BAK\r\nN\r\n"
      "NATTER.LOG\r\n1\r\n32\r\n1\r\n1\r\n2\r\n2\r\n1\r\n1\r\n2\r\n2\r\n"
      "1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n";
  EXPECT_EQ(FormatConfigFile(NewFileConfiguration()), expected);
  EXPECT_EQ(FileText(), expected);
}

TEST(ConfigFile, NewFileReadsBackInBothCapacities) {
  const Configuration fresh = NewFileConfiguration();
  EXPECT_EQ(Read(FileText(), ConfigCapacity::kEditor), fresh);
  Configuration door = Read(FileText(), ConfigCapacity::kDoor);
  EXPECT_EQ(door.ReservedFlag, "");
  door.ReservedFlag = fresh.ReservedFlag;
  EXPECT_EQ(door, fresh);
}

TEST(ConfigFile, LoneLfAndBareCrFilesReadLikeCrLf) {
  EXPECT_EQ(Read(FileText({}, "\n")), NewFileConfiguration());
  EXPECT_EQ(Read(FileText({}, "\r")), NewFileConfiguration());
}

// The values sit at the edges of a byte, 0, 127, 128 and 255 for colors and -128 and 127 for
// positions, so a slip between signed and unsigned shows up in the comparison.
TEST(ConfigFile, EveryFieldRoundTrips) {
  Configuration c;
  c.DoorfilePath = "C:\\BBS\\NODE1";
  c.Doortype = "G";
  c.WelcomeMessage = "|09Hi @H!";
  c.DropToDosMessage = "Back soon";
  c.ExitMessage = "Bye";
  c.SysopLowerColor = 0;
  c.SysopUpperColor = 127;
  c.UserLowerColor = 128;
  c.UserUpperColor = 255;
  c.Scrolling = true;
  c.AnsiScreen = "ART\\*.ANS";
  c.BackupConfig = "NATTER2.CFG";
  c.ReservedFlag = "whatever text";
  c.Logfile = "LOGS\\CHAT.LOG";
  c.SplitLineColor = 9;
  c.SplitLineChar = 196;
  c.SysopBoxRect = {2, 3, 11, 78};
  c.UserBoxRect = {13, 3, 22, 78};
  c.TimeEnteredPos = {24, 200};
  c.CurrentTimePos = {25, 70};
  c.TimeColor = 14;
  c.StatusLinePos = {-128, -40};
  c.StatusLineColor = 200;
  c.UserNamePos = {127, 0};
  c.UserNameColor = 128;
  const std::string text = FormatConfigFile(c);
  EXPECT_EQ(Read(text), c);
  // The status line color 200 goes into the file as a signed byte, 200 - 256 = -56, and still
  // reads back as 200.
  EXPECT_NE(text.find("\r\n-56\r\n"), std::string::npos);
  // These are the last six lines, 30 to 35: row, column and color of the status line, then of the
  // user name. Color 128 is written as -128.
  EXPECT_NE(text.find("\r\n-128\r\n-40\r\n-56\r\n127\r\n0\r\n-128\r\n"), std::string::npos);
  // Unlike those colors, the split-line character is written unsigned, so 196 stays 196.
  EXPECT_NE(text.find("\r\n196\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nY\r\n"), std::string::npos);
}

TEST(ConfigFile, NumberLines) {
  struct Case {
    int line;
    std::string text;
    int expected;  // the stored byte, read back as the field's own type
  };
  const Case cases[] = {
      {6, "300", 44},
      {6, "-1", 255},
      {6, "$0C", 12},
      {6, "  12  ", 12},
      {6, "+12", 12},
      {6, "\t12 and words", 12},
      {6, "-$FF", 1},
      {6, "256", 0},
      {29, "$FFFFFFFF", 255},
      {32, "-56", 200},
      {32, "200", 200},
      {31, "200", -56},
      {31, "-1", -1},
      {34, "-40", -40},
      {34, "383", 127},
      // Any length of digits keeps its low 8 bits, decimal as hexadecimal.
      {6, "4294967296", 0},
      {6, "4294967340", 44},
      {6, "-4294967297", 255},
      {6, "99999999999", 255},
      {31, "$1000000C8", -56},
      {29, std::string(40, '9'), 255},
  };
  for (const Case& c : cases) {
    const Configuration config = Read(FileText({{c.line, c.text}}));
    int got = 0;
    // A line number new to the table needs its own case here; without one got stays 0, and a row
    // expecting 0 would pass unchecked.
    switch (c.line) {
      case 6:
        got = config.SysopLowerColor;
        break;
      case 29:
        got = config.TimeColor;
        break;
      case 31:
        got = config.StatusLinePos.Column;
        break;
      case 32:
        got = config.StatusLineColor;
        break;
      case 34:
        got = config.UserNamePos.Column;
        break;
    }
    EXPECT_EQ(got, c.expected) << "line " << c.line << " '" << c.text << "'";
  }
}

// A number must run up to a blank or the line's end, and a $ needs a hexadecimal digit after it.
// Digits beyond 32 bits do not excuse the x that follows them.
TEST(ConfigFile, BadNumbersEndWithError106) {
  for (const char* bad : {"12x", "x", "$", "$G", "1.5", "4294967296x"})
    EXPECT_EQ(ReadError(FileText({{6, bad}})), run_error::kInvalidNumber) << bad;
  EXPECT_EQ(ReadError(FileText({{35, "1,"}})), run_error::kInvalidNumber);
  // The unchanged file reads without error, so the failures above come from the changed line
  // alone.
  EXPECT_EQ(ReadError(FileText()), std::nullopt);
}

TEST(ConfigFile, EmptyLine6ShiftsTheColorsUntilTheFlagLine) {
  Configuration config;
  const std::string text = FileText({{6, ""}, {7, "7"}, {8, "8"}, {9, "9"}, {10, "N"}});
  EXPECT_EQ(ReadError(text, &config), run_error::kInvalidNumber);
  EXPECT_EQ(config.SysopLowerColor, 7);
  EXPECT_EQ(config.SysopUpperColor, 8);
  EXPECT_EQ(config.UserLowerColor, 9);
}

TEST(ConfigFile, FlagLine) {
  struct Case {
    const char* text;
    bool scrolling;
  };
  // Only the first character counts, Y or y, so a blank before the Y means no.
  const Case cases[] = {{"Y", true},  {"y", true},    {"yes", true}, {"Yikes, scroll", true},
                        {"N", false}, {"n", false},   {"", false},   {" Y", false},
                        {"1", false}, {"true", false}};
  for (const Case& c : cases)
    EXPECT_EQ(Read(FileText({{10, c.text}})).Scrolling, c.scrolling) << "'" << c.text << "'";
}

TEST(ConfigFile, SplitLineCharacter) {
  struct Case {
    const char* text;
    int code;
  };
  // This line is read as text, so a bad or empty one gives 0 instead of an error. Only its first
  // three characters count: 1960 becomes 196, where its low byte would be 168. What is left is
  // still cut to a byte, 300 to 44.
  const Case cases[] = {{"196", 196}, {"$C4", 196}, {"$c4", 196}, {"abc", 0},  {"", 0},
                        {"300", 44},  {"32", 32},   {"  7", 7},   {" 45", 45}, {"1960", 196},
                        {"-1", 255},  {"0", 0},     {"12x", 0},   {"$", 0}};
  for (const Case& c : cases) {
    Configuration config;
    EXPECT_EQ(ReadError(FileText({{16, c.text}}), &config), std::nullopt) << c.text;
    EXPECT_EQ(config.SplitLineChar, c.code) << "'" << c.text << "'";
  }
}

TEST(ConfigFile, TextCapacitiesOfTheDoorAndTheEditor) {
  const std::string seventy(70, 'p');
  const std::string fifty(50, 'w');
  const std::string text = FileText({{1, seventy},
                                     {3, fifty},
                                     {4, fifty},
                                     {5, fifty},
                                     {11, fifty},
                                     {12, fifty},
                                     {13, "reserved"},
                                     {14, seventy}});
  const Configuration editor = Read(text, ConfigCapacity::kEditor);
  EXPECT_EQ(editor.DoorfilePath, seventy);
  EXPECT_EQ(editor.WelcomeMessage, fifty);
  EXPECT_EQ(editor.ReservedFlag, "reserved");
  // Writing the editor's copy gives back the same text, so saving a file shortens none of these
  // fields.
  EXPECT_EQ(FormatConfigFile(editor), text);

  const Configuration door = Read(text, ConfigCapacity::kDoor);
  // File names stay whole in the door too; only the status messages are cut.
  for (const std::string* field : {&door.DoorfilePath, &door.Logfile}) EXPECT_EQ(*field, seventy);
  for (const std::string* field : {&door.AnsiScreen, &door.BackupConfig}) EXPECT_EQ(*field, fifty);
  for (const std::string* field : {&door.WelcomeMessage, &door.DropToDosMessage, &door.ExitMessage})
    EXPECT_EQ(*field, fifty.substr(0, 40));
  EXPECT_EQ(door.ReservedFlag, "");
  // The long lines were cut, not carried into the next field.
  EXPECT_EQ(door.SysopLowerColor, 1);
  EXPECT_EQ(door.SplitLineColor, 1);

  const std::string long_line(300, 'L');
  EXPECT_EQ(Read(FileText({{1, long_line}})).DoorfilePath, long_line.substr(0, 255));
  const Configuration door_long =
      Read(FileText({{1, long_line}, {2, long_line}, {11, long_line}, {14, long_line}}),
           ConfigCapacity::kDoor);
  for (const std::string* field :
       {&door_long.DoorfilePath, &door_long.AnsiScreen, &door_long.Logfile})
    EXPECT_EQ(*field, long_line.substr(0, 255));
  EXPECT_EQ(door_long.Doortype, long_line.substr(0, 60));
}

TEST(ConfigFile, ShortFilesAndExtraLines) {
  // Starts from a filled configuration to show that the read clears old values: fields the three
  // lines do not reach must equal a default Configuration, not the new file's.
  Configuration config = NewFileConfiguration();
  EXPECT_EQ(ReadError("C:\\BBS\r\nG\r\nHello\r\n", &config), std::nullopt);
  EXPECT_EQ(config.DoorfilePath, "C:\\BBS");
  EXPECT_EQ(config.Doortype, "G");
  EXPECT_EQ(config.WelcomeMessage, "Hello");
  Configuration expected;
  expected.DoorfilePath = "C:\\BBS";
  expected.Doortype = "G";
  expected.WelcomeMessage = "Hello";
  EXPECT_EQ(config, expected);

  EXPECT_EQ(Read(FileText() + "36\r\nnot a number\r\n"), NewFileConfiguration());
  EXPECT_EQ(Read(FileText() + "\x1a"
                              "junk"),
            NewFileConfiguration());
  // Ctrl-Z ends the file early: the fields after it are left empty.
  Configuration cut = Read("\r\nD\r\n\x1a" + FileText());
  // The new file's text stands behind the mark, so a read that went past it would find NATTER.LOG
  // for the log and 1 for the color.
  EXPECT_EQ(cut.Doortype, "D");
  EXPECT_EQ(cut.Logfile, "");
  EXPECT_EQ(cut.SysopLowerColor, 0);
}

}  // namespace
}  // namespace natter
