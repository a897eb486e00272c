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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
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
#include "platform/unique_fd.h"
#include "tests/platform/console/console_test_env.h"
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
  // Reads what has arrived (at most most bytes); false at the end of the
  // connection.
  bool ReadSome(int wait_ms, std::size_t most = 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return true;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, std::min(most, sizeof buf), MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return false;
    reader.Feed(buf, static_cast<std::size_t>(n));
    return true;
  }
};

// A pty of 25 x 80; false when none can be had.
bool OpenPty(UniqueFd* master, UniqueFd* slave, char (&name)[128]) {
  int m = -1, s = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (::openpty(&m, &s, name, nullptr, &ws) != 0) return false;
  master->reset(m);
  slave->reset(s);
  return true;
}

class ConsoleAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    console_test::ClearDoorEnvironment();
    ASSERT_FALSE(dir_.path().empty()) << "no private directory";
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("NATTER_CONSOLE");
    run_dir_ = dir_.path() + "/natter";
  }
  void TearDown() override {
    terminal_.reset();
    console_test::ClearDoorEnvironment();
    dir_.Remove();
  }

  // The door's console on node 7; false (the test's failure said) without it.
  [[nodiscard]] bool Open(ConsoleOptions options = {}) {
    options.node = 7;
    std::string error;
    terminal_ = Terminal::Open(console_, options, &error);
    EXPECT_NE(terminal_, nullptr) << error;
    return terminal_ != nullptr;
  }

  // The door's waits, as a program's main loop makes them, until done() or the
  // deadline; whether done() came.
  template <typename Done>
  bool WaitInDoor(Done done, std::int64_t patience_ms = console_test::kPatienceMs) {
    const console_test::Deadline deadline(patience_ms);
    while (!done()) {
      if (deadline.Passed()) return false;
      console_test::WaitReadable(terminal_->keyboard().PollFd(), deadline, 20);
      terminal_->Render();
    }
    return true;
  }

  // A client attached and shown; null (the test's failure said) when the door
  // did not take it.
  std::unique_ptr<Client> Attach(int rows = 25, int columns = 80) {
    auto client = std::make_unique<Client>();
    client->fd = ConnectToNode(run_dir_, 7);
    EXPECT_GE(client->fd, 0);
    if (client->fd < 0) return nullptr;
    console_wire::Hello hello{"xterm-256color", rows, columns, true};
    EXPECT_TRUE(client->Send(Message::kHello, console_wire::EncodeHello(hello)));
    // The door takes the connection, then the hello, at its next waits.
    const bool attached = WaitInDoor([this] { return terminal_->Attached(); });
    EXPECT_TRUE(attached);
    if (!attached) return nullptr;
    return client;
  }

  // Renders and takes what the client receives until it has had all (nothing
  // more for a while): the messages of each type in order.
  std::vector<std::pair<Message, std::string>> Exchange(Client& client) {
    constexpr std::int64_t kQuietMs = 90;
    std::vector<std::pair<Message, std::string>> got;
    const console_test::Deadline deadline(console_test::kPatienceMs);
    std::int64_t last = MonotonicNowMs();
    while (MonotonicNowMs() - last < kQuietMs && !deadline.Passed()) {
      terminal_->Render();
      const std::size_t before = got.size();
      if (!client.ReadSome(30)) break;
      Message type;
      std::string payload;
      while (client.reader.Next(&type, &payload)) got.emplace_back(type, payload);
      if (got.size() != before) last = MonotonicNowMs();
    }
    return got;
  }

  // Keys the door hands over, until n have come or the deadline passes.
  std::vector<std::uint8_t> KeysFromDoor(std::size_t n) {
    std::vector<std::uint8_t> keys;
    WaitInDoor([&] {
      while (terminal_->keyboard().KeyPressed()) keys.push_back(terminal_->keyboard().ReadKey());
      return keys.size() >= n;
    });
    return keys;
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

  console_test::PrivateDir dir_;
  std::string run_dir_;
  PcConsole console_;
  std::unique_ptr<Terminal> terminal_;
};

TEST_F(ConsoleAttach, NothingShownUntilAClientAttachesThenAWholeScreen) {
  console_.Write("before anyone looked");
  ASSERT_TRUE(Open());
  EXPECT_FALSE(terminal_->Attached());
  EXPECT_EQ(terminal_->TerminalRows(), 25);
  auto client = Attach();
  ASSERT_NE(client, nullptr);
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
  ASSERT_TRUE(Open());
  auto client = Attach(10, 40);
  ASSERT_NE(client, nullptr);
  std::string bytes = Screen(Exchange(*client));
  ExpectShows(bytes, 10, 40);
  ASSERT_TRUE(client->Send(Message::kResize, "25 80"));
  bytes = Screen(Exchange(*client));
  ExpectShows(bytes, 25, 80);
}

TEST_F(ConsoleAttach, KeysComeThroughAsFromALocalTerminal) {
  ASSERT_TRUE(Open());
  auto client = Attach();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(Message::kKeys,
                           "\x1bOP"
                           "a"));  // F1, then a
  const std::vector<std::uint8_t> keys = KeysFromDoor(3);
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], 0);
  EXPECT_EQ(keys[1], 59);
  EXPECT_EQ(keys[2], 'a');
  // A lone ESC waits for the rest of a sequence, as on a local terminal.
  ASSERT_TRUE(client->Send(Message::kKeys, "\x1b"));
  ASSERT_TRUE(WaitInDoor([this] { return terminal_->keyboard().KeyPressed(); }));
  EXPECT_EQ(terminal_->keyboard().ReadKey(), 27);
}

TEST_F(ConsoleAttach, ASecondConsoleTakesOverAndTheFirstIsTold) {
  console_.Write("same screen");
  ASSERT_TRUE(Open());
  auto first = Attach();
  ASSERT_NE(first, nullptr);
  Exchange(*first);
  auto second = Attach();
  ASSERT_NE(second, nullptr);
  ExpectShows(Screen(Exchange(*second)));
  std::vector<Message> told;
  for (const console_test::Deadline deadline(console_test::kPatienceMs); !deadline.Passed();) {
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
  ASSERT_TRUE(Open());
  auto client = Attach();
  ASSERT_NE(client, nullptr);
  Exchange(*client);
  ASSERT_TRUE(client->Send(Message::kDetach));
  EXPECT_TRUE(WaitInDoor([this] { return !terminal_->Attached(); }));
  // No terminal shows the console: no interpreter is run.
  EXPECT_FALSE(terminal_->RunInterpreter("/c natter3.bat"));
}

// The sysop's terminal closed while the help screen or a prompt waits for a
// key: ESC, then Enter, end it, so the door does not wait for nobody.
TEST_F(ConsoleAttach, AQuestionLeftWhenTheConsoleGoesIsAnswered) {
  ASSERT_TRUE(Open());
  auto client = Attach();
  ASSERT_NE(client, nullptr);
  Exchange(*client);
  // Closed while the door waits, or just before: the same for the door.
  std::thread closer([&client] {
    ::close(client->fd);
    client->fd = -1;
  });
  const std::uint8_t first =
      terminal_->keyboard().ReadKey();  // returns once the connection has gone
  closer.join();
  EXPECT_EQ(first, 27);
  EXPECT_EQ(terminal_->keyboard().ReadKey(), 13);
  EXPECT_FALSE(terminal_->Attached());
  EXPECT_FALSE(terminal_->keyboard().KeyPressed());  // nothing left over for the chat to type
  // A new console answers for itself again: its key, not a made-up one.
  auto second = Attach();
  ASSERT_NE(second, nullptr);
  Exchange(*second);
  ASSERT_TRUE(second->Send(Message::kKeys, "x"));
  EXPECT_EQ(terminal_->keyboard().ReadKey(), 'x');
}

TEST_F(ConsoleAttach, AClientThatStopsReadingIsDroppedAndTheDoorGoesOn) {
  ConsoleOptions options;
  options.stalled_console_ms = 0;  // dropped as soon as its queue passes the bound
  ASSERT_TRUE(Open(options));
  auto client = Attach();
  ASSERT_NE(client, nullptr);
  int rounds = 0;
  for (; rounds < 2000 && terminal_->Attached(); ++rounds) {
    FillScreen(rounds);
    terminal_->Render();  // never waits for the client
  }
  EXPECT_FALSE(terminal_->Attached()) << "still attached after " << rounds << " screens";
  // What the client gets is whole messages up to the end of the connection.
  bool open = true;
  for (const console_test::Deadline deadline(console_test::kPatienceMs);
       open && !deadline.Passed();)
    open = client->ReadSome(50);
  EXPECT_FALSE(open);
  EXPECT_FALSE(client->reader.Broken());
  // A new console attaches and sees the screen as it is now.
  auto next = Attach();
  ASSERT_NE(next, nullptr);
  ExpectShows(Screen(Exchange(*next)));
}

TEST_F(ConsoleAttach, StatusForTheListOfDoors) {
  ASSERT_TRUE(Open());
  terminal_->SetStatusSource([] { return std::string("Jane Caller\tpty\t10:01am\t29\tno"); });
  Client lister;
  lister.fd = ConnectToNode(run_dir_, 7);
  ASSERT_GE(lister.fd, 0);
  ASSERT_TRUE(lister.Send(Message::kStatus));
  Message type = Message::kScreen;
  std::string payload;
  EXPECT_TRUE(WaitInDoor([&] {
    if (lister.reader.Next(&type, &payload)) return true;
    return !lister.ReadSome(0);  // the door hung up without an answer
  }));
  EXPECT_EQ(type, Message::kStatus);
  EXPECT_EQ(payload, "7\tno\tJane Caller\tpty\t10:01am\t29\tno");
  EXPECT_FALSE(terminal_->Attached());  // asking is not attaching
}

TEST_F(ConsoleAttach, TheSocketGoesWithTheDoor) {
  ASSERT_TRUE(Open());
  const std::string path = NodeSocketPath(run_dir_, 7);
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  terminal_->Close();
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  // A second door on the node while the first runs is refused.
  ASSERT_TRUE(Open());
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
  ASSERT_TRUE(Open());  // the live door on node 7
  ASSERT_EQ(terminal_->Node(), 7);
  // A door that died on node 8 left its socket behind.
  ASSERT_EQ(::mkdir(run_dir_.c_str(), 0700) == 0 || errno == EEXIST, true);
  {
    const UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = NodeSocketPath(run_dir_, 8);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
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
  UniqueFd master, slave;
  char name[128];
  ASSERT_TRUE(OpenPty(&master, &slave, name));
  EXPECT_FALSE(TerminalHeldByADoor(name));
  ConsoleOptions options;
  options.where = ConsoleOptions::Where::kDevice;
  options.device = name;
  ASSERT_TRUE(Open(options));
  EXPECT_TRUE(terminal_->Attached());
  terminal_->Render();
  EXPECT_TRUE(TerminalHeldByADoor(name));
  // What the first door drew.
  auto drain = [fd = master.get()] {
    std::string out;
    char buf[65536];
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 50) == 1;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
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
}

// The interpreter of an attached console runs on a pty of the door's, relayed:
// what it writes reaches the client as screen bytes, the client's keys and size
// reach it, and the door holds no terminal of the client's.
class InterpreterRelay : public ConsoleAttach {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConsoleAttach::SetUp());
    work_ = dir_.path() + "/work";
    ASSERT_EQ(::mkdir(work_.c_str(), 0700), 0);
    ASSERT_NE(::getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(::chdir(work_.c_str()), 0);
    ::unsetenv("COMSPEC");
    ::setenv("SHELL", "/bin/sh", 1);
  }
  void TearDown() override {
    if (old_cwd_[0] != '\0') {
      EXPECT_EQ(::chdir(old_cwd_), 0);
    }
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
  // it waits for with keys, and keeps every screen byte it got. A slow console
  // takes at most read_bytes every pause_ms.
  struct Script {
    std::vector<std::pair<std::string, std::string>> steps;  // wait for, then type
    std::size_t read_bytes = 65536;
    int pause_ms = 0;
    // Done before the console reads anything.
    std::function<void()> before_reading;
  };
  bool Run(Client& client, const std::string& command_line, const Script& script,
           std::string* screen) {
    std::atomic<bool> over{false};
    std::thread relay([&] {
      if (script.before_reading) script.before_reading();
      std::size_t step = 0;
      for (const console_test::Deadline deadline(console_test::kPatienceMs); !deadline.Passed();) {
        if (script.pause_ms > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(script.pause_ms));
        if (!client.ReadSome(10, script.read_bytes)) break;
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
          break;  // the console was drawn again: the interpreter is over
      }
      over = true;
    });
    const bool ran = terminal_->RunInterpreter(command_line);
    // The console drawn again reaches the client through the door's next waits.
    EXPECT_TRUE(WaitInDoor([&over] { return over.load(); }));
    relay.join();
    return ran;
  }

  // The door's own descriptors that are terminals or the pty multiplexer.
  static std::vector<std::string> TerminalsHeld(pid_t pid) {
    std::vector<std::string> held;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      char target[256];
      const ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      const std::string t = target;
      if (t.rfind("/dev/pts/", 0) == 0 || t.rfind("/dev/tty", 0) == 0 || t == "/dev/ptmx")
        held.push_back(t);
    }
    std::sort(held.begin(), held.end());
    return held;
  }

  std::string work_;
  char old_cwd_[4096] = {};
};

TEST_F(InterpreterRelay, ABatchFileRunsOnThePtyAndItsOutputIsRelayed) {
  WriteBatch("natter3.bat",
             "readlink /proc/$$/fd/0 > where\n"
             "echo \"$TERM\" > term\n"
             "echo batch says hello\n");
  const std::vector<std::string> before = TerminalsHeld(::getpid());
  ASSERT_TRUE(Open());
  auto client = Attach();
  ASSERT_NE(client, nullptr);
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
  ASSERT_TRUE(Open());
  auto client = Attach(30, 100);
  ASSERT_NE(client, nullptr);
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
  EXPECT_EQ(terminal_->keyboard().ReadKey(), 'k');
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
  ASSERT_TRUE(Open());
  auto client = Attach();
  ASSERT_NE(client, nullptr);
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

// Every line of seq 1 n, in order, somewhere in what the console got.
void ExpectSeq(const std::string& screen, int n) {
  std::string expected;
  for (int i = 1; i <= n; ++i) expected += std::to_string(i) + "\r\n";
  const std::size_t first = screen.find("1\r\n2\r\n");
  ASSERT_NE(first, std::string::npos);
  const std::size_t got = screen.size() - first;
  EXPECT_EQ(screen.compare(first, expected.size(), expected), 0)
      << got << " bytes from the first line, of " << expected.size();
}

// More than the door keeps for a console at once: the pty waits for the console
// to take it, and nothing is lost.
TEST_F(InterpreterRelay, ALongOutputArrivesWhole) {
  WriteBatch("natter7.bat", "seq 1 100000\n");
  ASSERT_TRUE(Open());
  auto client = Attach();
  ASSERT_NE(client, nullptr);
  Exchange(*client);
  std::string screen;
  EXPECT_TRUE(Run(*client, "/c natter7.bat", {}, &screen));
  ExpectSeq(screen, 100000);
}

// The interpreter ends while its console is far behind: what it wrote last is
// still in the pty then, and reaches a console that goes on reading.
TEST_F(InterpreterRelay, TheLastOutputReachesASlowConsole) {
  WriteBatch("natter9.bat", "seq 1 60000\n");
  ASSERT_TRUE(Open());
  auto client = Attach();
  ASSERT_NE(client, nullptr);
  Exchange(*client);
  std::string screen;
  Script slow;
  slow.read_bytes = 4096;
  slow.pause_ms = 2;
  EXPECT_TRUE(Run(*client, "/c natter9.bat", slow, &screen));
  ExpectSeq(screen, 60000);
  EXPECT_TRUE(terminal_->Attached());
}

// The interpreter ends while its console reads nothing, its queue full and the
// pty full behind it: what the pty holds then is still the console's, once it
// reads again.
TEST_F(InterpreterRelay, WhatThePtyHeldWhenTheInterpreterEndedArrives) {
  WriteBatch("natter10.bat",
             "echo $$ > pid\n"
             "i=0\n"
             "while :; do i=$((i + 1)); echo \"line $i\"; echo $i > count; done\n");
  ConsoleOptions options;
  options.stalled_console_ms = 600000;  // this console is only slow
  ASSERT_TRUE(Open(options));
  auto client = Attach();
  ASSERT_NE(client, nullptr);
  Exchange(*client);
  Script script{{{"Press a key", "x"}}};  // it was ended by a signal
  // The batch file writes until the pty takes no more, and is then ended.
  script.before_reading = [this] {
    std::string last;
    const console_test::Deadline deadline(console_test::kPatienceMs);
    for (std::int64_t since = MonotonicNowMs(); !deadline.Passed();) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::string now = Read("count");
      if (now != last || now.empty()) {
        last = now;
        since = MonotonicNowMs();
      } else if (MonotonicNowMs() - since >= 300) {
        break;
      }
    }
    const pid_t shell = static_cast<pid_t>(std::atoi(Read("pid").c_str()));
    if (shell <= 0) return;
    ::kill(-shell, SIGKILL);
    // The console reads again only once the door has seen the end (and reaped it).
    for (const console_test::Deadline reaped(console_test::kPatienceMs);
         !reaped.Passed() && ::kill(shell, 0) == 0;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::string screen;
  EXPECT_TRUE(Run(*client, "/c natter10.bat", script, &screen));
  const int count = std::atoi(Read("count").c_str());
  ASSERT_GT(count, 0);
  std::string expected;
  for (int i = 1; i <= count; ++i) expected += "line " + std::to_string(i) + "\r\n";
  const std::size_t first = screen.find("line 1\r\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(screen.compare(first, expected.size(), expected), 0)
      << screen.size() - first << " bytes from the first line, of " << expected.size();
}

// A console that stops reading (a stopped ssh, a suspended terminal) while a
// batch file writes on does not hold the door: past the chat's stall limit it
// is dropped, the batch file is hung up, and the door goes on.
TEST_F(InterpreterRelay, AConsoleThatStopsReadingDoesNotHoldTheDoor) {
  WriteBatch("natter8.bat",
             "echo $$ > pid\n"
             "while :; do echo 0123456789012345678901234567890123456789; done\n");
  ConsoleOptions options;
  options.stalled_console_ms = 500;
  ASSERT_TRUE(Open(options));
  auto client = Attach();
  ASSERT_NE(client, nullptr);
  Exchange(*client);
  // From here on the console reads nothing.
  auto door = std::async(std::launch::async,
                         [this] { return terminal_->RunInterpreter("/c natter8.bat"); });
  // The hang-up's grace for an interpreter that will not end, and a loaded machine.
  constexpr int kSlackMs = 20000;
  const bool back =
      door.wait_for(std::chrono::milliseconds(options.stalled_console_ms + kSlackMs)) ==
      std::future_status::ready;
  // A door still waiting is let go, so that the test ends.
  if (!back) ::shutdown(client->fd, SHUT_RDWR);
  EXPECT_TRUE(back) << "the door waited for a console that reads nothing";
  EXPECT_TRUE(door.get());
  EXPECT_FALSE(terminal_->Attached());
  const pid_t shell = static_cast<pid_t>(std::atoi(Read("pid").c_str()));
  ASSERT_GT(shell, 0);
  EXPECT_NE(::kill(shell, 0), 0);  // hung up and waited for
}

TEST_F(InterpreterRelay, AFailureIsShownUntilAKey) {
  WriteBatch("natter5.bat", "exit 3\n");
  ASSERT_TRUE(Open());
  auto client = Attach();
  ASSERT_NE(client, nullptr);
  Exchange(*client);
  std::string screen;
  EXPECT_TRUE(Run(*client, "/c natter5.bat", {{{"Press a key", "x"}}}, &screen));
  EXPECT_NE(screen.find("ended with exit status 3"), std::string::npos) << screen;
  EXPECT_FALSE(terminal_->keyboard().KeyPressed());  // the key was the pause's, not the chat's
}

// The console detaches while its shell runs: the shell is hung up, as when a
// terminal closes, and the chat goes on.
TEST_F(InterpreterRelay, AConsoleThatGoesHangsTheShellUp) {
  WriteBatch("natter6.bat", "echo $$ > pid\necho started\nexec sleep 300\n");
  ASSERT_TRUE(Open());
  auto client = Attach();
  ASSERT_NE(client, nullptr);
  Exchange(*client);
  std::atomic<std::int64_t> detached_at{0};
  std::thread leaver([&client, &detached_at] {
    std::string screen;
    for (const console_test::Deadline deadline(console_test::kPatienceMs);
         !deadline.Passed() && screen.find("started") == std::string::npos;) {
      if (!client->ReadSome(10)) return;
      Message type;
      std::string payload;
      while (client->reader.Next(&type, &payload))
        if (type == Message::kScreen) screen += payload;
    }
    detached_at = MonotonicNowMs();
    client->Send(Message::kDetach);
  });
  EXPECT_TRUE(terminal_->RunInterpreter("/c natter6.bat"));
  leaver.join();
  // Back once the hang-up's grace is over, not when the sleep would end.
  ASSERT_GT(detached_at.load(), 0) << "the shell never said it started";
  EXPECT_LT(MonotonicNowMs() - detached_at.load(), 60000);
  const pid_t shell = static_cast<pid_t>(std::atoi(Read("pid").c_str()));
  ASSERT_GT(shell, 0);
  EXPECT_NE(::kill(shell, 0), 0);  // ended and waited for
  EXPECT_FALSE(terminal_->Attached());
}

TEST_F(ConsoleAttach, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_TRUE(Open());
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
  if (!WaitInDoor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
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
        if (::chown(dir_.path().c_str(), 4719, 4719) != 0 || ::setresgid(4719, 4719, 4719) != 0 ||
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
    std::error_code error;
    std::filesystem::remove_all(run_dir_, error);
    EXPECT_FALSE(error) << error.message();
    if (c.needs_root) {
      ASSERT_EQ(::chown(dir_.path().c_str(), 0, 0), 0);
    }
  }
}

// The local terminal on a pty whose other end nobody reads.
TEST_F(ConsoleAttach, ATerminalThatStopsReadingGetsAWholeCurrentScreenLater) {
  UniqueFd master, slave;
  char name[128];
  ASSERT_TRUE(OpenPty(&master, &slave, name));
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ConsoleOptions options;
  options.where = ConsoleOptions::Where::kDevice;
  options.device = name;
  ASSERT_TRUE(Open(options));
  for (int round = 0; round < 300; ++round) {
    FillScreen(round);
    terminal_->Render();  // never waits for the terminal
  }
  console_.Write("the last words");
  terminal_->Render();
  // Reading again: everything that arrives, in order, played from the start.
  std::string bytes;
  const console_test::Deadline deadline(console_test::kPatienceMs);
  for (std::int64_t last = MonotonicNowMs(); MonotonicNowMs() - last < 90 && !deadline.Passed();) {
    terminal_->Render();
    pollfd p{master.get(), POLLIN, 0};
    if (::poll(&p, 1, 30) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(master.get(), buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    last = MonotonicNowMs();
  }
  // Every round changes all 2000 cells; what was dropped while it stalled is less.
  EXPECT_LT(bytes.size(), 300u * 2000u);
  ExpectShows(bytes);
  terminal_.reset();
  ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace natter
