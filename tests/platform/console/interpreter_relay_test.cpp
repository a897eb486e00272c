// The command interpreter of an attached console, on a pty of the door's: what
// it writes reaches the console whole and in order however slowly the console
// reads, the console's keys and size reach it, a console that goes or stops
// reading does not hold the door, and the door holds no terminal of the
// console's.
#include "tests/platform/console/console_attach_fixture.h"

namespace natter {
namespace {

using namespace console_test;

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
    // Done before each step's keys are typed, with the step's number.
    std::function<void(std::size_t)> before_step;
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
          if (script.before_step) script.before_step(step);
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

// Bytes a terminal device's master has for the test, until it is quiet a while.
std::string DrainMaster(int fd) {
  std::string out;
  char buf[65536];
  for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 100) == 1;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The terminal a shell named with `tty` on screen.
std::string TtyShown(const std::string& screen) {
  const std::size_t at = screen.find("/dev/pts/");
  if (at == std::string::npos) return {};
  return screen.substr(at, screen.find_first_of("\r\n", at) - at);
}

// A door with a terminal of its own and an attached console: F4 and Alt-1 typed
// on the attached console run there, on a pty of the door's, relayed; the door's
// terminal says where the sysop is, shows nothing of the shell, and what is typed
// on it meanwhile is nobody's.
TEST_F(InterpreterRelay, TheKeysOfAnAttachedConsoleRunThereBesideALocalTerminal) {
  WriteBatch("natter1.bat", "tty\nread line\necho got $line\n");
  UniqueFd master, slave;
  char name[128];
  ASSERT_TRUE(OpenPty(&master, &slave, name));
  ConsoleOptions options;
  options.where = ConsoleOptions::Where::kDevice;
  options.device = name;
  ASSERT_TRUE(Open(options));
  auto client = Attach();
  ASSERT_NE(client, nullptr);
  Exchange(*client);
  DrainMaster(master.get());
  ::setenv("PS1", "$ ", 1);
  struct Case {
    const char* keys;  // as the attached console's terminal sends them
    std::vector<std::uint8_t> codes;
    std::string command_line;
    std::vector<std::pair<std::string, std::string>> steps;
    std::string shown;
  };
  const Case cases[] = {
      {"\x1bOS", {0, 62}, "", {{"$ ", "tty\r"}, {"/dev/pts/", "exit\r"}}, ""},
      {"\x1b"
       "1",
       {0, 120},
       "/c natter1.bat",
       {{"/dev/pts/", "hello\r"}},
       "got hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + 1);
    ASSERT_TRUE(client->Send(Message::kKeys, c.keys));
    ASSERT_EQ(KeysFromDoor(2), c.codes);
    Script script{c.steps};
    // Typed on the door's terminal while the shell runs, before its last step.
    script.before_step = [&](std::size_t step) {
      if (step + 1 == c.steps.size()) {
        EXPECT_EQ(::write(master.get(), "typed on the door\r", 18), 18);
      }
    };
    std::string screen;
    EXPECT_TRUE(Run(*client, c.command_line, script, &screen));
    const std::string tty = TtyShown(screen);
    EXPECT_FALSE(tty.empty()) << screen;
    EXPECT_NE(tty, name);
    if (!c.shown.empty()) {
      EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
    }
    const std::string local = DrainMaster(master.get());
    EXPECT_EQ(local.find("/dev/pts/"), std::string::npos) << local;
    EXPECT_NE(local.find("The sysop is in the shell on the attached console"), std::string::npos)
        << local;
    // Nothing typed on the door's terminal reached the chat.
    EXPECT_FALSE(WaitInDoor([this] { return terminal_->keyboard().KeyPressed(); }, 300));
  }
  ::unsetenv("PS1");
  // The chat takes both terminals' keys again.
  ASSERT_EQ(::write(master.get(), "l", 1), 1);
  EXPECT_EQ(KeysFromDoor(1), std::vector<std::uint8_t>{'l'});
  ASSERT_TRUE(client->Send(Message::kKeys, "a"));
  EXPECT_EQ(KeysFromDoor(1), std::vector<std::uint8_t>{'a'});
}

// NATTER_CONSOLE_KEYS=chat: F4 and Alt-1..9 typed on an attached console only
// say they are not offered there; typed on the door's terminal they run there,
// as with the default.
TEST_F(InterpreterRelay, AttachedConsolesCanBeKeptToTheChat) {
  WriteBatch("natter2.bat", "readlink /proc/$$/fd/0 > where\n");
  for (const char* keys : {"chat", "all"}) {
    SCOPED_TRACE(keys);
    ::setenv("NATTER_CONSOLE_KEYS", keys, 1);
    UniqueFd master, slave;
    char name[128];
    ASSERT_TRUE(OpenPty(&master, &slave, name));
    ConsoleOptions options;
    options.where = ConsoleOptions::Where::kDevice;
    options.device = name;
    ASSERT_TRUE(Open(options));
    auto client = Attach();
    ASSERT_NE(client, nullptr);
    Exchange(*client);
    DrainMaster(master.get());
    // Alt-2 on the door's terminal runs the batch file there.
    ASSERT_EQ(::write(master.get(),
                      "\x1b"
                      "2",
                      2),
              2);
    ASSERT_EQ(KeysFromDoor(2), (std::vector<std::uint8_t>{0, 121}));
    EXPECT_TRUE(terminal_->RunInterpreter("/c natter2.bat"));
    EXPECT_EQ(Read("where"), std::string(name) + "\n");
    std::remove((work_ + "/where").c_str());
    DrainMaster(master.get());
    if (std::string(keys) == "chat") {
      ASSERT_TRUE(client->Send(Message::kKeys, "\x1bOS"));
      ASSERT_EQ(KeysFromDoor(2), (std::vector<std::uint8_t>{0, 62}));
      EXPECT_FALSE(terminal_->RunInterpreter(""));
      const std::string screen = Screen(Exchange(*client));
      EXPECT_NE(screen.find("F4 and Alt-1..9 are not offered on an attached console"),
                std::string::npos)
          << screen;
      EXPECT_EQ(screen.find("\x1b[?1049l"), std::string::npos) << "the console was left";
    } else {
      std::string screen;
      ASSERT_TRUE(client->Send(Message::kKeys,
                               "\x1b"
                               "2"));
      ASSERT_EQ(KeysFromDoor(2), (std::vector<std::uint8_t>{0, 121}));
      EXPECT_TRUE(Run(*client, "/c natter2.bat", {}, &screen));
      EXPECT_EQ(Read("where").rfind("/dev/pts/", 0), 0u);
      EXPECT_NE(Read("where"), std::string(name) + "\n");
    }
    terminal_.reset();
  }
  ::unsetenv("NATTER_CONSOLE_KEYS");
}

}  // namespace
}  // namespace natter
