// The door's frame run whole: the start-up results the sysop sees, the entered
// line, the end by time, carrier and unanswered page, the shutdown bytes and the
// console mode it leaves, and what a run-time error before and after the port
// set-up leaves behind (the port released with DTR up, no log entry).
#include "door/session/door.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "door/chat_log.h"
#include "door/line/caller_terminal.h"
#include "door/line/serial_kit.h"
#include "door/line/serial_lines.h"
#include "platform/console/terminal.h"
#include "platform/diagnostics.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/run_error.h"
#include "platform/sound/speaker.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_connection.h"
#include "tests/fakes/fake_keyboard.h"
#include "tests/fakes/fake_speaker.h"
#include "tests/vt_model.h"

namespace natter {
namespace {

// Hands the kit a connection the test keeps, so the line can be looked at after
// the kit has released and destroyed its side.
class SharedConnection final : public Connection {
 public:
  explicit SharedConnection(FakeConnection* line) : line_(line) {}
  int ReadByte() override { return line_->ReadByte(); }
  bool Write(const std::uint8_t* data, std::size_t size, int timeout_ms) override {
    return line_->Write(data, size, timeout_ms);
  }
  bool Carrier() override { return line_->Carrier(); }
  void SetHandshake(bool on) override { line_->SetHandshake(on); }
  void DropDtr() override { line_->DropDtr(); }
  void Release() override { line_->Release(); }
  int PollFd() const override { return -1; }

 private:
  FakeConnection* line_;
};

// What the sysop's terminal was shown each time the door drew it.
struct Picture {
  int rows = 0;
  std::vector<std::string> text;  // index 0 is row 1
  std::vector<std::uint8_t> first_attr;
};

class PictureTerminal final : public Terminal, public Keyboard {
 public:
  Keyboard& keyboard() override { return *this; }
  explicit PictureTerminal(const PcConsole& console) : console_(console) {}
  int TerminalRows() const override { return 25; }
  void Render() override {
    Picture p;
    p.rows = console_.Rows();
    for (int row = 1; row <= p.rows; ++row) {
      std::string text;
      for (int column = 1; column <= PcConsole::kColumns; ++column)
        text.push_back(static_cast<char>(console_.CharAt(row, column)));
      text.erase(text.find_last_not_of(' ') + 1);
      p.text.push_back(text);
      p.first_attr.push_back(console_.AttrAt(row, 1));
    }
    // The first pictures are the start-up's; later ones only the last matters.
    if (pictures.size() < 8) pictures.push_back(p);
    last = p;
  }
  void Suspend() override {}
  void Resume() override {}
  // Says so on standard error, so that a test sees what came before and after.
  void Close() override {
    if (closing_said) Diagnose("(the sysop's terminal is given back)");
  }
  bool KeyPressed() override { return false; }
  std::uint8_t ReadKey() override { return 0; }

  std::vector<Picture> pictures;
  Picture last;
  bool closing_said = false;

 private:
  const PcConsole& console_;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class DoorTest : public ::testing::Test {
 protected:
  DoorTest()
      : kit([this](int port, int* error, std::string* why) -> std::unique_ptr<Connection> {
          if (port != 0) {
            *error = sio::kNoDevice;
            if (port == 1) *why = "the modem is off";  // COM3's opener gives no reason
            return nullptr;
          }
          ++opens;
          // As on a real line, the caller's terminal layer is over it.
          return std::make_unique<CallerTerminal>(std::make_unique<SharedConnection>(&line),
                                                  CallerCharset::kCp437,
                                                  [this] { return clock.MonotonicMs(); });
        }) {
    std::string pattern = (std::filesystem::temp_directory_path() / "natter-door-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::filesystem::copy_file(std::string(NATTER_SOURCE_DIR) + "/samples/natter1.cfg",
                               "natter1.cfg");
    clock.Set(LocalTime{2026, 12, 21, 12, 0, 0, 0});
    s.clock = &clock;
    s.keyboard = &keyboard;
    s.kit = &kit;
    s.speaker = &speaker;
    s.terminal = &terminal;
    // The fake kit ignores it, but a remote port must name its line.
    setenv("NATTER_COM1", "fake", 1);
    SetProgramName("natter");  // as the door's main says it
  }
  ~DoorTest() override {
    std::filesystem::current_path(old_dir_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  int Run(std::vector<std::string> args) {
    s.Args = std::move(args);
    return RunDoor(s);
  }
  // The start-up picture that shows the port results (row 3 holds the log name).
  const Picture* ResultsPicture() const {
    for (const Picture& p : terminal.pictures)
      if (p.text.size() > 5 && p.text[2].rfind("TRUENATTER.LOG", 0) == 0) return &p;
    return nullptr;
  }
  std::string Log() const { return ReadFile(dir_ / "NATTER.LOG"); }
  void WriteScreenFile(const std::string& bytes) {
    std::ofstream("NATTER.ANS", std::ios::binary) << bytes;
  }

  FakeKeyboard keyboard;
  FakeClock clock;
  FakeSpeaker speaker{clock};
  FakeConnection line;
  int opens = 0;
  SerialKit kit;
  DoorState s;
  PictureTerminal terminal{s.console};

 private:
  std::filesystem::path dir_;
  std::filesystem::path old_dir_;
};

const std::string kEntered = "\x1b[1;31m\x1b[40mJane Caller entered Natterly! at 12:00pm\r\n";
const std::string kProductLine = "\r\n   \x1b[1;32m\x1b[40mNatterly! v2.2\n\r";

TEST_F(DoorTest, LocalModeShowsResultsLogsTheEntryAndEndsAtOnceWithoutTime) {
  keyboard.Push('x');
  EXPECT_EQ(Run({"/P:0", "/T:0", "/F:jane", "caller"}), 0);

  // Each start-up line is shown as it comes, before the load clears the screen.
  ASSERT_GE(terminal.pictures.size(), 3u);
  EXPECT_EQ(terminal.pictures[0].text[0], "Reading in Config :");
  EXPECT_EQ(terminal.pictures[1].text[1], "Reading in Door File");
  const Picture* results = ResultsPicture();
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->text[0], "TRUE");
  EXPECT_EQ(results->text[1], "Reading in Door File");
  EXPECT_EQ(results->text[2], "TRUENATTER.LOG");
  for (int row = 3; row < 6; ++row) {
    EXPECT_EQ(results->text[static_cast<std::size_t>(row)], "-4") << row;
    EXPECT_EQ(results->first_attr[static_cast<std::size_t>(row)], 11) << row;
  }
  EXPECT_EQ(Log(), kEntered);
  EXPECT_EQ(keyboard.Pending(), 1u);  // the loop never ran a pass
  EXPECT_EQ(opens, 0);

  // The last drawing before the console mode is set back: the product line and
  // the release result without a line end.
  ASSERT_GE(terminal.last.text.size(), 3u);
  EXPECT_EQ(terminal.last.text[1], "   Natterly! v2.2");
  EXPECT_EQ(terminal.last.text[2], "-4");
  EXPECT_EQ(s.session.ComPort, kLocalMode);
  EXPECT_EQ(s.PausePrompt, "Paused, Press any Key");
}

// A console offered on a node says which under the log's name, so that a door
// that took the first free node tells the sysop where to attach; only there,
// never to the caller.
TEST_F(DoorTest, TheConsolesNodeStandsUnderTheLogsName) {
  s.OpenConsole = [](DoorState& d) { d.ConsoleNode = 12; };
  EXPECT_EQ(Run({"/P:0", "/T:0", "/F:jane", "caller"}), 0);
  const Picture* results = nullptr;
  for (const Picture& p : terminal.pictures)
    if (p.text.size() > 6 && p.text[2] == "TRUENATTER.LOG") results = &p;
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->text[3], "Node 12: natter --console 12");
  EXPECT_EQ(results->text[4], "-4");
  EXPECT_EQ(line.written.find("natter --console"), std::string::npos);
}

TEST_F(DoorTest, ChatEndsWhenTheMinuteIsUp) {
  EXPECT_EQ(Run({"/P:0", "/T:1", "/F:Jane", "Caller"}), 0);
  EXPECT_EQ(clock.Now().hour, 12);
  EXPECT_EQ(clock.Now().minute, 1);
  EXPECT_EQ(clock.Now().second, 0);
  EXPECT_GE(clock.MonotonicMs(), 60000);
  EXPECT_LT(clock.MonotonicMs(), 61000);
  EXPECT_EQ(Log(), kEntered);
}

TEST_F(DoorTest, CallerIsAskedForAnsiAndGetsTheProductLine) {
  WriteScreenFile("\x1b[2J\r\n");
  line.Feed("\x1b[1;1R");
  EXPECT_EQ(Run({"/P:1", "/T:1", "/F:Jane", "Caller"}), 0);

  const Picture* results = ResultsPicture();
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->text[3], "0");
  EXPECT_EQ(results->text[4], "0");
  EXPECT_EQ(results->text[5], "4");

  EXPECT_EQ(line.written.rfind("\x1b[6n\b\b\b\b", 0), 0u);
  EXPECT_TRUE(s.session.AnsiMode);
  // Homed after the clear: a VT terminal would otherwise write it where the cursor was.
  const std::string ending = "\x1b[2J\x1b[H" + kProductLine;
  ASSERT_GE(line.written.size(), ending.size());
  EXPECT_EQ(line.written.substr(line.written.size() - ending.size()), ending);
  VtModel vt;
  vt.Play(line.written);
  EXPECT_EQ(vt.RowText(2).rfind("   Natterly! v2.2", 0), 0u) << vt.RowText(2);
  EXPECT_TRUE(line.released);
  EXPECT_TRUE(line.dtr);
  EXPECT_EQ(terminal.last.text[2], "0");

  // No part of the terminal's answer was typed into the User Box.
  for (const std::string& row : s.UserBox.Rows) EXPECT_EQ(row.find("1R"), std::string::npos);
  EXPECT_EQ(Log(), kEntered);
}

TEST_F(DoorTest, LostCarrierLogsTheEntryAndEndsAtOnce) {
  WriteScreenFile("\x1b[2J\r\n");
  line.carrier = false;
  keyboard.Push('x');
  EXPECT_EQ(Run({"/P:1", "/T:5", "/G:Y", "/F:Jane", "Caller"}), 0);
  EXPECT_EQ(Log(), kEntered);
  EXPECT_EQ(keyboard.Pending(), 1u);
  // Only cursor moves, which go out without the carrier test, reach the line.
  EXPECT_EQ(line.written.find("Natterly"), std::string::npos);
  EXPECT_TRUE(line.released);
}

// NATTER_LOG_STAMP=1: every line of the shared log begins with the date, the time
// and the node, and every end of a chat is logged with its cause, where the plain
// log has only ESC's.
TEST_F(DoorTest, AStampedLogNamesTheNodeAndTimeOfEachLineAndEveryEnd) {
  WriteScreenFile("\x1b[2J\r\n");
  setenv("NATTER_LOG_STAMP", "1", 1);
  const std::string kStamp = "2026-12-21 12:00:00 node 7: ";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string typed;
    bool carrier;
    bool escape;
    std::string cause;
  };
  const Case cases[] = {
      {"/Q", {"/P:1", "/N:7", "/T:5", "/G:Y"}, "hello\r/q\r", true, false, "/Q"},
      {"ESC", {"/P:1", "/N:7", "/T:5", "/G:Y"}, "", true, true, "ESC"},
      {"hang-up", {"/P:1", "/N:7", "/T:5", "/G:Y"}, "", false, false, "hang-up or lost line"},
      {"time out", {"/P:0", "/N:7", "/T:0", "/G:Y"}, "", true, false, "time out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("NATTER.LOG");
    line.carrier = c.carrier;
    line.Feed(c.typed);
    if (c.escape) keyboard.Push(27);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"/F:Jane", "Caller"});
    EXPECT_EQ(Run(args), 0);
    std::istringstream log(Log());
    std::vector<std::string> lines;
    for (std::string l; std::getline(log, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 3u);
    for (const std::string& l : lines) EXPECT_EQ(l.rfind(kStamp, 0), 0u) << l;
    EXPECT_NE(lines.front().find("Jane Caller entered Natterly! at 12:00pm"), std::string::npos);
    EXPECT_NE(
        lines[lines.size() - 2].find("Jane Caller exited Natterly at 12:00pm (" + c.cause + ")\r"),
        std::string::npos)
        << lines[lines.size() - 2];
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[lines.size() - 2]), 1);
  }
  unsetenv("NATTER_LOG_STAMP");
}

// A remote port without its NATTER_COMn: one line on standard error, and nothing
// anywhere else: no console taken, no log, no line opened, nothing shown.
TEST_F(DoorTest, RemotePortWithoutALineStopsBeforeAnything) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"/P:1", "/T:5", "/G:Y"}, "COM1"}, {{"/P:4", "/T:5"}, "COM4"}};
  for (const auto& [args, com] : cases) {
    unsetenv(("NATTER_" + com).c_str());
    bool console_taken = false;
    s.OpenConsole = [&](DoorState&) { console_taken = true; };
    testing::internal::CaptureStderr();
    const int code = Run(args);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, door_exit::kNoLineSetting) << com;
    EXPECT_EQ(said, "natter: " + com + " has no line: set NATTER_" + com +
                        " to a device path, fd:N, telnet-fd:N, stdio or listen:[HOST:]PORT\n");
    EXPECT_FALSE(console_taken);
    EXPECT_FALSE(std::filesystem::exists("NATTER.LOG"));
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(line.written, "");
    EXPECT_EQ(ResultsPicture(), nullptr);
  }
  // An empty setting names no line either.
  setenv("NATTER_COM1", "", 1);
  EXPECT_EQ(Run({"/P:1", "/T:5"}), door_exit::kNoLineSetting);
  EXPECT_FALSE(std::filesystem::exists("NATTER.LOG"));
}

// The console is taken once the port is known and before the log and the line
// are opened; a console that cannot be had stops the door as cleanly.
TEST_F(DoorTest, ConsoleIsTakenBetweenTheSessionAndTheLog) {
  WriteScreenFile("\x1b[2J\r\n");
  int com_seen = -1;
  bool log_there = true;
  int opens_seen = -1;
  s.OpenConsole = [&](DoorState& d) {
    com_seen = d.session.ComPort;
    log_there = std::filesystem::exists("NATTER.LOG");
    opens_seen = opens;
  };
  line.carrier = false;
  EXPECT_EQ(Run({"/P:1", "/T:5", "/G:Y", "/F:Jane", "Caller"}), 0);
  EXPECT_EQ(com_seen, 1);
  EXPECT_FALSE(log_there);
  EXPECT_EQ(opens_seen, 0);

  std::filesystem::remove("NATTER.LOG");
  line.written.clear();
  s.OpenConsole = [](DoorState&) { throw DoorStop{door_exit::kNoConsole}; };
  EXPECT_EQ(Run({"/P:1", "/T:5", "/G:Y"}), door_exit::kNoConsole);
  EXPECT_FALSE(std::filesystem::exists("NATTER.LOG"));
  EXPECT_EQ(line.written, "");
}

// A line that cannot be opened: the kit's result shows, the door ends as without
// a carrier, and standard error and the exit status say what happened. The reason
// comes once the sysop's terminal is given back (written inside the drawn screen,
// it would vanish with it), and a caller whose line never opened never entered.
TEST_F(DoorTest, LineThatCannotBeOpenedIsReportedAndEndsWithItsStatus) {
  WriteScreenFile("\x1b[2J\r\n");
  const std::string given_back = "natter: (the sysop's terminal is given back)\n";
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"/P:2", "-13",
       "natter: NATTER_COM2=/dev/nowhere: the caller's line cannot be opened: the modem is off\n"},
      {"/P:3", "-13",
       "natter: NATTER_COM3=/dev/nowhere: the caller's line cannot be opened: no such line\n"},
      {"/P:5", "-4", "natter: COM5 is no port: the ports are COM1 to COM4\n"}};
  terminal.closing_said = true;
  for (const auto& [port, result, said] : cases) {
    std::filesystem::remove("NATTER.LOG");
    setenv("NATTER_COM2", "/dev/nowhere", 1);
    setenv("NATTER_COM3", "/dev/nowhere", 1);
    terminal.pictures.clear();
    testing::internal::CaptureStderr();
    const int code = Run({port, "/T:5", "/G:Y", "/F:Jane", "Caller"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, door_exit::kLineFailed) << port;
    EXPECT_EQ(err.rfind(given_back + said, 0), 0u) << port << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    const Picture* results = ResultsPicture();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->text[4], result);
    EXPECT_EQ(Log(), "");
  }
  terminal.closing_said = false;
  unsetenv("NATTER_COM2");
  unsetenv("NATTER_COM3");
  // A local session has no line to miss.
  EXPECT_EQ(Run({"/P:0", "/T:0"}), 0);
}

// The log's disk full from the start: the sysop's status line says so, the
// chat runs to its end and the status says lines were lost; or full only for
// the entered line: it waits, goes out before the caller's first line, and the
// sysop is told the log is written again. The caller is told nothing of it.
TEST_F(DoorTest, AFullLogDiskIsShownOnTheStatusLineAndNeverEndsTheChat) {
  WriteScreenFile("\x1b[2J\r\n");
  const std::string kTrouble = "Chat log not written: disk full";
  const std::string kCaller = "\x1b[0;32m\x1b[40m";  // the sample's caller color
  struct Case {
    int failing_writes;
    int status;
    std::string log;
  };
  const Case cases[] = {
      {1000, door_exit::kLogShort, ""},
      {1, 0, kEntered + kCaller + "still here\r\n" + kCaller + "/q\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_writes);
    std::filesystem::remove("NATTER.LOG");
    line.written.clear();
    s.Log = ChatLog{};
    int failing = c.failing_writes;
    s.Log.write = [&failing](int fd, const char* data, std::size_t size) -> ssize_t {
      if (failing > 0) {
        --failing;
        errno = ENOSPC;
        return -1;
      }
      return ::write(fd, data, size);
    };
    line.Feed("still here\r/q\r");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run({"/P:1", "/T:5", "/G:Y", "/F:Jane", "Caller"}), c.status);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Log(), c.log);
    // The board's state is the sysop's business, never the caller's.
    EXPECT_EQ(line.written.find(kTrouble), std::string::npos);
    EXPECT_NE(err.find("natter: the chat log NATTER.LOG cannot be written (disk full)"),
              std::string::npos)
        << err;
    const bool again = err.find("the chat log NATTER.LOG is written again") != std::string::npos;
    if (c.status == 0) {
      EXPECT_TRUE(again) << err;
      EXPECT_EQ(LogLinesLost(s.Log), 0u);
    } else {
      EXPECT_FALSE(again) << err;
      EXPECT_EQ(LogLinesLost(s.Log), 3u);  // entered, "still here" and "/q"
    }
  }
  s.Log.write = nullptr;
}

TEST_F(DoorTest, UnansweredPageEndsWithoutChat) {
  line.Feed("\r");  // the caller gives no reason
  EXPECT_EQ(Run({"/P:1", "/T:5", "/G:Y", "/PAGE", "/F:Jane", "Caller"}), 0);
  EXPECT_EQ(Log(), "");
  EXPECT_NE(line.written.find("Aborted."), std::string::npos);
  EXPECT_EQ(line.written.substr(line.written.size() - kProductLine.size()), kProductLine);
}

TEST_F(DoorTest, ExistingLogIsAppendedTo) {
  std::ofstream("NATTER.LOG", std::ios::binary) << "old line\r\n";
  EXPECT_EQ(Run({"/P:0", "/T:0", "/F:Jane", "Caller"}), 0);
  EXPECT_EQ(Log(), "old line\r\n" + kEntered);
}

TEST_F(DoorTest, ConsoleGoesBackToTheModeItStartedIn) {
  // Thirty lines that each move a row down switch the console to 50 rows during
  // the chat; the shutdown sets the 25 rows it started with again.
  std::string tall;
  for (int i = 1; i <= 30; ++i) tall += "row " + std::to_string(i) + "\x1b[1B\r\n";
  WriteScreenFile(tall);
  EXPECT_EQ(Run({"/P:0", "/T:0", "/G:Y"}), 0);
  EXPECT_EQ(terminal.last.rows, 50);
  EXPECT_EQ(s.StartMode, PcConsole::kModeRows25);
  EXPECT_EQ(s.console.Mode(), PcConsole::kModeRows25);
}

TEST_F(DoorTest, FiftyRowConsoleStaysInFiftyRows) {
  s.console.SetRows(50);
  EXPECT_EQ(Run({"/P:0", "/T:0"}), 0);
  EXPECT_EQ(s.StartMode, PcConsole::kModeRows50);
  EXPECT_EQ(s.console.Mode(), PcConsole::kModeRows50);
}

// A DOOR.SYS for COM0 (a local call) with the given node line.
void WriteDoorSys(const std::string& node, const std::string& baud = "19200") {
  std::ofstream file("DOOR.SYS", std::ios::binary);
  const std::vector<std::string> lines = {
      "COM0:", baud, "8", node, "Y", "Y",        "Y", "Y",  "Y",  "JANE CALLER", "Springfield",
      "",      "",   "",  "30", "5", "12/21/26", "0", "10", "NG", "25",          "Y",
      "",      "",   "",  "17", "Z", "0",        "0", "0",  "0"};
  for (const std::string& text : lines) file << text << "\n";
}

void UseDoorSys() {
  std::string cfg = ReadFile("natter1.cfg");
  cfg.replace(0, cfg.find("\r\nN\r\n") + 5, ".\r\nG\r\n");
  std::ofstream("natter1.cfg", std::ios::binary | std::ios::trunc) << cfg;
}

TEST_F(DoorTest, BlankNodeBecomesOne) {
  UseDoorSys();
  const std::pair<const char*, const char*> cases[] = {{" ", "1"}, {"", ""}, {"3", "3"}};
  for (const auto& [node, after] : cases) {
    WriteDoorSys(node);
    s.Args = {};
    StartUp(s);
    EXPECT_EQ(s.session.Node, after) << "[" << node << "]";
    EXPECT_EQ(s.session.UserName, "Jane Caller");
    EXPECT_EQ(ShutDown(s), 0);
  }
}

TEST_F(DoorTest, BoxesStartEmptyWithTheirCursorsPlaced) {
  WriteScreenFile("\x1b[2J\r\n");
  s.Args = {"/P:0", "/T:0", "/G:Y"};
  s.SysopBox.Rows[5] = std::string("\0left over", 10);
  StartUp(s);
  EXPECT_EQ(s.SysopBox.Rows[5], std::string(1, '\0'));
  EXPECT_EQ(s.SysopBox.Row, s.config.SysopBoxRect.Top);
  EXPECT_EQ(s.UserBox.Column, s.config.UserBoxRect.Left);
  ShutDown(s);

  s.Args = {"/P:0", "/T:0"};
  StartUp(s);
  EXPECT_EQ(s.UserBox.Row, 1);
  EXPECT_EQ(s.SysopBox.Column, 1);
  for (const ChatBox* box : {&s.SysopBox, &s.UserBox})
    for (const std::string& row : box->Rows) EXPECT_EQ(row, std::string(1, '\0'));
  ShutDown(s);
}

TEST_F(DoorTest, RunErrorBeforeThePortLeavesNoTrace) {
  UseDoorSys();
  const std::pair<const char*, int> cases[] = {{"fast", run_error::kInvalidNumber},
                                               {nullptr, run_error::kFileNotFound}};
  for (const auto& [baud, code] : cases) {
    std::filesystem::remove("DOOR.SYS");
    if (baud != nullptr) WriteDoorSys("1", baud);
    int caught = 0;
    try {
      Run({"/P:1", "/T:5"});
    } catch (const RunError& error) {
      caught = error.code;
    }
    EXPECT_EQ(caught, code);
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(line.written, "");
    EXPECT_FALSE(std::filesystem::exists("NATTER.LOG"));
  }
}

// A configuration of door type 3 and a DOOR32.SYS for a local session in ASCII
// with no time left, with one line replaced (1-based).
void WriteDoor32(int line = 0, const std::string& text = "") {
  std::string cfg = ReadFile("natter1.cfg");
  cfg.replace(0, cfg.find("\r\nN\r\n") + 5, ".\r\n3\r\n");
  std::ofstream("natter1.cfg", std::ios::binary | std::ios::trunc) << cfg;
  std::vector<std::string> lines = {"0",  "0",  "19200", "Board", "1", "Jane Caller",
                                    "JC", "50", "0",     "0",     "1"};
  if (line > 0) lines[static_cast<std::size_t>(line - 1)] = text;
  std::ofstream file("DOOR32.SYS", std::ios::binary);
  for (const std::string& entry : lines) file << entry << "\r\n";
}

TEST_F(DoorTest, Door32GarbageInANumberIs106BeforeThePortAndTheLog) {
  for (int number_line : {1, 2, 3, 5, 8, 9, 10, 11}) {
    SCOPED_TRACE(number_line);
    WriteDoor32(number_line, "x1");
    int caught = 0;
    try {
      Run({});
    } catch (const RunError& error) {
      caught = error.code;
    }
    EXPECT_EQ(caught, run_error::kInvalidNumber);
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(line.written, "");
    EXPECT_FALSE(std::filesystem::exists("NATTER.LOG"));
  }
}

TEST_F(DoorTest, Door32LocalSessionGreetsTheRealName) {
  WriteDoor32();
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(opens, 0);  // comm type 0 is a local chat
  EXPECT_EQ(Log(), kEntered);
}

TEST_F(DoorTest, RunErrorAfterThePortReleasesItWithDtrUp) {
  // No screen file: drawing the chat screen fails with the port open.
  int caught = 0;
  try {
    Run({"/P:1", "/T:5", "/G:Y"});
  } catch (const RunError& error) {
    caught = error.code;
  }
  EXPECT_EQ(caught, run_error::kFileNotFound);
  EXPECT_EQ(opens, 1);
  EXPECT_TRUE(line.released);
  EXPECT_TRUE(line.dtr);
  EXPECT_EQ(s.Log.fd, -1);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(kit.SioCarrierDetect(0), sio::kNotOpen);
}

TEST_F(DoorTest, TheSysopEndsTheWaitForTheLineWithEscOrCtrlC) {
  for (std::uint8_t key : {std::uint8_t{27}, std::uint8_t{3}}) {
    SCOPED_TRACE(static_cast<int>(key));
    int error = 0;
    const std::vector<int> listeners = ListenForCaller("127.0.0.1", "0", &error);
    ASSERT_EQ(listeners.size(), 1u);
    SerialKit waiting_kit(
        [listeners](int, int* err, std::string*) { return AcceptTelnetCaller(listeners, err); });
    DoorState fresh;
    fresh.clock = &clock;
    fresh.keyboard = &keyboard;
    fresh.kit = &waiting_kit;
    fresh.speaker = &speaker;
    PictureTerminal shown{fresh.console};
    fresh.terminal = &shown;
    fresh.Args = {"/P:1", "/T:5", "/F:Jane", "Caller"};
    keyboard.PushExtended(scan::kF1);  // other keys do not end the wait
    keyboard.Push('x');
    keyboard.Push(key);
    EXPECT_EQ(RunDoor(fresh), door_exit::kWaitEnded);
    EXPECT_EQ(keyboard.Pending(), 0u);
    bool said = false;
    for (const std::string& row : shown.last.text)
      said |= row.rfind("Waiting for a caller on 127.0.0.1:", 0) == 0 &&
              row.ends_with("(ESC or Ctrl-C ends the door)");
    EXPECT_TRUE(said);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(fcntl(listeners[0], F_GETFD), -1) << "the listening socket was left open";
  }
}

TEST_F(DoorTest, AWaitForTheLineEndsWhenItIsReady) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  keyboard.Push('a');
  EXPECT_TRUE(WaitForLine(s, "Connecting to the board at 127.0.0.1:6000", {fds[0]}, POLLIN));
  EXPECT_FALSE(s.LineWaitEnded);
  EXPECT_EQ(terminal.last.text[0],
            "Connecting to the board at 127.0.0.1:6000 (ESC or Ctrl-C ends the door)");
  // Asked again for the same wait, the line is not repeated.
  EXPECT_TRUE(WaitForLine(s, "Connecting to the board at 127.0.0.1:6000", {fds[0]}, POLLIN));
  EXPECT_EQ(terminal.last.text[1], "");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace natter
