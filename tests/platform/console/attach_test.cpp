// The door's console behind its socket, driven as `natter --console` drives it:
// the first drawing is a whole screen, keys come through, a second console takes
// over, a console that stops reading is dropped while the door goes on, a
// terminal that stops reading gets a whole current screen when it reads again,
// and a user who is not the door's is refused.
#include "tests/platform/console/console_attach_fixture.h"

namespace natter {
namespace {

using namespace console_test;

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
  // The whole console, with a line over it that names the console taken over.
  const std::string shown = Screen(Exchange(*second));
  const std::size_t notice = shown.find("took over from ");
  ASSERT_NE(notice, std::string::npos) << shown;
  ExpectShows(shown.substr(0, shown.rfind("\x1b[25;1H", notice)));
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

// Two consoles watch beside the one that types: both see the chat as it goes,
// their keys reach nothing and bring only a hint, they never take over, a
// takeover of the typing console leaves them be, and more than a few are refused.
TEST_F(ConsoleAttach, WatchersSeeTheChatAndTheirKeysDoNothing) {
  console_.Write("before");
  ASSERT_TRUE(Open());
  auto typing = Connect({"xterm-256color", 25, 80, true, false, "/dev/pts/66"});
  ASSERT_NE(typing, nullptr);
  ASSERT_TRUE(WaitInDoor([this] { return terminal_->Attached(); }));
  Exchange(*typing);
  const console_wire::Hello watch{"xterm-256color", 25, 80, true, true, "/dev/pts/77"};
  std::vector<std::unique_ptr<Client>> watchers;
  std::vector<std::string> seen(2);
  for (int i = 0; i < 2; ++i) {
    watchers.push_back(Connect(watch));
    ASSERT_NE(watchers.back(), nullptr);
  }
  ASSERT_TRUE(WaitInDoor([this] { return terminal_->Watchers() == 2; }));
  EXPECT_EQ(terminal_->ConsoleUser(), UserName(::getuid()));
  for (std::size_t i = 0; i < 2; ++i) seen[i] += Screen(Exchange(*watchers[i]));
  console_.Write(" and after");
  for (std::size_t i = 0; i < 2; ++i) {
    seen[i] += Screen(Exchange(*watchers[i]));
    ExpectShows(seen[i]);
  }

  // Keys typed on the watchers: a hint there, nothing for the door.
  ASSERT_TRUE(watchers[0]->Send(Message::kKeys, "x\x1bOS"));
  ASSERT_TRUE(watchers[1]->Send(Message::kKeys,
                                "\x1b"
                                "1y"));
  for (std::size_t i = 0; i < 2; ++i) {
    std::string hinted;
    for (const console_test::Deadline deadline(console_test::kPatienceMs);
         hinted.find("keys do nothing here") == std::string::npos && !deadline.Passed();)
      hinted += Screen(Exchange(*watchers[i]));
    EXPECT_NE(hinted.find("watching: keys do nothing here; Ctrl-\\ then d detaches"),
              std::string::npos)
        << hinted;
  }
  ASSERT_TRUE(typing->Send(Message::kKeys, "t"));
  EXPECT_EQ(KeysFromDoor(1), std::vector<std::uint8_t>{'t'});
  EXPECT_FALSE(WaitInDoor([this] { return terminal_->keyboard().KeyPressed(); }, 300));
  for (const auto& [type, payload] : Exchange(*typing))
    EXPECT_NE(type, Message::kTakenOver) << "a watcher took over";

  // Up to eight watch; the next is refused and told why.
  for (int i = 3; i <= 8; ++i) {
    watchers.push_back(Connect(watch));
    ASSERT_TRUE(WaitInDoor([this, i] { return terminal_->Watchers() == i; }));
  }
  auto ninth = Connect(watch);
  ASSERT_NE(ninth, nullptr);
  bool refused = false;
  for (const auto& [type, payload] : Exchange(*ninth))
    refused = refused || (type == Message::kRefused &&
                          payload.find("8 consoles watching already") != std::string::npos);
  EXPECT_TRUE(refused);
  EXPECT_EQ(terminal_->Watchers(), 8);
  while (watchers.size() > 2) watchers.pop_back();
  ASSERT_TRUE(WaitInDoor([this] { return terminal_->Watchers() == 2; }));

  // A second typing console takes over: both are told who, the watchers stay.
  const std::string user = UserName(::getuid());
  auto next = Connect({"xterm-256color", 25, 80, true, false, "/dev/pts/88"});
  ASSERT_NE(next, nullptr);
  std::string told;
  for (const console_test::Deadline deadline(console_test::kPatienceMs); !deadline.Passed();) {
    terminal_->Render();
    const bool open = typing->ReadSome(20);
    Message type;
    std::string payload;
    while (typing->reader.Next(&type, &payload))
      if (type == Message::kTakenOver) told = payload;
    if (!open) break;
  }
  EXPECT_EQ(told, user + " on /dev/pts/88");
  const std::string shown = Screen(Exchange(*next));
  EXPECT_NE(shown.find("took over from " + user + " on /dev/pts/66"), std::string::npos) << shown;
  EXPECT_EQ(terminal_->Watchers(), 2);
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
