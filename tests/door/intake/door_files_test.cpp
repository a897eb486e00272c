// The door information files: the sample file of each format read from disk by its
// DOS name, the line rules on small fixtures (port digit, flags, minutes, widths,
// blank lines before numbers, short files, line ends), the file names and the
// run-time errors.
#include "door/intake/door_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/pc/run_error.h"

namespace natter {
namespace {

// An absolute path built from NATTER_SOURCE_DIR, so the samples are found whatever directory the
// tests are started in.
const std::string kSamples = std::string(NATTER_SOURCE_DIR) + "/samples/doorfiles";

// The run-time error code a call ends with, 0 when it returns.
template <typename F>
int RunErrorOf(F body) {
  // Only RunError becomes a code. Any other exception passes through and fails the calling test
  // instead of looking like a run-time error.
  try {
    body();
  } catch (const RunError& error) {
    return error.code;
  }
  return 0;
}

// One sample file to read: the first three fields go into the state before the read, and the
// session is then compared with expected. Node is given apart from expected because a read can
// change it.
struct SampleCase {
  const char* doortype;
  const char* node;
  std::string path;
  SessionInfo expected;
};

// Fills just the seven fields the sample test compares; whatever else SessionInfo holds keeps its
// default.
SessionInfo Facts(const char* name, const char* node, int port, int baud, const char* location,
                  int seconds, bool ansi) {
  SessionInfo info;
  info.UserName = name;
  info.Node = node;
  info.ComPort = static_cast<std::uint8_t>(port);
  info.BaudRate = baud;
  info.Location = location;
  info.SecondsLeft = seconds;
  info.AnsiMode = ansi;
  return info;
}

TEST(DoorFilesTest, SampleOfEachFormatFillsItsFields) {
  // The samples sit in lower-case directories; the upper-case DOS path with
  // backslashes must still find them, and door.sys must answer to DOOR.SYS.
  const std::string dos_path = std::string(NATTER_SOURCE_DIR) + "\\SAMPLES\\DOORFILES";
  const SampleCase cases[] = {
      {"G", "", kSamples, Facts("Jane Caller", "1", 1, 38400, "Springfield, OR", 2700, true)},
      {"g", "", dos_path, Facts("Jane Caller", "1", 1, 38400, "Springfield, OR", 2700, true)},
      {"D", "1", kSamples, Facts("JANE CALLER", "1", 2, 0, "SPRINGFIELD, OR", 2700, true)},
      {"C", "", kSamples, Facts("JANE CALLER", "", 1, 38400, "", 2700, true)},
      {"S", "", kSamples, Facts("JANE CALLER", "", 1, 0, "", 2700, true)},
      {"W", "", kSamples, Facts("JANE CALLER", "O", 1, 0, "SPRINGFIELD, OR", 2700, true)},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(std::string(c.doortype) + " in " + c.path);
    // A new state for each case: a field that one format leaves alone would otherwise still hold
    // the value from the case before and could pass by accident.
    DoorState s;
    s.config.Doortype = c.doortype;
    s.config.DoorfilePath = c.path;
    s.session.Node = c.node;
    ReadDoorFile(s);
    EXPECT_EQ(s.session.UserName, c.expected.UserName);
    EXPECT_EQ(s.session.Node, c.expected.Node);
    EXPECT_EQ(s.session.ComPort, c.expected.ComPort);
    EXPECT_EQ(s.session.BaudRate, c.expected.BaudRate);
    EXPECT_EQ(s.session.Location, c.expected.Location);
    EXPECT_EQ(s.session.SecondsLeft, c.expected.SecondsLeft);
    EXPECT_EQ(s.session.AnsiMode, c.expected.AnsiMode);
  }
}

TEST(DoorFilesTest, FileNameFollowsTypeNodeAndPath) {
  struct Case {
    const char* doortype;
    const char* node;
    const char* path;
    const char* name;
    const char* node_after;
  };
  // The first letter of the type decides, in either case, so "Door" acts as D. A path that is not
  // empty gets a backslash after it even when it ends in one: "C:\BBS\" gives "C:\BBS\\DOOR.SYS".
  // For W the node takes the place of the last letter of CALLINFO, so node 3 gives CALLINF3.BBS.
  const Case cases[] = {
      {"G", "", "C:\\BBS", "C:\\BBS\\DOOR.SYS", ""},
      {"G", "2", "", "DOOR2.SYS", "2"},
      {"G", "", "C:\\BBS\\", "C:\\BBS\\\\DOOR.SYS", ""},
      {"c", "", "", "CHAIN.TXT", ""},
      {"Door", "2", "", "DORINFO2.DEF", "2"},
      {"S", "2", "", "SFDOORS2.DAT", "2"},
      {"W", "", "", "CALLINFO.BBS", "O"},
      {"W", "3", "", "CALLINF3.BBS", "3"},
      {"N", "", "", "", ""},
      {"X", "2", "", "", "2"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doortype);
    DoorState s;
    s.config.Doortype = c.doortype;
    s.config.DoorfilePath = c.path;
    s.session.Node = c.node;
    EXPECT_EQ(DoorFileName(s), c.name);
    // Checked after the call because building the name can itself write the node: type W with an
    // empty node leaves "O" in the session. In the other cases the node stays as it was.
    EXPECT_EQ(s.session.Node, c.node_after);
  }
}

TEST(DoorFilesTest, TypeNamingNoFormatReadsNothing) {
  for (const char* doortype : {"N", "X", ""}) {
    DoorState s;
    s.config.Doortype = doortype;
    // This directory does not exist, so trying to open a file there would end with an error. A
    // result of 0 therefore shows that no file was looked for.
    s.config.DoorfilePath = "/nonexistent-natter-dir";
    s.session.UserName = "Kept";
    s.session.SecondsLeft = 60;
    EXPECT_EQ(RunErrorOf([&] { ReadDoorFile(s); }), 0) << doortype;
    EXPECT_EQ(s.session.UserName, "Kept");
    EXPECT_EQ(s.session.SecondsLeft, 60);
  }
}

// A DOOR.SYS of 31 valid lines, with some lines replaced (1-based).
std::vector<std::string> DoorSysLines(const std::map<int, std::string>& changes = {}) {
  std::vector<std::string> lines = {
      "COM1:", "19200", "8", "1",  "Y", "Y",        "Y",   "Y",  "Y",  "Jane Caller", "Springfield",
      "",      "",      "",  "30", "5", "12/21/26", "600", "10", "GR", "25",          "Y",
      "",      "",      "",  "17", "Z", "0",        "0",   "0",  "0"};
  for (const auto& [line, text] : changes) lines[static_cast<std::size_t>(line - 1)] = text;
  return lines;
}

// The line end follows the last line too, so the text never stops in the middle of a line; an
// empty list gives an empty text.
std::string Join(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// Parses bytes without touching the disk, so neither path nor file name matters. The start session
// shows which fields a read overwrites and which it leaves. A RunError passes on to the caller,
// and then no session is returned.
SessionInfo ReadText(char letter, const std::string& bytes, const SessionInfo& start = {}) {
  DoorState s;
  s.session = start;
  ReadDoorFileText(s, letter, bytes);
  return s.session;
}

TEST(DoorFilesTest, PortDigitIsTheFourthCharacter) {
  const std::pair<const char*, int> cases[] = {{"COM0:", 0}, {"COM2:", 2}, {"COM9", 9}, {"COM", 0},
                                               {"COMX:", 0}, {"", 0},      {"ABC4", 4}};
  for (const auto& [line, port] : cases) {
    EXPECT_EQ(ReadText('G', Join(DoorSysLines({{1, line}}))).ComPort, port) << line;
    const std::string dorinfo = Join({"BBS", "S", "O", line, "", "", "A", "B", "", "0", "0", "1"});
    EXPECT_EQ(ReadText('D', dorinfo).ComPort, port) << line;
  }
}

TEST(DoorFilesTest, AnsiFlagIsCaseSensitiveAndAlwaysWritten) {
  struct Case {
    char letter;
    int line;
    const char* text;
    bool ansi;
  };
  const Case cases[] = {
      {'G', 20, "GR", true},     {'G', 20, "NG", false},   {'G', 20, "gr", false},
      {'G', 20, "", false},      {'C', 14, "T", true},     {'C', 14, "t", false},
      {'S', 9, "TRUE", true},    {'S', 9, "FALSE", false}, {'W', 13, "COLOR", true},
      {'W', 13, "color", false}, {'D', 10, "1", true},     {'D', 10, "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + " line " + std::to_string(c.line) + " " + c.text);
    // For the formats other than G, a file of zeros is enough, since "0" is valid both as a number
    // and as text. Only the line under test then decides the flag.
    std::vector<std::string> lines(c.letter == 'G' ? DoorSysLines()
                                                   : std::vector<std::string>(43, "0"));
    lines[static_cast<std::size_t>(c.line - 1)] = c.text;
    SessionInfo start;
    start.AnsiMode = !c.ansi;  // the flag must overwrite what was there
    EXPECT_EQ(ReadText(c.letter, Join(lines), start).AnsiMode, c.ansi);
  }
}

TEST(DoorFilesTest, NumbersKeepTheirFieldsWidth) {
  // Minutes are cut to 16 bits before they become seconds; a port to 8 bits.
  const std::string base_dorinfo = "BBS\r\nS\r\nO\r\nCOM1\r\n\r\n\r\nA\r\nB\r\n\r\n0\r\n0\r\n";
  const std::pair<const char*, int> minutes[] = {{"45", 2700},  {"65581", 2700}, {"-1", 65535 * 60},
                                                 {"$2D", 2700}, {"+45", 2700},   {"0", 0}};
  for (const auto& [text, seconds] : minutes)
    EXPECT_EQ(ReadText('D', base_dorinfo + text + "\r\n").SecondsLeft, seconds) << text;

  std::vector<std::string> chain(30, "0");
  chain[15] = "2700";
  chain[19] = "38400";
  chain[20] = "257";
  const SessionInfo read = ReadText('C', Join(chain));
  EXPECT_EQ(read.SecondsLeft, 2700);
  EXPECT_EQ(read.BaudRate, 38400);
  EXPECT_EQ(read.ComPort, 1);
}

TEST(DoorFilesTest, TextFieldsAreCutToTheirWidth) {
  const std::string long_name(30, 'N');
  const std::string long_place(50, 'L');
  const SessionInfo door =
      ReadText('G', Join(DoorSysLines({{4, "27"}, {10, long_name}, {11, long_place}})));
  EXPECT_EQ(door.Node, "2");
  EXPECT_EQ(door.UserName, long_name.substr(0, 25));
  EXPECT_EQ(door.Location, long_place.substr(0, 40));

  // The first and last name of DORINFO are whole lines; the joined name is cut.
  const std::string dorinfo = Join({"BBS", "S", "O", "COM1", "", "", "BARTHOLOMEW-ALEXANDER",
                                    "MONTGOMERY", long_place, "1", "0", "30", "-1"});
  const SessionInfo d = ReadText('D', dorinfo);
  // The first name has 21 characters and the space makes 22, which leaves room for three letters
  // of the last name within the 25.
  EXPECT_EQ(d.UserName, "BARTHOLOMEW-ALEXANDER MON");
  EXPECT_EQ(d.Location, long_place.substr(0, 40));
}

// DOOR.SYS's line 4 keeps one character in Node, as the file names and @N need,
// and gives the console its whole number, unless the command line gave one.
TEST(DoorFilesTest, NodeLineGivesTheWholeNumberBesideTheCharacter) {
  // The two results are worked out separately. " 7 " gives a blank as the character, its first,
  // but 7 as the number. "12" with 5 given still sets the character to "1" while the number stays
  // 5. A line without a usable number leaves 0, or the given number if there is one.
  const struct {
    const char* line;
    int given;  // the /N: number read before the file
    const char* node;
    int number;
  } cases[] = {
      {"12", 0, "1", 12}, {"150", 0, "1", 150}, {" 7 ", 0, " ", 7},
      {"3", 0, "3", 3},   {"12", 5, "1", 5},    {"A", 0, "A", 0},
      {"0", 0, "0", 0},   {"10000", 0, "1", 0}, {"", 9, "", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SessionInfo start;
    start.NodeNumber = c.given;
    const SessionInfo read = ReadText('G', Join(DoorSysLines({{4, c.line}})), start);
    EXPECT_EQ(read.Node, c.node);
    EXPECT_EQ(read.NodeNumber, c.number);
  }
}

TEST(DoorFilesTest, WholeNodeNumbers) {
  // Accepts digits alone, with a value from 1 to 9999; blanks and tabs around them and leading
  // zeros are allowed. Signs and $ are refused here, although the ordinary number lines accept
  // "+45" and "$2D". Everything refused gives 0, which stands for no number.
  const std::pair<const char*, int> cases[] = {
      {"1", 1},  {"12", 12}, {"0150", 150}, {" 9999\t", 9999}, {"10000", 0}, {"0", 0},   {"", 0},
      {"  ", 0}, {"1 2", 0}, {"-3", 0},     {"+3", 0},         {"$C", 0},    {"12a", 0},
  };
  for (const auto& [text, node] : cases) EXPECT_EQ(WholeNodeNumber(text), node) << text;
}

TEST(DoorFilesTest, FieldsOutsideTheFormatKeepTheirValues) {
  SessionInfo start;
  start.BaudRate = 2400;
  start.Node = "4";
  start.Location = "Elsewhere";
  // With "1" on each line, a field the format does fill is easy to tell from a kept one: the name
  // becomes "1" and one minute becomes 60 seconds.
  const SessionInfo read = ReadText('S', Join(std::vector<std::string>(19, "1")), start);
  EXPECT_EQ(read.BaudRate, 2400);
  EXPECT_EQ(read.Node, "4");
  EXPECT_EQ(read.Location, "Elsewhere");
  EXPECT_EQ(read.UserName, "1");
  EXPECT_EQ(read.SecondsLeft, 60);
}

TEST(DoorFilesTest, BlankLineBeforeANumberShiftsTheLaterLines) {
  // Line 32 of a well-formed DOOR.SYS is never read.
  std::vector<std::string> lines = DoorSysLines();
  lines.push_back("junk");
  EXPECT_EQ(RunErrorOf([&] { ReadText('G', Join(lines)); }), 0);

  // A blank line in front of line 18's number: the number still comes from the
  // next line that holds one, and every later table line is read one further
  // down, so the table's last line now reads line 32.
  lines.insert(lines.begin() + 17, "");
  lines.erase(lines.end() - 2);
  SessionInfo read;
  EXPECT_EQ(RunErrorOf([&] { read = ReadText('G', Join(lines)); }), run_error::kInvalidNumber);
  lines.back() = "0";
  read = ReadText('G', Join(lines));
  EXPECT_EQ(read.SecondsLeft, 600);
  EXPECT_TRUE(read.AnsiMode);
  EXPECT_EQ(read.UserName, "Jane Caller");
}

TEST(DoorFilesTest, EveryLineEndIsALineEnd) {
  // Boards on Linux write LF; DOS boards CR LF; some CR alone.
  for (const char* end : {"\r\n", "\n", "\r"}) {
    const SessionInfo read = ReadText('G', Join(DoorSysLines(), end));
    EXPECT_EQ(read.UserName, "Jane Caller") << end[0];
    EXPECT_EQ(read.SecondsLeft, 600);
    EXPECT_TRUE(read.AnsiMode);
  }
}

TEST(DoorFilesTest, ShortFileGivesEmptyValues) {
  // Each of these values must be replaced: lines missing at the end of the file are read as empty
  // text, 0 or a false flag, and do not keep the old value or raise an error.
  SessionInfo start;
  start.Node = "2";
  start.UserName = "Before";
  start.SecondsLeft = 999;
  start.AnsiMode = true;
  const SessionInfo read = ReadText('G', "COM2:\r\n9600\r\n8\r\n", start);
  EXPECT_EQ(read.ComPort, 2);
  EXPECT_EQ(read.BaudRate, 9600);
  EXPECT_EQ(read.Node, "");
  EXPECT_EQ(read.UserName, "");
  EXPECT_EQ(read.SecondsLeft, 0);
  EXPECT_FALSE(read.AnsiMode);

  // Ctrl-Z ends the file as the physical end does.
  EXPECT_EQ(ReadText('G', Join(DoorSysLines()).insert(0, "COM3:\r\n\x1a")).ComPort, 3);
}

TEST(DoorFilesTest, BadNumberEndsWithError106) {
  // Covers a fraction, a word, a value too large for 32 bits, digits followed by a letter, and a
  // prefix or sign without digits. Lines whose numbers are only checked count as well as those
  // that are stored.
  const std::pair<int, const char*> cases[] = {{2, "12.5"}, {2, "fast"}, {18, "99999999999"},
                                               {3, "8x"},   {15, "$"},   {31, "-"}};
  for (const auto& [line, text] : cases) {
    // The bindings are copied into captures of their own because C++17 does not let a lambda
    // capture structured bindings directly.
    EXPECT_EQ(RunErrorOf([&, line = line, text = text] {
                ReadText('G', Join(DoorSysLines({{line, text}})));
              }),
              run_error::kInvalidNumber)
        << line << " " << text;
  }
  // A passed-over line may hold anything.
  EXPECT_EQ(RunErrorOf([&] { ReadText('G', Join(DoorSysLines({{17, "12.5"}}))); }), 0);
}

class DoorFileOnDiskTest : public ::testing::Test {
 protected:
  // ASSERT macros cannot be used in a constructor, so a failed mkdtemp leaves dir_ empty and each
  // test checks that first. mkdtemp writes the final name into the pattern itself, which is why
  // the pattern is a string that can be changed.
  DoorFileOnDiskTest() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "natter-doorfile-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~DoorFileOnDiskTest() override {
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path dir_;
};

TEST_F(DoorFileOnDiskTest, MissingFileIs2AndMissingDirectoryIs3) {
  ASSERT_FALSE(dir_.empty());
  DoorState s;
  s.config.Doortype = "G";
  s.config.DoorfilePath = dir_.string();
  EXPECT_EQ(RunErrorOf([&] { ReadDoorFile(s); }), run_error::kFileNotFound);
  // Here the directory itself is absent, which must give a different code from an existing
  // directory without the file.
  s.config.DoorfilePath = (dir_ / "no-such-dir").string();
  EXPECT_EQ(RunErrorOf([&] { ReadDoorFile(s); }), run_error::kPathNotFound);
}

TEST_F(DoorFileOnDiskTest, ABadNumberNamesTheDoorFileAndTheLine) {
  ASSERT_FALSE(dir_.empty());
  // The temporary stream is closed at the end of the statement, so the whole file is on disk
  // before it is read.
  std::ofstream(dir_ / "DOOR.SYS") << Join(DoorSysLines({{2, "38400baud"}}));
  DoorState s;
  s.config.Doortype = "G";
  s.config.DoorfilePath = dir_.string();
  try {
    ReadDoorFile(s);
    // Without this, a read that returned normally would skip the catch block and the test would
    // pass unchecked.
    ADD_FAILURE() << "no run-time error";
  } catch (const RunError& e) {
    EXPECT_EQ(RunErrorMessage(e), "Runtime error 106: Invalid numeric format (" + dir_.string() +
                                      "\\DOOR.SYS, line 2: \"38400baud\")");
  }
}

// A door file cut short before the caller's time leaves the caller none: the chat
// ends as it begins, and the board's log says why.
TEST_F(DoorFileOnDiskTest, AFileThatEndsBeforeTheCallersTimeSaysSo) {
  ASSERT_FALSE(dir_.empty());
  std::vector<std::string> door_sys = DoorSysLines();
  const std::vector<std::string> door32 = {"2",  "5",  "38400", "Board", "1", "Jane Caller",
                                           "JC", "50", "30",    "1",     "1"};
  struct Case {
    const char* doortype;
    const char* file;
    std::string text;
    bool said;
  } cases[] = {
      {"G", "DOOR.SYS", Join(door_sys), false},
      {"G", "DOOR.SYS", Join({door_sys.begin(), door_sys.begin() + 15}), true},
      {"G", "DOOR.SYS", "", true},
      {"3", "DOOR32.SYS", Join(door32), false},
      {"3", "DOOR32.SYS", Join({door32.begin(), door32.begin() + 8}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.text.size()) + " bytes");
    // Cases share file names, so trunc is needed to keep a shorter text from being followed by the
    // rest of the previous one.
    std::ofstream(dir_ / c.file, std::ios::binary | std::ios::trunc) << c.text;
    DoorState s;
    s.config.Doortype = c.doortype;
    s.config.DoorfilePath = dir_.string();
    s.session.ComPort = 1;
    ::setenv("NATTER_COM1", "stdio", 1);  // taken already: the file names no line
    testing::internal::CaptureStderr();
    // RunErrorOf turns a run-time error into a value, so the capture begun above is still ended on
    // the next line before anything is checked.
    const int error = RunErrorOf([&] { ReadDoorFile(s); });
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, 0);
    // No program named it: the note comes without a name before it.
    const std::string note =
        dir_.string() + "\\" + c.file + " ends before the caller's time: the chat ends at once\n";
    // Compares the whole of stderr, so a complete file must print nothing at all.
    EXPECT_EQ(said, c.said ? note : "");
  }
  ::unsetenv("NATTER_COM1");
}

TEST_F(DoorFileOnDiskTest, AnEmptyPathIsTheWorkingDirectory) {
  ASSERT_FALSE(dir_.empty());
  std::ofstream(dir_ / "door.sys") << Join(DoorSysLines({}));
  const std::filesystem::path old_dir = std::filesystem::current_path();
  // The working directory belongs to the whole process. It is put back before the checks, and
  // before the fixture removes dir_; RunErrorOf keeps a run-time error from skipping that step.
  std::filesystem::current_path(dir_);
  DoorState s;
  s.config.Doortype = "G";
  const int error = RunErrorOf([&] { ReadDoorFile(s); });
  std::filesystem::current_path(old_dir);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(s.session.UserName, "Jane Caller");
}

TEST_F(DoorFileOnDiskTest, NodeFromOptionNamesTheFileAndLine4ReplacesIt) {
  ASSERT_FALSE(dir_.empty());
  std::ofstream(dir_ / "door2.sys") << Join(DoorSysLines({{4, "1"}}));
  // A decoy: if the node were left out of the file name, this file would be read and the caller
  // would be "Wrong File".
  std::ofstream(dir_ / "DOOR.SYS") << Join(DoorSysLines({{10, "Wrong File"}}));
  DoorState s;
  s.config.Doortype = "G";
  s.config.DoorfilePath = dir_.string();
  s.session.Node = "2";
  ReadDoorFile(s);
  EXPECT_EQ(s.session.Node, "1");
  EXPECT_EQ(s.session.UserName, "Jane Caller");
}

}  // namespace
}  // namespace natter
