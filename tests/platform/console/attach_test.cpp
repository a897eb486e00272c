// The door's console behind its socket, driven as `natter --console` drives it:
// the first drawing is a whole screen, keys come through, a second console takes
// over, a console that stops reading is dropped while the door goes on, a
// terminal that stops reading gets a whole current screen when it reads again,
// the command interpreter runs only where the console is shown, and a user who is
// not the door's is refused.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/render.h"
#include "platform/console/socket.h"
#include "platform/console/terminal.h"
#include "platform/pc/clock.h"
#include "platform/pc/pc_console.h"
#include "tests/platform/console/vt_model.h"

namespace natter {
namespace {

using console_wire::Message;

// A console client played by the test.
struct Client {
  int fd = -1;
  console_wire::Reader reader{16 * 1024 * 1024};
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  bool Send(Message type, const std::string& payload = {}) {
    return SendMessage(fd, console_wire::Encode(type, payload));
  }
  // Reads what has arrived; false at the end of the connection.
  bool ReadSome(int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return true;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return false;
    reader.Feed(buf, static_cast<std::size_t>(n));
    return true;
  }
};

class ConsoleAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/natter_attach_test.XXXXXX";
    dir_ = ::mkdtemp(templ);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("NATTER_CONSOLE");
    run_dir_ = dir_ + "/natter";
  }
  void TearDown() override {
    terminal_.reset();
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }

  void Open(ConsoleOptions options = {}) {
    options.node = 7;
    std::string error;
    terminal_ = Terminal::Open(console_, options, &error);
    ASSERT_NE(terminal_, nullptr) << error;
  }

  std::unique_ptr<Client> Attach(int rows = 25, int columns = 80) {
    auto client = std::make_unique<Client>();
    client->fd = ConnectToNode(run_dir_, 7);
    EXPECT_GE(client->fd, 0);
    console_wire::Hello hello{"xterm-256color", rows, columns, true};
    EXPECT_TRUE(client->Send(Message::kHello, console_wire::EncodeHello(hello)));
    // The door takes the connection, then the hello, at its next waits.
    for (int i = 0; i < 100 && !terminal_->Attached(); ++i) {
      pollfd p{terminal_->PollFd(), POLLIN, 0};
      ::poll(&p, 1, 20);
      terminal_->Render();
    }
    EXPECT_TRUE(terminal_->Attached());
    return client;
  }

  // Renders and takes what the client receives until it has had all: the
  // messages of each type in order.
  std::vector<std::pair<Message, std::string>> Exchange(Client& client) {
    std::vector<std::pair<Message, std::string>> got;
    for (int quiet = 0; quiet < 3;) {
      terminal_->Render();
      const std::size_t before = got.size();
      if (!client.ReadSome(30)) break;
      Message type;
      std::string payload;
      while (client.reader.Next(&type, &payload)) got.emplace_back(type, payload);
      quiet = got.size() == before ? quiet + 1 : 0;
    }
    return got;
  }

  static std::string Screen(const std::vector<std::pair<Message, std::string>>& got) {
    std::string bytes;
    for (const auto& [type, payload] : got)
      if (type == Message::kScreen) bytes += payload;
    return bytes;
  }

  void ExpectShows(const std::string& bytes, int rows = 25, int columns = 80) {
    Vt vt(rows, columns);
    vt.lenient = true;
    vt.Play(bytes);
    Viewport view = ViewFor({}, console_.Rows(), rows, columns,
                            {console_.CursorRow(), console_.CursorColumn()});
    vt.ExpectShows(console_, view, XtermCodes(ColourDepth::kSixteen), true);
  }

  void FillScreen(int round) {
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 80; ++column)
        console_.SetCell(row, column, static_cast<std::uint8_t>('A' + (row + column + round) % 26),
                         static_cast<std::uint8_t>(1 + (row * 3 + column + round) % 127));
  }

  std::string dir_, run_dir_;
  PcConsole console_;
  std::unique_ptr<Terminal> terminal_;
};

TEST_F(ConsoleAttach, NothingShownUntilAClientAttachesThenAWholeScreen) {
  console_.Write("before anyone looked");
  Open();
  EXPECT_FALSE(terminal_->Attached());
  EXPECT_EQ(terminal_->TerminalRows(), 25);
  auto client = Attach();
  auto got = Exchange(*client);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].first, Message::kLeave);  // kept by the client for its exit
  EXPECT_NE(got[0].second.find("\x1b[?1049l"), std::string::npos);
  const std::string first = Screen(got);
  EXPECT_EQ(first.rfind("\x1b[?1049h", 0), 0u);
  ExpectShows(first);

  // Then only what changed.
  console_.Write("x");
  const std::string change = Screen(Exchange(*client));
  EXPECT_LE(change.size(), 40u);
  ExpectShows(first + change);
  EXPECT_TRUE(Screen(Exchange(*client)).empty());
}

TEST_F(ConsoleAttach, TheClientsSizeIsItsOwnAndAResizeRedraws) {
  FillScreen(0);
  Open();
  auto client = Attach(10, 40);
  std::string bytes = Screen(Exchange(*client));
  ExpectShows(bytes, 10, 40);
  ASSERT_TRUE(client->Send(Message::kResize, "25 80"));
  bytes = Screen(Exchange(*client));
  ExpectShows(bytes, 25, 80);
}

TEST_F(ConsoleAttach, KeysComeThroughAsFromALocalTerminal) {
  Open();
  auto client = Attach();
  ASSERT_TRUE(client->Send(Message::kKeys,
                           "\x1bOP"
                           "a"));  // F1, then a
  std::vector<std::uint8_t> keys;
  for (int i = 0; i < 100 && keys.size() < 3; ++i) {
    pollfd p{terminal_->PollFd(), POLLIN, 0};
    ::poll(&p, 1, 20);
    while (terminal_->KeyPressed()) keys.push_back(terminal_->ReadKey());
  }
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], 0);
  EXPECT_EQ(keys[1], 59);
  EXPECT_EQ(keys[2], 'a');
  // A lone ESC waits for the rest of a sequence, as on a local terminal.
  ASSERT_TRUE(client->Send(Message::kKeys, "\x1b"));
  for (int i = 0; i < 100; ++i) {
    pollfd p{terminal_->PollFd(), POLLIN, 0};
    ::poll(&p, 1, 20);
    if (terminal_->KeyPressed()) break;
  }
  EXPECT_EQ(terminal_->ReadKey(), 27);
}

TEST_F(ConsoleAttach, ASecondConsoleTakesOverAndTheFirstIsTold) {
  console_.Write("same screen");
  Open();
  auto first = Attach();
  Exchange(*first);
  auto second = Attach();
  ExpectShows(Screen(Exchange(*second)));
  std::vector<Message> told;
  for (int i = 0; i < 50; ++i) {
    const bool open = first->ReadSome(20);
    Message type;
    std::string payload;
    while (first->reader.Next(&type, &payload)) told.push_back(type);
    if (!open) break;
  }
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), Message::kTakenOver);
  EXPECT_FALSE(first->ReadSome(100));  // and the door closed it
  EXPECT_TRUE(terminal_->Attached());
}

TEST_F(ConsoleAttach, DetachLeavesTheDoorWithoutAConsole) {
  Open();
  auto client = Attach();
  Exchange(*client);
  ASSERT_TRUE(client->Send(Message::kDetach));
  for (int i = 0; i < 100 && terminal_->Attached(); ++i) {
    pollfd p{terminal_->PollFd(), POLLIN, 0};
    ::poll(&p, 1, 20);
    terminal_->Render();
  }
  EXPECT_FALSE(terminal_->Attached());
  // No terminal shows the console: no interpreter is run.
  EXPECT_FALSE(terminal_->RunInterpreter("/c natter3.bat"));
}

// The sysop's terminal closed while the help screen or a prompt waits for a
// key: ESC, then Enter, end it, so the door does not wait for nobody.
TEST_F(ConsoleAttach, AQuestionLeftWhenTheConsoleGoesIsAnswered) {
  Open();
  auto client = Attach();
  Exchange(*client);
  // Closed while the door waits, or just before: the same for the door.
  std::thread closer([&client] {
    ::close(client->fd);
    client->fd = -1;
  });
  const std::uint8_t first = terminal_->ReadKey();  // returns once the connection has gone
  closer.join();
  EXPECT_EQ(first, 27);
  EXPECT_EQ(terminal_->ReadKey(), 13);
  EXPECT_FALSE(terminal_->Attached());
  EXPECT_FALSE(terminal_->KeyPressed());  // nothing left over for the chat to type
  // A new console answers for itself again: its key, not a made-up one.
  auto second = Attach();
  Exchange(*second);
  ASSERT_TRUE(second->Send(Message::kKeys, "x"));
  EXPECT_EQ(terminal_->ReadKey(), 'x');
}

TEST_F(ConsoleAttach, AClientThatStopsReadingIsDroppedAndTheDoorGoesOn) {
  ConsoleOptions options;
  options.stalled_console_ms = 0;  // dropped as soon as its queue passes the bound
  Open(options);
  auto client = Attach();
  int rounds = 0;
  for (; rounds < 2000 && terminal_->Attached(); ++rounds) {
    FillScreen(rounds);
    terminal_->Render();  // never waits for the client
  }
  EXPECT_FALSE(terminal_->Attached()) << "still attached after " << rounds << " screens";
  // What the client gets is whole messages up to the end of the connection.
  bool open = true;
  for (int i = 0; i < 10000 && open; ++i) open = client->ReadSome(50);
  EXPECT_FALSE(open);
  EXPECT_FALSE(client->reader.Broken());
  // A new console attaches and sees the screen as it is now.
  auto next = Attach();
  ExpectShows(Screen(Exchange(*next)));
}

TEST_F(ConsoleAttach, StatusForTheListOfDoors) {
  Open();
  terminal_->SetStatusSource([] { return std::string("Jane Caller\tpty\t10:01am\t29\tno"); });
  Client lister;
  lister.fd = ConnectToNode(run_dir_, 7);
  ASSERT_GE(lister.fd, 0);
  ASSERT_TRUE(lister.Send(Message::kStatus));
  Message type = Message::kScreen;
  std::string payload;
  bool open = true;
  for (int i = 0; i < 100 && open && !lister.reader.Next(&type, &payload); ++i) {
    pollfd p{terminal_->PollFd(), POLLIN, 0};
    ::poll(&p, 1, 20);
    terminal_->Render();
    open = lister.ReadSome(0);
  }
  EXPECT_EQ(type, Message::kStatus);
  EXPECT_EQ(payload, "7\tno\tJane Caller\tpty\t10:01am\t29\tno");
  EXPECT_FALSE(terminal_->Attached());  // asking is not attaching
}

TEST_F(ConsoleAttach, TheSocketGoesWithTheDoor) {
  Open();
  const std::string path = NodeSocketPath(run_dir_, 7);
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  terminal_->Close();
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  // A second door on the node while the first runs is refused.
  Open();
  std::string error;
  ConsoleOptions options;
  options.node = 7;
  EXPECT_EQ(Terminal::Open(console_, options, &error), nullptr);
  EXPECT_NE(error.find("node 7 already has a running door"), std::string::npos) << error;
}

// A door with a range of nodes takes the first whose socket it can have: a live
// door's node is passed over, a dead door's socket is taken over, and a range
// with none left is refused.
TEST_F(ConsoleAttach, ARangeOfNodesGivesTheFirstFree) {
  Open();  // the live door on node 7
  ASSERT_EQ(terminal_->Node(), 7);
  // A door that died on node 8 left its socket behind.
  ASSERT_EQ(::mkdir(run_dir_.c_str(), 0700) == 0 || errno == EEXIST, true);
  {
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = NodeSocketPath(run_dir_, 8);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(dead);
  }
  ConsoleOptions options;
  options.node = 7;
  options.last_node = 9;
  std::string error;
  auto second = Terminal::Open(console_, options, &error);
  ASSERT_NE(second, nullptr) << error;
  EXPECT_EQ(second->Node(), 8);
  auto third = Terminal::Open(console_, options, &error);
  ASSERT_NE(third, nullptr) << error;
  EXPECT_EQ(third->Node(), 9);
  EXPECT_EQ(Terminal::Open(console_, options, &error), nullptr);
  EXPECT_EQ(error, "every node from 7 to 9 has a running door");
}

// One door draws on a terminal device at a time: a second door naming the same
// device is offered only on its socket and touches the device not at all.
TEST_F(ConsoleAttach, ADeviceShowsOneDoorTheOthersAreOnlyAttachable) {
  int master = -1, slave = -1;
  char name[128];
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, &ws), 0);
  EXPECT_FALSE(TerminalHeldByADoor(name));
  ConsoleOptions options;
  options.where = ConsoleOptions::Where::kDevice;
  options.device = name;
  Open(options);
  EXPECT_TRUE(terminal_->Attached());
  terminal_->Render();
  EXPECT_TRUE(TerminalHeldByADoor(name));
  // What the first door drew.
  auto drain = [master] {
    std::string out;
    char buf[65536];
    for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 50) == 1;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  };
  EXPECT_FALSE(drain().empty());

  options.node = 8;
  std::string error;
  auto second = Terminal::Open(console_, options, &error);
  ASSERT_NE(second, nullptr) << error;
  EXPECT_FALSE(second->Attached());
  EXPECT_EQ(second->Node(), 8);
  second->Render();
  EXPECT_EQ(drain(), "") << "the second door drew on the first one's terminal";

  // Once the first door is gone the terminal is free for the next.
  terminal_.reset();
  drain();
  EXPECT_FALSE(TerminalHeldByADoor(name));
  options.node = 9;
  auto third = Terminal::Open(console_, options, &error);
  ASSERT_NE(third, nullptr) << error;
  EXPECT_TRUE(third->Attached());
  third.reset();
  ::close(slave);
  ::close(master);
}

// The interpreter of an attached console runs on a pty of the door's, relayed:
// what it writes reaches the client as screen bytes, the client's keys and size
// reach it, and the door holds no terminal of the client's.
class InterpreterRelay : public ConsoleAttach {
 protected:
  void SetUp() override {
    ConsoleAttach::SetUp();
    work_ = dir_ + "/work";
    ::mkdir(work_.c_str(), 0700);
    ASSERT_NE(::getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(::chdir(work_.c_str()), 0);
    ::unsetenv("COMSPEC");
    ::setenv("SHELL", "/bin/sh", 1);
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(old_cwd_), 0);
    ConsoleAttach::TearDown();
  }
  void WriteBatch(const std::string& name, const std::string& text) {
    std::ofstream(work_ + "/" + name) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream file(work_ + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Plays the client while the door runs the interpreter: answers each prompt
  // it waits for with keys, and keeps every screen byte it got.
  struct Script {
    std::vector<std::pair<std::string, std::string>> steps;  // wait for, then type
  };
  bool Run(Client& client, const std::string& command_line, const Script& script,
           std::string* screen) {
    std::thread relay([&] {
      std::size_t step = 0;
      for (int i = 0; i < 1000; ++i) {
        if (!client.ReadSome(10)) return;
        Message type;
        std::string payload;
        while (client.reader.Next(&type, &payload))
          if (type == Message::kScreen) *screen += payload;
        while (step < script.steps.size() &&
               screen->find(script.steps[step].first) != std::string::npos) {
          const std::string& keys = script.steps[step].second;
          if (keys.rfind("resize:", 0) == 0)
            client.Send(Message::kResize, keys.substr(7));
          else
            client.Send(Message::kKeys, keys);
          ++step;
        }
        if (step == script.steps.size() && screen->find("\x1b[?1049h") != std::string::npos &&
            screen->rfind("\x1b[?1049h") > screen->rfind("\x1b[?1049l"))
          return;  // the console was drawn again: the interpreter is over
      }
    });
    const bool ran = terminal_->RunInterpreter(command_line);
    for (int i = 0; i < 20; ++i) terminal_->Render();
    relay.join();
    return ran;
  }

  // The door's own descriptors that are terminals or the pty multiplexer.
  static std::vector<std::string> TerminalsHeld(pid_t pid) {
    std::vector<std::string> held;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& line : Lines("ls " + dir)) {
      char target[256];
      const ssize_t n = ::readlink((dir + "/" + line).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      const std::string t = target;
      if (t.rfind("/dev/pts/", 0) == 0 || t.rfind("/dev/tty", 0) == 0 || t == "/dev/ptmx")
        held.push_back(t);
    }
    return held;
  }
  static std::vector<std::string> Lines(const std::string& command) {
    std::vector<std::string> lines;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[512];
    while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
      std::string line = buf;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
    }
    if (p != nullptr) ::pclose(p);
    return lines;
  }

  std::string work_;
  char old_cwd_[4096];
};

TEST_F(InterpreterRelay, ABatchFileRunsOnThePtyAndItsOutputIsRelayed) {
  WriteBatch("natter3.bat",
             "readlink /proc/$$/fd/0 > where\n"
             "echo \"$TERM\" > term\n"
             "echo batch says hello\n");
  const std::vector<std::string> before = TerminalsHeld(::getpid());
  Open();
  auto client = Attach();
  Exchange(*client);
  std::string screen;
  EXPECT_TRUE(Run(*client, "/c natter3.bat", {}, &screen));
  EXPECT_NE(screen.find("batch says hello\r\n"), std::string::npos) << screen;
  // It left the drawn console first, and the console came back after.
  EXPECT_LT(screen.find("\x1b[?1049l"), screen.find("batch says hello"));
  EXPECT_GT(screen.rfind("\x1b[?1049h"), screen.find("batch says hello"));
  const std::string where = Read("where");
  EXPECT_EQ(where.rfind("/dev/pts/", 0), 0u) << where;
  EXPECT_EQ(Read("term"), "xterm-256color\n");  // the client's terminal type
  // The pty is gone with the interpreter; the door holds what it held before.
  EXPECT_EQ(TerminalsHeld(::getpid()), before);
  EXPECT_TRUE(terminal_->Attached());
}

TEST_F(InterpreterRelay, TheShellTakesTheClientsKeysAndSize) {
  Open();
  auto client = Attach(30, 100);
  Exchange(*client);
  std::string screen;
  const Script script{{{"$ ", "stty size; echo $((6 * 7))x\r"},
                       {"42x", "resize:40 120"},
                       {"42x\r\n$ ", "stty size\r"},
                       {"40 120", "exit\r"}}};
  ::setenv("PS1", "$ ", 1);
  EXPECT_TRUE(Run(*client, "", script, &screen));
  ::unsetenv("PS1");
  EXPECT_NE(screen.find("30 100\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("42x"), std::string::npos) << screen;
  EXPECT_NE(screen.find("40 120\r\n"), std::string::npos) << screen;
  // The chat takes the keys again.
  ASSERT_TRUE(client->Send(Message::kKeys, "k"));
  EXPECT_EQ(terminal_->ReadKey(), 'k');
}

// A job the shell left running keeps only the pty's slave: the door has closed
// the master, and nothing of the client's terminal was ever anywhere.
TEST_F(InterpreterRelay, AJobLeftBehindKeepsOnlyThePtysSlave) {
  // As an interactive shell's job it would be in a group of its own, which the
  // hang-up at the interpreter's end does not reach; here it ignores the hang-up.
  WriteBatch("natter4.bat",
             "(trap '' HUP; : > ready; exec sleep 300) &\necho $! > pid\n"
             "while [ ! -e ready ]; do sleep 0.01; done\n");
  const std::vector<std::string> before = TerminalsHeld(::getpid());
  Open();
  auto client = Attach();
  Exchange(*client);
  std::string screen;
  EXPECT_TRUE(Run(*client, "/c natter4.bat", {}, &screen));
  const pid_t job = static_cast<pid_t>(std::atoi(Read("pid").c_str()));
  ASSERT_GT(job, 0);
  const std::vector<std::string> kept = TerminalsHeld(job);
  ::kill(job, SIGKILL);
  EXPECT_EQ(TerminalsHeld(::getpid()), before);
  ASSERT_FALSE(kept.empty());
  // Its pty is gone ("(deleted)") once the door closed the master.
  for (const std::string& t : kept) EXPECT_EQ(t.rfind("/dev/pts/", 0), 0u) << t;
}

// More than the door keeps for a console at once: the pty waits for the console
// to take it, and nothing is lost.
TEST_F(InterpreterRelay, ALongOutputArrivesWhole) {
  WriteBatch("natter7.bat", "seq 1 100000\n");
  Open();
  auto client = Attach();
  Exchange(*client);
  std::string screen;
  EXPECT_TRUE(Run(*client, "/c natter7.bat", {}, &screen));
  std::string expected;
  for (int i = 1; i <= 100000; ++i) expected += std::to_string(i) + "\r\n";
  const std::size_t first = screen.find("1\r\n2\r\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(screen.compare(first, expected.size(), expected), 0);
}

TEST_F(InterpreterRelay, AFailureIsShownUntilAKey) {
  WriteBatch("natter5.bat", "exit 3\n");
  Open();
  auto client = Attach();
  Exchange(*client);
  std::string screen;
  EXPECT_TRUE(Run(*client, "/c natter5.bat", {{{"Press a key", "x"}}}, &screen));
  EXPECT_NE(screen.find("ended with exit status 3"), std::string::npos) << screen;
  EXPECT_FALSE(terminal_->KeyPressed());  // the key was the pause's, not the chat's
}

// The console detaches while its shell runs: the shell is hung up, as when a
// terminal closes, and the chat goes on.
TEST_F(InterpreterRelay, AConsoleThatGoesHangsTheShellUp) {
  WriteBatch("natter6.bat", "echo $$ > pid\necho started\nexec sleep 300\n");
  Open();
  auto client = Attach();
  Exchange(*client);
  std::thread leaver([&client] {
    std::string screen;
    for (int i = 0; i < 500 && screen.find("started") == std::string::npos; ++i) {
      if (!client->ReadSome(10)) return;
      Message type;
      std::string payload;
      while (client->reader.Next(&type, &payload))
        if (type == Message::kScreen) screen += payload;
    }
    client->Send(Message::kDetach);
  });
  const std::int64_t start = MonotonicNowMs();
  EXPECT_TRUE(terminal_->RunInterpreter("/c natter6.bat"));
  leaver.join();
  EXPECT_LT(MonotonicNowMs() - start, 10000);
  const pid_t shell = static_cast<pid_t>(std::atoi(Read("pid").c_str()));
  ASSERT_GT(shell, 0);
  EXPECT_NE(::kill(shell, 0), 0);  // ended and waited for
  EXPECT_FALSE(terminal_->Attached());
}

TEST_F(ConsoleAttach, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Open();
  const std::string path = NodeSocketPath(run_dir_, 7);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Another user's credentials on the connection; root's file access kept so
    // that the private directory can be passed.
    if (::setresuid(0, 65534, 0) != 0) _exit(10);
    ::setfsuid(0);
    int fd = ConnectToNode(run_dir_, 7);
    if (fd < 0) _exit(11);
    console_wire::Hello hello{"xterm", 25, 80, true};
    SendMessage(fd, console_wire::Encode(Message::kHello, console_wire::EncodeHello(hello)));
    console_wire::Reader reader;
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) _exit(12);
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) _exit(13);
      reader.Feed(buf, static_cast<std::size_t>(n));
      Message type;
      std::string payload;
      if (reader.Next(&type, &payload)) _exit(type == Message::kRefused ? 0 : 14);
    }
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  for (int i = 0; i < 500; ++i) {
    pollfd p{terminal_->PollFd(), POLLIN, 0};
    ::poll(&p, 1, 10);
    terminal_->Render();
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(terminal_->Attached());
}

// A sysop group the door cannot use keeps the sysops out, never the callers: the
// console is offered privately, and the door says why.
TEST_F(ConsoleAttach, ASysopGroupThatCannotBeUsedLeavesTheConsolePrivate) {
  struct Case {
    const char* group;
    bool needs_root;  // to be a user who is not in the group
    const char* said;
  };
  const Case cases[] = {
      {"no-such-group-here", false, "NATTER_SYSOP_GROUP=no-such-group-here names no group"},
      {"4720", true, "cannot give the run directory"},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (c.needs_root) {
        if (::chown(dir_.c_str(), 4719, 4719) != 0 || ::setresgid(4719, 4719, 4719) != 0 ||
            ::setgroups(0, nullptr) != 0 || ::setresuid(4719, 4719, 4719) != 0)
          _exit(10);
      }
      ::setenv("NATTER_SYSOP_GROUP", c.group, 1);
      ConsoleOptions options;
      options.node = 7;
      std::string error;
      ConsoleOpenNotes notes;
      auto terminal = Terminal::Open(console_, options, &error, &notes);
      if (terminal == nullptr) _exit(11);
      if (notes.note.find(c.said) == std::string::npos) _exit(12);
      if (notes.note.find("offered to the door's own user and root only") == std::string::npos)
        _exit(13);
      struct stat st {};
      if (::stat(NodeSocketPath(run_dir_, 7).c_str(), &st) != 0 || (st.st_mode & 0777) != 0600)
        _exit(14);
      _exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.group << " " << status;
    EXPECT_EQ(std::system(("rm -rf '" + run_dir_ + "'").c_str()), 0);
    if (c.needs_root) {
      ASSERT_EQ(::chown(dir_.c_str(), 0, 0), 0);
    }
  }
}

// The local terminal on a pty whose other end nobody reads.
TEST_F(ConsoleAttach, ATerminalThatStopsReadingGetsAWholeCurrentScreenLater) {
  int master = -1, slave = -1;
  char name[128];
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, &ws), 0);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ConsoleOptions options;
  options.where = ConsoleOptions::Where::kDevice;
  options.device = name;
  Open(options);
  for (int round = 0; round < 300; ++round) {
    FillScreen(round);
    terminal_->Render();  // never waits for the terminal
  }
  console_.Write("the last words");
  terminal_->Render();
  // Reading again: everything that arrives, in order, played from the start.
  std::string bytes;
  for (int quiet = 0; quiet < 3;) {
    terminal_->Render();
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 30) <= 0) {
      ++quiet;
      continue;
    }
    char buf[65536];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    quiet = 0;
  }
  // Every round changes all 2000 cells; what was dropped while it stalled is less.
  EXPECT_LT(bytes.size(), 300u * 2000u);
  ExpectShows(bytes);
  terminal_.reset();
  ::close(master);
  ::close(slave);
  ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace natter
