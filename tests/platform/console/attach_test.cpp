// The door's console behind its socket, driven as `natter --console` drives it:
// the first drawing is a whole screen, keys come through, a second console takes
// over, a console that stops reading is dropped while the door goes on, a
// terminal that stops reading gets a whole current screen when it reads again,
// the command interpreter runs only where the console is shown, and a user who is
// not the door's is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/render.h"
#include "platform/console/socket.h"
#include "platform/console/terminal.h"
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
  bool Send(Message type, const std::string& payload = {}, int pass_fd = -1) {
    return SendMessage(fd, console_wire::Encode(type, payload), pass_fd);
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

  std::unique_ptr<Client> Attach(int rows = 25, int columns = 80, int tty = -1) {
    auto client = std::make_unique<Client>();
    client->fd = ConnectToNode(run_dir_, 7);
    EXPECT_GE(client->fd, 0);
    console_wire::Hello hello{"xterm-256color", rows, columns, true};
    EXPECT_TRUE(client->Send(Message::kHello, console_wire::EncodeHello(hello), tty));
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
    Viewport view = FollowCursor({}, console_.Rows(), rows, columns, console_.CursorRow(),
                                 console_.CursorColumn());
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

TEST_F(ConsoleAttach, TheInterpreterRunsOnTheAttachedConsolesTerminal) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  const std::string work = dir_ + "/work";
  ::mkdir(work.c_str(), 0700);
  {
    std::ofstream batch(work + "/natter3.bat");
    batch << "#!/bin/sh\nreadlink /proc/$$/fd/0 /proc/$$/fd/2 > where\n";
  }
  ::chmod((work + "/natter3.bat").c_str(), 0755);
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(work.c_str()), 0);
  ::unsetenv("COMSPEC");

  Open();
  auto client = Attach(25, 80, slave);
  Exchange(*client);
  // The client gives its terminal up when asked, and takes it again after.
  std::vector<Message> seen;
  std::thread relay([&] {
    for (int i = 0; i < 500; ++i) {
      if (!client->ReadSome(20)) return;
      Message type;
      std::string payload;
      while (client->reader.Next(&type, &payload)) {
        seen.push_back(type);
        if (type == Message::kSuspend) client->Send(Message::kSuspended);
        if (type == Message::kResume) return;
      }
    }
  });
  const bool ran = terminal_->RunInterpreter("/c natter3.bat");
  relay.join();
  EXPECT_TRUE(ran);
  std::ifstream where_file(work + "/where");
  std::stringstream where;
  where << where_file.rdbuf();
  EXPECT_EQ(where.str(), std::string(name) + "\n" + name + "\n");
  EXPECT_NE(std::find(seen.begin(), seen.end(), Message::kSuspend), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), Message::kResume), seen.end());
  ASSERT_EQ(::chdir(old_cwd), 0);
  ::close(master);
  ::close(slave);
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
