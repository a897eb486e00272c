// Where the sysop's console goes: the table of settings, terminals and caller's
// lines, with the caller's own terminal never chosen; and the facts read from a
// process whose standard input/output is a pty.
#include "door/session/console_choice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/door/door_fixture.h"

namespace natter {
namespace {

using Where = ConsoleOptions::Where;

struct Case {
  const char* setting;
  bool tty;  // standard input and output are a terminal
  const char* line;
  bool line_is_stdio;
  bool device_is_callers;
  Where where;
  bool note;
};

TEST(ConsoleChoiceTest, Table) {
  const Case cases[] = {
      // The default: tty only for a line named explicitly that is not the caller on stdio.
      {"", true, "/dev/ttyS0", false, false, Where::kTty, false},
      {"", true, "listen:2323", false, false, Where::kTty, false},
      {"", true, "telnet-fd:3", false, false, Where::kTty, false},
      {"", true, "local", false, false, Where::kTty, false},
      {"", false, "local", false, false, Where::kAttach, false},
      {"", false, "/dev/ttyS0", false, false, Where::kAttach, false},
      {"", true, "stdio", false, false, Where::kAttach, false},
      {"", true, "fd:0", false, false, Where::kAttach, false},
      {"", true, "fd:1", false, false, Where::kAttach, false},
      {"", true, "telnet-fd:0", false, false, Where::kAttach, false},
      {"", true, "telnet-fd:1", false, false, Where::kAttach, false},
      {"", true, "fd:7", true, false, Where::kAttach, false},        // a copy of stdin
      {"", true, "/dev/pts/4", true, false, Where::kAttach, false},  // stdin's own pty
      {"", true, "", false, false, Where::kAttach, false},           // no line named
      // tty asked for: followed unless the caller is there or there is no terminal.
      {"tty", true, "/dev/ttyS0", false, false, Where::kTty, false},
      {"tty", true, "local", false, false, Where::kTty, false},
      {"tty", true, "stdio", false, false, Where::kAttach, true},
      {"tty", true, "fd:1", false, false, Where::kAttach, true},
      {"tty", true, "/dev/pts/4", true, false, Where::kAttach, true},
      {"tty", false, "/dev/ttyS0", false, false, Where::kAttach, true},
      // A device, unless it is the caller's.
      {"/dev/pts/9", false, "stdio", false, false, Where::kDevice, false},
      {"/dev/pts/9", true, "/dev/pts/9", false, true, Where::kAttach, true},
      {"/dev/pts/9", true, "stdio", false, true, Where::kAttach, true},
      {"attach", true, "/dev/ttyS0", false, false, Where::kAttach, false},
      {"attach", true, "local", false, false, Where::kAttach, false},
      {"none", true, "local", false, false, Where::kNone, false},
      {"none", true, "stdio", false, false, Where::kNone, false},
  };
  for (const Case& c : cases) {
    ConsoleFacts facts;
    facts.setting = c.setting;
    facts.stdin_tty = facts.stdout_tty = c.tty;
    facts.line = c.line;
    facts.line_is_stdio = c.line_is_stdio;
    facts.device_is_callers = c.device_is_callers;
    const ConsoleChoice choice = ChooseConsole(facts);
    const std::string label = std::string(c.setting) + "|" + c.line + "|" + (c.tty ? "tty" : "-");
    EXPECT_EQ(choice.options.where, c.where) << label;
    EXPECT_EQ(!choice.note.empty(), c.note) << label << ": " << choice.note;
    EXPECT_EQ(choice.options.device, c.where == Where::kDevice ? c.setting : "") << label;
  }
}

// A door's own node is its only one; without one, NATTER_NODES names the range
// of free nodes to take, 1 to 32 when unset or unreadable (with a note then).
TEST(ConsoleChoiceTest, NodesForTheConsole) {
  const struct {
    int own;
    const char* setting;
    NodeRange range;
    bool note;
  } cases[] = {
      {12, nullptr, {12, 12}, false},    {150, "1-32", {150, 150}, false},
      {0, nullptr, {1, 32}, false},      {0, "", {1, 32}, false},
      {0, "100-131", {100, 131}, false}, {0, "7", {7, 7}, false},
      {0, " 5 - 9 ", {5, 9}, false},     {0, "1-9999", {1, 9999}, false},
      {0, "9-5", {1, 32}, true},         {0, "0-4", {1, 32}, true},
      {0, "1-10000", {1, 32}, true},     {0, "a-b", {1, 32}, true},
      {0, "-", {1, 32}, true},           {0, "3-", {1, 32}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting == nullptr ? "(unset)" : c.setting);
    std::string note;
    EXPECT_EQ(ConsoleNodes(c.own, c.setting, &note), c.range);
    EXPECT_EQ(!note.empty(), c.note) << note;
  }
  std::string note;
  ConsoleNodes(0, "9-5", &note);
  EXPECT_EQ(
      note,
      "NATTER_NODES=9-5 names no range of nodes (such as 1-32, from 1 to 9999); nodes 1 to 32 "
      "are used");
}

TEST(ConsoleChoiceTest, OneOfTwoTerminalsIsNoTerminal) {
  ConsoleFacts facts;
  facts.line = "/dev/ttyS0";
  facts.stdin_tty = true;
  EXPECT_EQ(ChooseConsole(facts).options.where, Where::kAttach);
  facts.stdin_tty = false;
  facts.stdout_tty = true;
  EXPECT_EQ(ChooseConsole(facts).options.where, Where::kAttach);
}

// Standard input/output on a pty for the length of a test.
class StdioOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(openpty(&other_master_, &other_slave_, nullptr, nullptr, nullptr), 0);
    saved_in_ = dup(STDIN_FILENO);
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    unsetenv("NATTER_CONSOLE");
  }
  void TearDown() override {
    dup2(saved_in_, STDIN_FILENO);
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    for (int fd : {saved_in_, saved_out_, saved_err_, master_, slave_, other_master_, other_slave_})
      close(fd);
    unsetenv("NATTER_COM1");
    unsetenv("NATTER_CONSOLE");
  }
  static void Line(const std::string& setting) { setenv("NATTER_COM1", setting.c_str(), 1); }

  int master_ = -1, slave_ = -1, other_master_ = -1, other_slave_ = -1;
  int saved_in_ = -1, saved_out_ = -1, saved_err_ = -1;
};

TEST_F(StdioOnPty, TheLineOnStandardInputIsSeenWhateverItIsCalled) {
  const std::string own = ttyname(slave_);
  const std::string other = ttyname(other_slave_);
  const std::pair<std::string, bool> cases[] = {
      {"stdio", true},
      {own, true},
      {"/dev/stdin", true},
      {"/dev/tty", false},  // the test has no controlling terminal, or not this one
      {"fd:" + std::to_string(slave_), true},
      {"telnet-fd:" + std::to_string(slave_), true},
      {other, false},
      {"fd:" + std::to_string(other_slave_), false},
      {"listen:2323", false},
  };
  for (const auto& [setting, callers] : cases) {
    Line(setting);
    const ConsoleFacts facts = GatherConsoleFacts(0);
    EXPECT_TRUE(facts.stdin_tty && facts.stdout_tty);
    EXPECT_EQ(facts.line, setting);
    if (setting == "/dev/tty") continue;  // depends on how the test was started
    EXPECT_EQ(CallerOnStdio(facts), callers) << setting;
    EXPECT_EQ(ChooseConsole(facts).options.where, callers ? Where::kAttach : Where::kTty)
        << setting;
  }
  // Even asked for, the terminal of a caller on stdio is not taken.
  setenv("NATTER_CONSOLE", "tty", 1);
  Line(own);
  EXPECT_EQ(ChooseConsole(GatherConsoleFacts(0)).options.where, Where::kAttach);
}

TEST_F(StdioOnPty, ConsoleDeviceThatIsTheCallersIsRefused) {
  const std::string own = ttyname(slave_);
  const std::string other = ttyname(other_slave_);
  setenv("NATTER_CONSOLE", own.c_str(), 1);
  Line("stdio");
  EXPECT_TRUE(GatherConsoleFacts(0).device_is_callers);
  Line(other);
  EXPECT_FALSE(GatherConsoleFacts(0).device_is_callers);
  setenv("NATTER_CONSOLE", other.c_str(), 1);
  EXPECT_TRUE(GatherConsoleFacts(0).device_is_callers);
  EXPECT_EQ(ChooseConsole(GatherConsoleFacts(0)).options.where, Where::kAttach);
  Line("fd:" + std::to_string(other_slave_));
  EXPECT_TRUE(GatherConsoleFacts(0).device_is_callers);
  Line("stdio");
  EXPECT_EQ(ChooseConsole(GatherConsoleFacts(0)).options.where, Where::kDevice);
}

TEST_F(StdioOnPty, StandardErrorOnTheCallersLineIsSeen) {
  Line("stdio");
  dup2(slave_, STDERR_FILENO);
  EXPECT_TRUE(StderrIsCallers(0));
  dup2(other_slave_, STDERR_FILENO);
  EXPECT_FALSE(StderrIsCallers(0));
  Line("fd:" + std::to_string(other_slave_));
  EXPECT_TRUE(StderrIsCallers(0));
  EXPECT_FALSE(StderrIsCallers(255));
}

TEST(ConsoleChoiceTest, LocalAndUnnamedPortsHaveTheirLineText) {
  unsetenv("NATTER_COM2");
  EXPECT_EQ(GatherConsoleFacts(255).line, "local");
  EXPECT_EQ(GatherConsoleFacts(1).line, "");
  EXPECT_EQ(GatherConsoleFacts(7).line, "");
}

TEST(ConsoleChoiceTest, LineKindsAreNamedForTheList) {
  const std::pair<const char*, const char*> cases[] = {{"/dev/ttyS0", "device"},
                                                       {"fd:3", "fd"},
                                                       {"telnet-fd:4", "telnet-fd"},
                                                       {"stdio", "stdio"},
                                                       {"listen:23", "listen"},
                                                       {"local", "local"},
                                                       {"", "none"},
                                                       {"fd:x", "none"}};
  for (const auto& [line, kind] : cases) EXPECT_EQ(LineKindName(line), kind) << line;
}

class DoorStatusTest : public DoorFixture {};

TEST_F(DoorStatusTest, StatusHasTheCallerTheLineTheTimesAndThePaging) {
  // The fixture's session: 12:00:00 with an hour left.
  s.TimeEntered = "12:00pm";
  EXPECT_EQ(DoorStatus(s, "telnet-fd"), "Jane Caller\ttelnet-fd\t12:00pm\t1:00\tno");
  clock.Advance((54 * 60 + 59) * 1000);  // 12:54:59
  s.Paging = true;
  EXPECT_EQ(DoorStatus(s, "stdio"), "Jane Caller\tstdio\t12:00pm\t0:05\tyes");
  // Past the end, and a name with a tab and an escape of the caller's own.
  clock.Advance((35 * 60 + 1) * 1000);  // 13:30:00
  s.session.UserName = "Eve\t\x1b]0;x\a";
  EXPECT_EQ(DoorStatus(s, "device"), "Eve??]0;x?\tdevice\t12:00pm\t0:00\tyes");
}

}  // namespace
}  // namespace natter
