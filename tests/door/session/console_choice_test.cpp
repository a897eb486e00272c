// Where the sysop's console goes: the table of settings, terminals and caller's
// lines, with the caller's own terminal never chosen; and the facts read from a
// process whose standard input/output is a pty.
#include "door/session/console_choice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "door/session/door.h"
#include "platform/diagnostics.h"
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

// The times are told in seconds since 1970: read here in UTC.
class UtcZone {
 public:
  UtcZone() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr) old_ = tz, had_ = true;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST_F(DoorStatusTest, StatusHasTheCallerTheLineTheTimesAndThePaging) {
  UtcZone utc;
  // The fixture's session: 12:00:00 with an hour left.
  s.TimeEntered = "12:00pm";
  s.EnteredAt = clock.Now();
  EXPECT_EQ(DoorStatus(s, "telnet-fd"),
            "Jane Caller\ttelnet-fd\t12:00pm\t1:00\tno\tsince=1767268800");
  // A page's start and its reason, whose controls the caller typed.
  clock.Advance((54 * 60 + 59) * 1000);  // 12:54:59
  s.Paging = true;
  s.PagingSince = LocalTime{2026, 1, 1, 12, 54, 30, 0};
  s.PagingReason = "help\tme\x1b[2J\n";
  EXPECT_EQ(DoorStatus(s, "stdio"),
            "Jane Caller\tstdio\t12:00pm\t0:05\tyes\tsince=1767268800"
            "\tpaging_since=1767272070\tpaging_reason=help?me?[2J?");
  // Past the end, and a name with a tab and an escape of the caller's own; a
  // device line names its path.
  clock.Advance((35 * 60 + 1) * 1000);  // 13:30:00
  s.session.UserName = "Eve\t\x1b]0;x\a";
  s.Paging = false;
  EXPECT_EQ(DoorStatus(s, "device", "/dev/ttyS0"),
            "Eve??]0;x?\tdevice\t12:00pm\t0:00\tno\tpeer=/dev/ttyS0\tsince=1767268800");
  // Before the chat has its time entered, no time is told.
  s.TimeEntered.clear();
  EXPECT_EQ(DoorStatus(s, "fd"), "Eve??]0;x?\tfd\t\t0:00\tno");
}

// A socket's peer as the list names it; nothing for what has no address.
TEST(LinePeerTest, AnIpSocketNamesItsPeerAnythingElseNothing) {
  for (const int family : {AF_INET, AF_INET6}) {
    const int server = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof *in6;
    }
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      ::close(server);
      EXPECT_EQ(family, AF_INET6) << "no IPv4 loopback";  // a machine without IPv6
      continue;
    }
    ASSERT_EQ(::listen(server, 1), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
    const int caller = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(caller, 0);
    sockaddr_storage mine{};
    socklen_t mine_length = sizeof mine;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &mine_length), 0);
    const int port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&mine)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&mine)->sin6_port);
    EXPECT_EQ(LinePeer(caller),
              (family == AF_INET ? "127.0.0.1:" : "[::1]:") + std::to_string(port));
    for (int fd : {caller, client, server}) ::close(fd);
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_EQ(LinePeer(pair[0]), "");
  ::close(pair[0]);
  ::close(pair[1]);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  EXPECT_EQ(LinePeer(pipe_fds[0]), "");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_EQ(LinePeer(-1), "");
}

// The door's notes go to syslog wherever standard error could put them before a
// caller (standard error is the caller's line) or on another door's chat (the
// console device is standard error and another door draws there); nowhere else.
TEST(ConsolePlanTest, NotesGoToSyslogOnlyWhereStandardErrorIsNotTheBoardsToRead) {
  const struct {
    const char* setting;
    const char* line;
    bool device_is_callers;
    bool device_is_stderr;
    bool held;
    bool stderr_is_callers;
    bool syslog;
  } cases[] = {
      {"", "/dev/ttyS0", false, false, false, false, false},
      {"", "stdio", false, false, false, true, true},
      {"none", "fd:2", false, false, false, true, true},
      {"/dev/pts/9", "/dev/ttyS0", false, true, true, false, true},
      // A device that is standard error but free: the notes stay on it.
      {"/dev/pts/9", "/dev/ttyS0", false, true, false, false, false},
      // Another door's device that is not standard error takes no note anyway.
      {"/dev/pts/9", "/dev/ttyS0", false, false, true, false, false},
      // The caller's own device is refused, so no door's chat is there to guard.
      {"/dev/pts/9", "stdio", true, true, true, false, false},
  };
  for (const auto& c : cases) {
    ConsoleFacts facts;
    facts.setting = c.setting;
    facts.stdin_tty = facts.stdout_tty = true;
    facts.line = c.line;
    facts.device_is_callers = c.device_is_callers;
    facts.device_is_stderr = c.device_is_stderr;
    facts.device_held_by_a_door = c.held;
    facts.stderr_is_callers = c.stderr_is_callers;
    EXPECT_EQ(PlanConsole(facts, 0, nullptr).notes_to_syslog, c.syslog)
        << c.setting << "|" << c.line << "|" << c.device_is_stderr << c.held << c.stderr_is_callers;
  }
}

// The plan carries the choice, the node range and both notes, the choice's first.
TEST(ConsolePlanTest, ThePlanHasTheChoiceTheNodesAndTheNotesInOrder) {
  ConsoleFacts facts;
  facts.setting = "/dev/pts/9";
  facts.line = "/dev/ttyS0";
  ConsolePlan plan = PlanConsole(facts, 12, "1-4");
  EXPECT_EQ(plan.options.where, Where::kDevice);
  EXPECT_EQ(plan.options.device, "/dev/pts/9");
  EXPECT_EQ(plan.options.node, 12);
  EXPECT_EQ(plan.options.last_node, 12);
  EXPECT_TRUE(plan.notes.empty());

  facts.setting = "";
  plan = PlanConsole(facts, 0, "5-9");
  EXPECT_EQ(plan.options.where, Where::kAttach);
  EXPECT_EQ(plan.options.node, 5);
  EXPECT_EQ(plan.options.last_node, 9);

  facts.setting = "tty";
  plan = PlanConsole(facts, 0, "x");
  EXPECT_EQ(plan.options.node, 1);
  EXPECT_EQ(plan.options.last_node, 32);
  EXPECT_EQ(plan.notes,
            (std::vector<std::string>{
                "NATTER_CONSOLE=tty: standard input/output is no terminal; the console is only "
                "offered to natter --console",
                "NATTER_NODES=x names no range of nodes (such as 1-32, from 1 to 9999); nodes 1 "
                "to 32 are used"}));
}

// A terminal whose keys, rows, node and attachment a test sets.
class ScriptedTerminal final : public Terminal, public Keyboard {
 public:
  Keyboard& keyboard() override { return *this; }
  int TerminalRows() const override { return rows; }
  void Render() override { ++renders; }
  void Suspend() override {}
  void Resume() override {}
  void Close() override {}
  bool Attached() const override { return attached; }
  int Node() const override { return node; }
  void SetStatusSource(std::function<std::string()> source) override { status = std::move(source); }
  std::string ConsoleUser() const override { return console_user; }
  int Watchers() const override { return watchers; }
  bool RunInterpreter(const std::string& command_line) override {
    run.push_back(command_line);
    return true;
  }
  bool KeyPressed() override { return !keys.empty(); }
  std::uint8_t ReadKey() override {
    if (keys.empty()) return 0;
    const auto key = static_cast<std::uint8_t>(keys.front());
    keys.erase(0, 1);
    return key;
  }

  int rows = 25;
  bool attached = true;
  std::string console_user;
  int watchers = 0;
  int node = 0;
  std::string keys;
  int renders = 0;
  std::function<std::string()> status;
  std::vector<std::string> run;
};

// The door as it takes its console: the caller's port not yet opened (what the
// port is sent through a later opening is kept), no settings of the test's own.
class TakeConsoleTest : public DoorFixture {
 protected:
  void SetUp() override {
    SetProgramName("natter");
    unsetenv("NATTER_NODES");
    unsetenv("NATTER_CONSOLE");
    kit.SioRelease(port);
    wrap_line = [this](std::unique_ptr<FakeConnection> connection) -> std::unique_ptr<Connection> {
      connection->on_write = [this, c = connection.get()] { caller_got = c->written; };
      return connection;
    };
    facts.line = "fd:5";
  }
  void TearDown() override {
    unsetenv("NATTER_NODES");
    unsetenv("NATTER_CONSOLE");
  }

  // Takes the console through an opener that answers as told, and keeps what the
  // door asked of it and wrote on standard error.
  std::unique_ptr<Terminal> Take(int at_port, int own_node) {
    testing::internal::CaptureStderr();
    std::unique_ptr<Terminal> taken;
    try {
      taken = TakeConsole(s, at_port, own_node, facts,
                          [this](const PcConsole&, const ConsoleOptions& options,
                                 std::string* error, ConsoleOpenNotes* notes) {
                            asked = options;
                            *error = open_error;
                            *notes = open_notes;
                            return std::move(terminal);
                          });
    } catch (const DoorStop& stop) {
      stopped = stop.status;
    }
    said = testing::internal::GetCapturedStderr();
    return taken;
  }

  std::string Row(int row) {
    std::string text = ScreenRow(row);
    return text.erase(text.find_last_not_of(' ') + 1);
  }

  ConsoleFacts facts;
  std::unique_ptr<ScriptedTerminal> terminal = std::make_unique<ScriptedTerminal>();
  std::string open_error;
  ConsoleOpenNotes open_notes;
  ConsoleOptions asked;
  std::string said;
  std::string caller_got;
  int stopped = -1;
};

// With the node's socket another door's and no terminal of its own, the door
// stops; a caller it can reach hears why in one sentence, and gets the line back.
TEST_F(TakeConsoleTest, AConsoleThatCannotBeOfferedTellsTheCallerAndStopsTheDoor) {
  const struct {
    bool busy;
    const char* line;
    int port;
    const char* caller_hears;
  } cases[] = {
      {true, "fd:5", 0, "\r\nThe sysop's chat is busy on this node; please try again later.\r\n"},
      {false, "telnet-fd:5", 0,
       "\r\nThe sysop's chat cannot be started on this node; please try again later.\r\n"},
      // Nobody to tell: a caller not yet connected, or a local chat.
      {true, "listen:2323", 0, ""},
      {true, "local", 255, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    facts.line = c.line;
    open_error = "node 1's socket is another door's";
    open_notes.node_taken = c.busy;
    terminal = nullptr;
    caller_got.clear();
    stopped = -1;
    EXPECT_EQ(Take(c.port, 1), nullptr);
    EXPECT_EQ(stopped, door_exit::kNoConsole);
    EXPECT_EQ(said, "natter: node 1's socket is another door's\n");
    EXPECT_EQ(caller_got, c.caller_hears);
    EXPECT_EQ(kit.SioCarrierDetect(0), sio::kNotOpen);  // the board's line again
    EXPECT_EQ(s.terminal, nullptr);
  }
}

// Without a console the door goes on, after saying why; the plan's notes come
// first, and the setting that was followed is no longer there to be read.
TEST_F(TakeConsoleTest, ADoorWithoutAConsoleSaysWhyAndGoesOn) {
  setenv("NATTER_CONSOLE", "none", 1);
  facts.setting = "none";
  setenv("NATTER_NODES", "x", 1);
  terminal = nullptr;
  open_notes.note = "no console: NATTER_CONSOLE=none";
  EXPECT_EQ(Take(0, 0), nullptr);
  EXPECT_EQ(stopped, -1);
  EXPECT_EQ(asked.where, Where::kNone);
  EXPECT_EQ(said,
            "natter: NATTER_NODES=x names no range of nodes (such as 1-32, from 1 to 9999); "
            "nodes 1 to 32 are used\n"
            "natter: no console: NATTER_CONSOLE=none\n");
  EXPECT_EQ(getenv("NATTER_CONSOLE"), nullptr);
  EXPECT_EQ(s.terminal, nullptr);
  EXPECT_EQ(s.keyboard, &keyboard);
}

// The terminal opened is the door's screen, keyboard and interpreter, on the node
// asked for, with the door's status for --list.
TEST_F(TakeConsoleTest, TheTerminalBecomesTheDoorsScreenKeyboardAndInterpreter) {
  ScriptedTerminal* shown = terminal.get();
  shown->node = 7;
  s.TimeEntered = "12:00pm";
  shown->console_user = "sysop\x1b";
  shown->watchers = 2;
  std::unique_ptr<Terminal> taken = Take(0, 7);
  ASSERT_EQ(taken.get(), shown);
  EXPECT_EQ(said, "");
  EXPECT_EQ(asked.node, 7);
  EXPECT_EQ(asked.last_node, 7);
  EXPECT_EQ(s.ConsoleNode, 7);
  EXPECT_EQ(s.terminal, shown);
  EXPECT_EQ(s.keyboard, &shown->keyboard());
  ASSERT_TRUE(s.RunInterpreter);
  EXPECT_TRUE(s.RunInterpreter("DIR /W"));
  EXPECT_EQ(shown->run, std::vector<std::string>{"DIR /W"});
  ASSERT_TRUE(shown->status);
  // The console's user and watchers, asked of the terminal each time.
  const std::string status = shown->status();
  EXPECT_EQ(status.substr(0, status.find("\tsince=")), "Jane Caller\tfd\t12:00pm\t1:00\tno");
  EXPECT_NE(status.find("\tconsole_user=sysop?\twatchers=2"), std::string::npos) << status;
  shown->watchers = 0;
  EXPECT_NE(shown->status().find("\twatchers=0"), std::string::npos);
  EXPECT_EQ(s.console.Rows(), 25);
}

// A note from the opening is said on standard error and stays on the sysop's
// screen until a key (an extended key is read whole); a console nobody has
// attached to yet shows it without waiting.
TEST_F(TakeConsoleTest, ANoteOfTheOpeningStaysOnTheSysopsScreenUntilAKey) {
  const std::string note = "the console's socket cannot be made; only this terminal shows it";
  for (bool attached : {true, false}) {
    SCOPED_TRACE(attached);
    s.console.ClrScr();
    terminal = std::make_unique<ScriptedTerminal>();
    terminal->attached = attached;
    terminal->keys = std::string("\0;q", 3);
    ScriptedTerminal* shown = terminal.get();
    open_notes.note = note;
    std::unique_ptr<Terminal> taken = Take(0, 1);
    ASSERT_EQ(taken.get(), shown);
    EXPECT_EQ(said, "natter: " + note + "\n");
    EXPECT_EQ(Row(1), note);
    EXPECT_EQ(Row(2), attached ? "(the chat begins in a few seconds, or at a key)" : "");
    EXPECT_EQ(shown->keys, attached ? "q" : std::string("\0;q", 3));
    EXPECT_EQ(shown->renders > 0, attached);
  }
}

// A terminal of 50 rows or more gets a console of 50, with the start-up lines
// and the cursor where they were.
TEST_F(TakeConsoleTest, ATallTerminalGetsFiftyRowsAndKeepsTheStartUpLines) {
  for (int rows : {25, 49, 50, 60}) {
    SCOPED_TRACE(rows);
    s.console.SetRows(25);
    s.console.ClrScr();
    s.console.Write("TRUE\r\n");
    terminal = std::make_unique<ScriptedTerminal>();
    terminal->rows = rows;
    ASSERT_NE(Take(0, 1), nullptr);
    EXPECT_EQ(s.console.Rows(), rows >= 50 ? 50 : 25);
    EXPECT_EQ(Row(1), "TRUE");
    EXPECT_EQ(s.console.CursorRow(), 2);
    EXPECT_EQ(s.console.CursorColumn(), 1);
  }
}

}  // namespace
}  // namespace natter
