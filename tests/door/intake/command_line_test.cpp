// The command line and the session set-up: the three passes and what overrides
// what, the option rules, the values worked out afterwards (end time, name, name
// column, status width), the lines on the local screen, and the ANSI question.
#include "door/intake/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../door_fixture.h"
#include "door/screens/output.h"
#include "door/screens/session_clock.h"
#include "platform/pc/run_error.h"

namespace natter {
namespace {

// A configuration file: the editor's new-file values with some lines replaced.
void WriteConfig(const std::string& name, const std::map<int, std::string>& changes = {}) {
  std::vector<std::string> lines = {
      "",  "N",          "",  "",   "",  "1", "1", "1", "1", "N", "NATTER.ANS", "NATTER.BAK",
      "N", "NATTER.LOG", "1", "32", "1", "1", "2", "2", "1", "1", "2",          "2"};
  lines.resize(35, "1");
  for (const auto& [line, text] : changes) lines[static_cast<std::size_t>(line - 1)] = text;
  std::ofstream file(name, std::ios::binary);
  for (const std::string& line : lines) file << line << "\r\n";
}

class CommandLineTest : public DoorFixture {
 protected:
  CommandLineTest() {
    ScratchDir();
    s.session = SessionInfo{};
  }

  // As the start-up calls it: no name and no ANSI yet.
  void Start(std::vector<std::string> args) {
    s.session.UserName.clear();
    s.session.AnsiMode = false;
    s.Args = std::move(args);
    EXPECT_TRUE(SetUpSession(s));
  }
};

TEST_F(CommandLineTest, OptionsOfTheThirdPass) {
  WriteConfig("natter1.cfg");
  struct Case {
    std::vector<std::string> args;
    std::string name;
    bool ansi;
    int port;
    int seconds;
    int baud;
  };
  const Case cases[] = {
      {{}, "", false, 0, 0, 0},
      {{"/F:john", "smith"}, "John Smith", false, 0, 0, 0},
      {{"/F:john smith"}, "John Smith", false, 0, 0, 0},
      {{"/F:JOHN", "/T:30"}, "John", false, 0, 1800, 0},
      {{"/F:ANN", "MARIE-LOUISE", "SMITH"}, "Ann Marie-louise", false, 0, 0, 0},
      {{"/F:BARTHOLOMEW", "MONTGOMERY-SMITHSONIAN"}, "Bartholomew Montgomery-sm", false, 0, 0, 0},
      {{"/F:Ann", "/F:bob"}, "Bob", false, 0, 0, 0},
      {{"/g:y"}, "", true, 0, 0, 0},
      {{"/G:1"}, "", true, 0, 0, 0},
      {{"/G:N"}, "", false, 0, 0, 0},
      {{"/G:Y", "/G:"}, "", false, 0, 0, 0},
      {{"/T:0"}, "", false, 0, 0, 0},
      {{"/T:abc"}, "", false, 0, 0, 0},
      {{"/T:$1E"}, "", false, 0, 1800, 0},
      {{"/T:65566"}, "", false, 0, 1800, 0},
      {{"/T:-1"}, "", false, 0, 65535 * 60, 0},
      {{"/T:10", "/T:20"}, "", false, 0, 1200, 0},
      {{"/P:2"}, "", false, 2, 0, 0},
      {{"/P:257"}, "", false, 1, 0, 0},
      {{"/P:x"}, "", false, 0, 0, 0},
      {{"/B:38400"}, "", false, 0, 0, 38400},
      {{"/B:-5"}, "", false, 0, 0, -5},
      {{"/B:99999999999"}, "", false, 0, 0, 0},
      {{"/B:12x"}, "", false, 0, 0, 0},
      {{"\t/T:5\t/B:300 ", "/XYZ", "hello"}, "", false, 0, 300, 300},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += "[" + arg + "]";
    SCOPED_TRACE(trace);
    s.session = SessionInfo{};
    Start(c.args);
    EXPECT_EQ(s.session.UserName, c.name);
    EXPECT_EQ(s.session.AnsiMode, c.ansi);
    EXPECT_EQ(s.session.ComPort, c.port);
    EXPECT_EQ(s.session.SecondsLeft, c.seconds);
    EXPECT_EQ(s.session.BaudRate, c.baud);
  }
}

TEST_F(CommandLineTest, PageOnlyAsTheWholeWord) {
  WriteConfig("natter1.cfg");
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"/page"}, true}, {{"/PAGE"}, true}, {{"/PAGE2"}, false}, {{"/PAGE:"}, false}, {{}, false}};
  for (const auto& [args, page] : cases) {
    Start(args);
    EXPECT_EQ(s.session.PageRequested, page) << (args.empty() ? "" : args[0]);
  }
}

TEST_F(CommandLineTest, LocalScreenShowsTheLoadAndTheDoorFileLines) {
  // The load clears the screen, so its own line is gone when the result is shown.
  WriteConfig("natter1.cfg");
  Start({});
  EXPECT_EQ(ScreenRow(1, 1, 5), "TRUE ");
  EXPECT_EQ(ScreenRow(2, 1, 21), "Reading in Door File ");
  EXPECT_EQ(s.console.CursorRow(), 3);
  EXPECT_EQ(s.console.CursorColumn(), 1);
  EXPECT_EQ(TakeSent(), "");

  std::filesystem::remove("natter1.cfg");
  s.config.WelcomeMessage = "kept";
  Start({});
  EXPECT_EQ(ScreenRow(1, 1, 6), "FALSE ");
  EXPECT_EQ(s.config.WelcomeMessage, "kept");
}

TEST_F(CommandLineTest, LastConfigOptionIsLoaded) {
  WriteConfig("a.cfg", {{3, "From A"}});
  WriteConfig("b.cfg", {{3, "From B"}});
  Start({"/C:a.cfg", "/c:b.cfg"});
  EXPECT_EQ(s.ConfigFileName, "B.CFG");
  EXPECT_EQ(s.config.WelcomeMessage, "From B");

  Start({"/C:" + std::string(70, 'x')});
  EXPECT_EQ(s.ConfigFileName, std::string(60, 'X'));
}

// A DOOR.SYS announcing ANSI for Jane Caller on COM1 with 10 minutes; line 4 is the node.
void WriteDoorSys(const std::string& name, const std::string& node,
                  const std::string& seconds = "600") {
  std::ofstream file(name, std::ios::binary);
  const std::vector<std::string> lines = {
      "COM1:",    "19200",       "8",           node, "Y",  "Y", "Y",  "Y",
      "Y",        "JANE CALLER", "Springfield", "",   "",   "",  "30", "5",
      "12/21/26", seconds,       "10",          "GR", "25", "Y", "",   "",
      "",         "17",          "Z",           "0",  "0",  "0", "0"};
  for (const std::string& line : lines) file << line << "\n";
}

TEST_F(CommandLineTest, CommandLineOverridesTheDoorFile) {
  WriteConfig("natter1.cfg", {{1, "."}, {2, "G"}});
  WriteDoorSys("door2.sys", "1");
  Start({"/N:2", "/G:N"});
  EXPECT_EQ(s.session.Node, "1");
  EXPECT_FALSE(s.session.AnsiMode);
  EXPECT_EQ(s.session.UserName, "Jane Caller");
  EXPECT_EQ(s.session.SecondsLeft, 600);
  EXPECT_EQ(s.session.ComPort, 1);

  Start({"/n:2", "/F:Bob", "/T:5", "/P:0"});
  EXPECT_EQ(s.session.UserName, "Bob");
  EXPECT_EQ(s.session.SecondsLeft, 300);
  EXPECT_EQ(s.session.ComPort, 0);
  EXPECT_TRUE(s.session.AnsiMode);
}

// The node's whole number is the command line's when it names one, else the door
// file's; the one-character field names the door file and shows in @N as ever.
TEST_F(CommandLineTest, NodeNumberIsWholeWhileTheFieldKeepsOneCharacter) {
  WriteConfig("natter1.cfg", {{1, "."}, {2, "G"}});
  WriteDoorSys("door1.sys", "3");
  Start({"/N:12"});
  EXPECT_EQ(s.session.Node, "3");  // DOOR1.SYS was read, and its line 4 replaced the field
  EXPECT_EQ(s.session.NodeNumber, 12);

  WriteDoorSys("door.sys", "150");
  Start({});
  EXPECT_EQ(s.session.Node, "1");
  EXPECT_EQ(s.session.NodeNumber, 150);

  WriteConfig("natter1.cfg", {{1, "."}, {2, "X"}});
  Start({"/N:12"});
  EXPECT_EQ(s.session.NodeNumber, 12);
  Start({"/N:B"});
  EXPECT_EQ(s.session.Node, "B");
  EXPECT_EQ(s.session.NodeNumber, 0);  // a new run starts without the last one's node
}

TEST_F(CommandLineTest, DoorTypeOptionReplacesTheConfiguredLetter) {
  // No DOOR.SYS exists: reading it would end the door with error 2.
  WriteConfig("natter1.cfg", {{1, "."}, {2, "G"}});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/D:X"}, std::vector<std::string>{"/D:"}}) {
    EXPECT_NO_THROW(Start(args)) << args[0];
    EXPECT_EQ(s.session.UserName, "");
  }
  EXPECT_THROW(Start({}), RunError);

  WriteConfig("natter1.cfg", {{1, "."}, {2, "N"}});
  WriteDoorSys("DOOR3.SYS", "3");
  Start({"/d:g", "/N:3"});
  EXPECT_EQ(s.config.Doortype, "G");
  EXPECT_EQ(s.session.UserName, "Jane Caller");
}

TEST_F(CommandLineTest, SessionEndIsNotWrappedAtMidnight) {
  WriteConfig("natter1.cfg");
  Start({"/T:30"});
  EXPECT_EQ(s.session.SessionEnd, 12 * 3600 + 1800);
  clock.SetTime(23, 59, 59);
  Start({"/T:1"});
  EXPECT_EQ(s.session.SessionEnd, 86399 + 60);
}

// Boards give unlimited callers a day or more; the largest door-file values are
// 2147483647 seconds. Each must last as long as it says, counted across the days.
TEST_F(CommandLineTest, ADayOrMoreOfTimeLastsAsLongAsItSays) {
  WriteConfig("natter1.cfg", {{1, "."}});
  WriteDoorSys("DOOR.SYS", "1", "2147483647");
  {
    std::ofstream chain("CHAIN.TXT", std::ios::binary);
    for (int line = 1; line <= 21; ++line) chain << (line == 16 ? "2147483647" : "0") << "\r\n";
  }
  struct Case {
    std::vector<std::string> args;
    std::int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {{"/T:1439"}, 86340, "23:59:00"},         {{"/T:1440"}, 86400, "24:00:00"},
      {{"/T:1441"}, 86460, "24:01:00"},         {{"/T:5000"}, 300000, "83:20:00"},
      {{"/T:65535"}, 65535 * 60, "1092:15:00"}, {{"/D:G"}, INT32_MAX, "596523:14:07"},
      {{"/D:C"}, INT32_MAX, "596523:14:07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    clock.Set(LocalTime{2026, 12, 22, 11, 30, 0, 0});
    Start(c.args);
    s.session.ComPort = kLocalMode;  // only the time can end it
    EXPECT_EQ(s.session.SecondsLeft, c.seconds);
    EXPECT_EQ(RemainingSeconds(s), c.seconds);
    EXPECT_EQ(RemainingTimeText(s), c.text);
    EXPECT_FALSE(SessionOver(s));
    // Read every hour, as a chat would, until a second before the end; the longest
    // ones jump there at once.
    std::int64_t elapsed = 0;
    while (c.seconds < 400000 && elapsed + 3600 < c.seconds - 1) {
      clock.Advance(3600'000);
      elapsed += 3600;
      ASSERT_FALSE(SessionOver(s)) << elapsed;
    }
    clock.Advance((c.seconds - 1 - elapsed) * 1000);
    EXPECT_EQ(RemainingSeconds(s), 1);
    EXPECT_FALSE(SessionOver(s));
    clock.Advance(1000);
    EXPECT_EQ(RemainingSeconds(s), 0);
    EXPECT_TRUE(SessionOver(s));
  }
}

TEST_F(CommandLineTest, UserNameColumnIsCentred) {
  const struct {
    const char* column;
    std::vector<std::string> name;
    int expected;
  } cases[] = {
      {"-40", {"/F:John", "Smith"}, 35},
      {"0", {"/F:John", "Smith"}, -5},
      {"12", {"/F:John", "Smith"}, 12},
      {"-3", {"/F:Jonathan", "Q"}, -2},
      {"-128", {}, -128},
  };
  for (const auto& c : cases) {
    WriteConfig("natter1.cfg", {{34, c.column}});
    Start(c.name);
    EXPECT_EQ(s.config.UserNamePos.Column, c.expected) << c.column;
  }
}

TEST_F(CommandLineTest, StatusWidthIsTheWidestExpandedMessage) {
  WriteConfig("natter1.cfg", {{3, "Hello @H"}, {4, "x"}, {5, "|12Bye now"}});
  Start({"/F:Jo"});
  EXPECT_EQ(s.StatusWidth, 10);  // color codes count as written
  Start({"/F:Johnathan", "Appleseed"});
  EXPECT_EQ(s.StatusWidth, 6 + 19);
  WriteConfig("natter1.cfg", {{4, "Left @T"}});
  Start({"/T:30"});
  EXPECT_EQ(s.StatusWidth, 5 + 8);
}

TEST_F(CommandLineTest, AnsiQuestionOnlyWhenUndecided) {
  s.session.ComPort = port;
  s.session.AnsiMode = true;
  DetectAnsiIfUndecided(s);
  EXPECT_EQ(TakeSent(), "");
  EXPECT_TRUE(s.session.AnsiMode);

  // The first byte of the reply decides; the rest is read later like typing.
  s.session.AnsiMode = false;
  line->Feed("\x1b[12;40R");
  DetectAnsiIfUndecided(s);
  EXPECT_EQ(TakeSent(), "\x1b[6n\b\b\b\b");
  EXPECT_TRUE(s.session.AnsiMode);
  EXPECT_EQ(ComRead(s, port), '[');

  s.session.AnsiMode = false;
  line->input.clear();
  DetectAnsiIfUndecided(s);
  EXPECT_FALSE(s.session.AnsiMode);

  s.session.ComPort = kLocalMode;
  TakeSent();
  DetectAnsiIfUndecided(s);
  EXPECT_FALSE(s.session.AnsiMode);
  EXPECT_EQ(TakeSent(), "");
}

// NATTER_CONFIG and NATTER_DOORFILE as the test found them, set for one case.
class OutsidePathsTest : public CommandLineTest {
 protected:
  OutsidePathsTest() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name);
    }
  }
  ~OutsidePathsTest() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  static void SetOrClear(const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  static constexpr const char* kNames[] = {"NATTER_CONFIG", "NATTER_DOORFILE"};

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(OutsidePathsTest, CommandLineBeatsTheEnvironmentAndTheLastConfigWins) {
  // Each configuration names its own welcome and a door type; each door file its
  // own caller. Paths keep their case: they are Linux paths, not DOS options.
  WriteConfig("natter1.cfg", {{2, "N"}, {3, "Default"}});
  WriteConfig("Env.cfg", {{1, "."}, {2, "G"}, {3, "Env"}});
  WriteConfig("Opt.cfg", {{1, "."}, {2, "G"}, {3, "Opt"}});
  WriteConfig("DOS.CFG", {{1, "."}, {2, "G"}, {3, "Dos"}});
  WriteDoorSys("env.sys", "1");
  std::ofstream("opt.sys", std::ios::binary) << "COM1:\n9600\n8\n2\nY\nY\nY\nY\nY\nBOB OPTION\n";
  struct Case {
    const char* name;
    const char* env_config;
    const char* env_doorfile;
    std::vector<std::string> args;
    const char* config_name;
    const char* welcome;
    const char* caller;  // the door file read, by its caller
  };
  const Case cases[] = {
      {"neither", nullptr, nullptr, {}, "NATTER1.CFG", "Default", ""},
      {"environment", "Env.cfg", "env.sys", {}, "Env.cfg", "Env", "Jane Caller"},
      {"empty environment is unset", "", "", {}, "NATTER1.CFG", "Default", ""},
      {"options over the environment",
       "Env.cfg",
       "env.sys",
       {"--config", "Opt.cfg", "--doorfile", "opt.sys"},
       "Opt.cfg",
       "Opt",
       "Bob Option"},
      {"options with =",
       nullptr,
       nullptr,
       {"--doorfile=opt.sys", "--config=Opt.cfg"},
       "Opt.cfg",
       "Opt",
       "Bob Option"},
      {"a whole command line in one argument",
       nullptr,
       nullptr,
       {"--config Opt.cfg --doorfile env.sys /T:5"},
       "Opt.cfg",
       "Opt",
       "Jane Caller"},
      {"/C: after --config wins",
       nullptr,
       nullptr,
       {"--config", "Opt.cfg", "/C:dos.cfg"},
       "DOS.CFG",
       "Dos",
       "Jane Caller"},
      {"/C: over the environment",
       "Env.cfg",
       nullptr,
       {"/C:dos.cfg"},
       "DOS.CFG",
       "Dos",
       "Jane Caller"},
      {"only at the front",
       nullptr,
       nullptr,
       {"/T:5", "--config", "Opt.cfg"},
       "NATTER1.CFG",
       "Default",
       ""},
  };
  WriteDoorSys("DOOR.SYS", "1");  // what the configurations of type G read otherwise
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetOrClear("NATTER_CONFIG", c.env_config);
    SetOrClear("NATTER_DOORFILE", c.env_doorfile);
    Start(c.args);
    EXPECT_EQ(s.ConfigFileName, c.config_name);
    EXPECT_EQ(s.config.WelcomeMessage, c.welcome);
    EXPECT_EQ(s.session.UserName, c.caller);
  }
}

TEST_F(OutsidePathsTest, GivenDoorFileThatIsMissingEndsWithError2) {
  WriteConfig("natter1.cfg", {{2, "3"}});
  setenv("NATTER_DOORFILE", "nowhere/door32.sys", 1);
  try {
    Start({});
    ADD_FAILURE() << "no run-time error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, run_error::kPathNotFound);
  }
}

TEST(FrontRequestTest, HelpAndVersionAmongTheLeadingOptions) {
  struct Case {
    std::vector<std::string> args;
    FrontRequest request;
  };
  const Case cases[] = {
      {{}, FrontRequest::kDoor},
      {{"--help"}, FrontRequest::kHelp},
      {{"-h"}, FrontRequest::kHelp},
      {{"-?"}, FrontRequest::kHelp},
      {{"/?"}, FrontRequest::kHelp},
      {{"--version"}, FrontRequest::kVersion},
      {{"/N:2", "/D:3", "--help"}, FrontRequest::kHelp},
      {{"/p:0 /t:5 -h"}, FrontRequest::kHelp},
      {{"--config", "a.cfg", "--doorfile=x", "--version"}, FrontRequest::kVersion},
      {{"/F:John", "Smith", "--help"}, FrontRequest::kHelp},
      {{"/PAGE", "/?"}, FrontRequest::kHelp},
      // After the first word that is no option of the door's, nothing is looked for.
      {{"/F:John", "Smith", "extra", "--help"}, FrontRequest::kDoor},
      {{"stray", "--help"}, FrontRequest::kDoor},
      {{"/X:1", "-h"}, FrontRequest::kDoor},
      {{"--doorfile", "--help"}, FrontRequest::kDoor},  // the path is named --help
      {{"-H"}, FrontRequest::kDoor},
      {{"--helpme"}, FrontRequest::kDoor},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    EXPECT_EQ(FindFrontRequest(c.args), c.request) << shown;
  }
}

TEST(CommandWordsTest, EveryArgumentIsSplitAtBlanksAndTabs) {
  EXPECT_EQ(CommandWords({"/F:a b", "\t", "", " /T:3\t\t/P:1 "}),
            (std::vector<std::string>{"/F:a", "b", "/T:3", "/P:1"}));
  EXPECT_EQ(CommandWords({std::string(300, 'x')}).front().size(), 255u);
}

TEST(OptionNumberTest, CommandLineNumbers) {
  const std::pair<const char*, int> cases[] = {{"30", 30},
                                               {"  30", 30},
                                               {"+7", 7},
                                               {"-7", -7},
                                               {"$1F", 31},
                                               {"$ff", 255},
                                               {"", 0},
                                               {"abc", 0},
                                               {"3.5", 0},
                                               {"12x", 0},
                                               {"$", 0},
                                               {"-", 0},
                                               {"2147483647", 2147483647},
                                               {"2147483648", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(OptionNumber(text), value) << text;
}

// What is settled before the session: the last /P: and the whole number of the
// last /N:, in either case, also inside one argument holding the whole line.
TEST(PeekCommandLineTest, LastPortAndNode) {
  struct Case {
    std::vector<std::string> args;
    bool has_port;
    int port;
    int node;
  };
  const Case cases[] = {
      {{}, false, 0, 0},
      {{"/T:5", "/F:Jane", "Caller"}, false, 0, 0},
      {{"/P:1"}, true, 1, 0},
      {{"/p:0", "/n:3"}, true, 0, 3},
      {{"/P:2 /N:4 /P:3 /N:5"}, true, 3, 5},
      {{"/P:x", "/N:"}, true, 0, 0},
      {{"/P:257"}, true, 1, 0},
      // Nodes of more than one digit are whole numbers, not their first digit.
      {{"/P:1", "/N:12"}, true, 1, 12},
      {{"/N:150"}, false, 0, 150},
      {{"/N:9999"}, false, 0, 9999},
      {{"/N:10000", "/N:0", "/N:-2"}, false, 0, 0},
      {{"/N:12", "/N:A"}, false, 0, 0},  // the last one wins, and names no number
  };
  for (const Case& c : cases) {
    const GivenOnCommandLine given = PeekCommandLine(c.args);
    EXPECT_EQ(given.HasPort, c.has_port) << ::testing::PrintToString(c.args);
    EXPECT_EQ(given.ComPort, c.port) << ::testing::PrintToString(c.args);
    EXPECT_EQ(given.NodeNumber, c.node) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace natter
