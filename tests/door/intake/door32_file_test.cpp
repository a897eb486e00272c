// DOOR32.SYS as the boards that write it leave it: line ends, short files, the
// emulation and comm type lines, the name from the real name or the alias, the
// caller's line offered as NATTER_COM1, and error 106 for every number line.
#include "door/intake/door32_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "door/intake/door_files.h"
#include "platform/pc/run_error.h"

namespace natter {
namespace {

// Keeps NATTER_COM1 as the test found it: the reader sets it.
class Door32Test : public ::testing::Test {
 protected:
  // The value is copied into saved_ before unsetenv, since the pointer getenv returns need not
  // stay valid once the environment changes. Each test then starts with the variable absent, so a
  // value from the developer's shell cannot decide a result.
  Door32Test() {
    if (const char* value = std::getenv("NATTER_COM1")) saved_ = value;
    unsetenv("NATTER_COM1");
  }
  // Runs after a failed assertion too, so a value set by one test does not leak into the next one
  // in the same process.
  ~Door32Test() override {
    if (saved_) {
      setenv("NATTER_COM1", saved_->c_str(), 1);
    } else {
      unsetenv("NATTER_COM1");
    }
  }
  // The marker text keeps an absent variable apart from one that is set but empty; both would
  // otherwise compare as "".
  static std::string Com1() {
    const char* value = std::getenv("NATTER_COM1");
    return value != nullptr ? value : "(unset)";
  }

 private:
  // No value means the variable was absent at the start; an empty string means it was set to
  // nothing. The destructor needs that difference to put back the right one.
  std::optional<std::string> saved_;
};

// A DOOR32.SYS of a telnet caller, with some lines replaced (1-based).
std::vector<std::string> Door32Lines(const std::map<int, std::string>& changes = {}) {
  // In order: comm type, handle, baud rate, board name, a number, real name, alias, another
  // number, minutes left, emulation, node. Unchanged, it reads as handle 7, 45 * 60 = 2700
  // seconds, ANSI on and node 2.
  std::vector<std::string> lines = {"2",  "7",  "38400", "Board 1.0", "12", "Jane Caller",
                                    "JC", "50", "45",    "1",         "2"};
  // Keys must be 1 to 11, because operator[] does not check the index. Key 6 replaces lines[5],
  // the real name.
  for (const auto& [line, text] : changes) lines[static_cast<std::size_t>(line - 1)] = text;
  return lines;
}

// The first count lines of a whole file.
std::vector<std::string> FirstLines(std::size_t count) {
  std::vector<std::string> lines = Door32Lines();
  // A count above 11 would add empty lines rather than fail; the tests pass 7, 9 and 10.
  lines.resize(count);
  return lines;
}

// The end also follows the last line. A file whose last line has no end is therefore built as ten
// joined lines plus a bare "2".
std::string Join(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// Catches RunError only, so another kind of exception still fails the test instead of passing for
// a code.
int RunErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunError& error) {
    return error.code;
  }
  return 0;
}

TEST_F(Door32Test, EachBoardStyleGivesNameTimeAnsiAndLine) {
  struct Case {
    const char* style;
    std::string bytes;
    const char* name;
    int seconds;
    bool ansi;
    int port;
    const char* node;
    const char* com1;
  };
  // The port is 0 only for comm type 0 and 1 for the rest, even where no line is offered: handle
  // -1 and comm type 5 both leave the variable unset. In the Ctrl-Z case "0", a line end and the
  // Ctrl-Z stand before a whole file, so only comm type 0 is seen and the fields after it come out
  // empty.
  const Case cases[] = {
      {"DOS-style CR LF, telnet", Join(Door32Lines(), "\r\n"), "Jane Caller", 2700, true, 1, "2",
       "telnet-fd:7"},
      {"Linux LF, telnet, socket 5",
       Join(Door32Lines({{2, "5"}, {4, "Board 3.20a-Linux"}, {9, "90"}, {11, "7"}}), "\n"),
       "Jane Caller", 5400, true, 1, "7", "telnet-fd:5"},
      {"local session, ASCII", Join(Door32Lines({{1, "0"}, {2, "0"}, {10, "0"}}), "\r\n"),
       "Jane Caller", 2700, false, 0, "2", "(unset)"},
      {"serial handle", Join(Door32Lines({{1, "1"}, {2, "12"}}), "\n"), "Jane Caller", 2700, true,
       1, "2", "fd:12"},
      {"alias only", Join(Door32Lines({{6, ""}}), "\n"), "JC", 2700, true, 1, "2", "telnet-fd:7"},
      {"blank real name", Join(Door32Lines({{6, "   "}}), "\n"), "JC", 2700, true, 1, "2",
       "telnet-fd:7"},
      {"no last line end", Join(FirstLines(10), "\n") + "2", "Jane Caller", 2700, true, 1, "2",
       "telnet-fd:7"},
      {"ends after the alias", Join(FirstLines(7), "\r\n"), "Jane Caller", 0, false, 1, "",
       "telnet-fd:7"},
      {"ends after the minutes", Join(FirstLines(9), "\n"), "Jane Caller", 2700, false, 1, "",
       "telnet-fd:7"},
      {"only the comm type", "0\n", "", 0, false, 0, "", "(unset)"},
      {"a blank minutes line reads 0 and shifts nothing", Join(Door32Lines({{9, ""}}), "\n"),
       "Jane Caller", 0, true, 1, "2", "telnet-fd:7"},
      {"Ctrl-Z ends the file", Join(Door32Lines(), "\r\n").insert(0, "0\r\n\x1a"), "", 0, false, 0,
       "", "(unset)"},
      {"a negative handle names no line", Join(Door32Lines({{2, "-1"}}), "\n"), "Jane Caller", 2700,
       true, 1, "2", "(unset)"},
      {"an unknown comm type names no line", Join(Door32Lines({{1, "5"}}), "\n"), "Jane Caller",
       2700, true, 1, "2", "(unset)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    // Needed in each round: a value left by the case before would be taken as the sysop's own and
    // would win over the file.
    unsetenv("NATTER_COM1");
    DoorState s;
    s.session.Node = "9";
    s.session.AnsiMode = !c.ansi;  // the emulation line must overwrite it
    ReadDoorFileText(s, kDoor32Letter, c.bytes);
    EXPECT_EQ(s.session.UserName, c.name);
    EXPECT_EQ(s.session.SecondsLeft, c.seconds);
    EXPECT_EQ(s.session.AnsiMode, c.ansi);
    EXPECT_EQ(s.session.ComPort, c.port);
    EXPECT_EQ(s.session.Node, c.node);
    EXPECT_EQ(Com1(), c.com1);
  }
}

TEST_F(Door32Test, EmulationOneAndUpIsAnsi) {
  // The rule is "1 or more", not "nonzero": -1 turns ANSI off, and a blank line counts as 0.
  const std::pair<const char*, bool> cases[] = {
      {"0", false}, {"1", true}, {"2", true}, {"3", true}, {"4", true}, {"-1", false}, {"", false}};
  for (const auto& [emulation, ansi] : cases) {
    DoorState s;
    ReadDoorFileText(s, kDoor32Letter, Join(Door32Lines({{10, emulation}}), "\n"));
    EXPECT_EQ(s.session.AnsiMode, ansi) << emulation;
  }
}

TEST_F(Door32Test, NumbersKeepTheirFieldsWidth) {
  DoorState s;
  ReadDoorFileText(s, kDoor32Letter,
                   Join(Door32Lines({{3, "$1C200"}, {9, "65581"}, {11, "12"}}), "\n"));
  EXPECT_EQ(s.session.BaudRate, 115200);
  EXPECT_EQ(s.session.SecondsLeft, 2700);  // minutes keep 16 bits, as in the other formats
  EXPECT_EQ(s.session.Node, "1");          // one character, as DOOR.SYS gives it
  ReadDoorFileText(s, kDoor32Letter, Join(Door32Lines({{6, std::string(30, 'N')}}), "\n"));
  EXPECT_EQ(s.session.UserName, std::string(25, 'N'));
}

TEST_F(Door32Test, NodeLineGivesTheWholeNumberBesideTheCharacter) {
  // given is the node number held before the read. When it is not 0 it stays, so "12" with 4 gives
  // 4, while Node still takes the "1" from the file. Numbers outside 1 to 9999 give 0.
  const struct {
    const char* line;
    int given;
    const char* node;
    int number;
  } cases[] = {{"12", 0, "1", 12}, {"150", 0, "1", 150}, {"3", 0, "3", 3}, {"12", 4, "1", 4},
               {"0", 0, "0", 0},   {"-2", 0, "-", 0},    {"", 6, "", 6},   {"10000", 0, "1", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    DoorState s;
    s.session.NodeNumber = c.given;
    ReadDoorFileText(s, kDoor32Letter, Join(Door32Lines({{11, c.line}}), "\n"));
    EXPECT_EQ(s.session.Node, c.node);
    EXPECT_EQ(s.session.NodeNumber, c.number);
  }
}

TEST_F(Door32Test, LineGivenByTheSysopWins) {
  setenv("NATTER_COM1", "fd:7", 1);  // a board that strips telnet itself says so
  DoorState s;
  ReadDoorFileText(s, kDoor32Letter, Join(Door32Lines(), "\n"));
  EXPECT_EQ(Com1(), "fd:7");
  // Only the line's name is kept from the sysop; the port still follows the comm type in the file.
  EXPECT_EQ(s.session.ComPort, 1);
  setenv("NATTER_COM1", "", 1);  // set but empty names nothing
  ReadDoorFileText(s, kDoor32Letter, Join(Door32Lines(), "\n"));
  EXPECT_EQ(Com1(), "telnet-fd:7");
}

TEST_F(Door32Test, GarbageInAnyNumberIs106AndChangesNothing) {
  const int number_lines[] = {1, 2, 3, 5, 8, 9, 10, 11};
  for (int line : number_lines) {
    for (const char* text : {"fast", "12.5", "99999999999", "$", "3x"}) {
      SCOPED_TRACE(std::to_string(line) + " " + text);
      unsetenv("NATTER_COM1");
      DoorState s;
      s.session.UserName = "Before";
      EXPECT_EQ(RunErrorOf([&] {
                  ReadDoorFileText(s, kDoor32Letter, Join(Door32Lines({{line, text}}), "\n"));
                }),
                run_error::kInvalidNumber);
      EXPECT_EQ(s.session.UserName, "Before");
      EXPECT_EQ(Com1(), "(unset)");
    }
  }
  // The text lines may hold anything; a number may have words after it.
  DoorState s;
  // A blank ends the number, so "38400 baud" reads as 38400, while the letter joined to the digit
  // in "3x" above is an error.
  EXPECT_EQ(RunErrorOf([&] {
              ReadDoorFileText(s, kDoor32Letter,
                               Join(Door32Lines({{3, "38400 baud"}, {4, "12.5"}, {7, "x"}}), "\n"));
            }),
            0);
  EXPECT_EQ(s.session.BaudRate, 38400);
}

class Door32OnDiskTest : public Door32Test {
 protected:
  Door32OnDiskTest() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "natter-door32-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in the string itself. If it fails, dir_ stays
    // empty and the tests stop at their first assertion.
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~Door32OnDiskTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path dir_;
};

TEST_F(Door32OnDiskTest, TypeThreeReadsDoor32SysInAnyCaseWhateverTheNode) {
  ASSERT_FALSE(dir_.empty());
  std::ofstream(dir_ / "door32.sys") << Join(Door32Lines(), "\n");
  // A decoy: this name would be opened if node 2 were put into the file name, as the other types
  // do.
  std::ofstream(dir_ / "DOOR322.SYS") << Join(Door32Lines({{6, "Wrong File"}}), "\n");
  DoorState s;
  s.config.Doortype = "3";
  s.config.DoorfilePath = dir_.string();
  s.session.Node = "2";
  // The name is built in upper case with a backslash; finding door32.sys on disk from it is left
  // to the read.
  EXPECT_EQ(DoorFileName(s), dir_.string() + "\\DOOR32.SYS");
  ReadDoorFile(s);
  EXPECT_EQ(s.session.UserName, "Jane Caller");
  EXPECT_EQ(s.session.Node, "2");
  EXPECT_EQ(Com1(), "telnet-fd:7");
}

TEST_F(Door32OnDiskTest, GivenPathReplacesTheConfiguredPathAndName) {
  ASSERT_FALSE(dir_.empty());
  std::ofstream(dir_ / "node3.drop") << Join(Door32Lines({{6, "Node Three"}}), "\n");
  struct Case {
    const char* doortype;
    const char* read_name;  // null: nothing read
  };
  // A given path does not choose a format: with type N or no type the file exists but is not read,
  // and the name stays "Kept".
  const Case cases[] = {{"3", "Node Three"}, {"N", nullptr}, {"", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doortype);
    DoorState s;
    s.config.Doortype = c.doortype;
    // This directory does not exist, so falling back on the configured path would end in a
    // run-time error.
    s.config.DoorfilePath = "/nonexistent-natter-dir";
    s.DoorFileGiven = (dir_ / "node3.drop").string();
    s.session.UserName = "Kept";
    ReadDoorFile(s);
    EXPECT_EQ(s.session.UserName, c.read_name != nullptr ? c.read_name : "Kept");
  }
  // The other formats read a given path too, and a missing one is error 2.
  DoorState s;
  s.config.Doortype = "G";
  s.DoorFileGiven = (dir_ / "missing.sys").string();
  EXPECT_EQ(RunErrorOf([&] { ReadDoorFile(s); }), run_error::kFileNotFound);
}

}  // namespace
}  // namespace natter
