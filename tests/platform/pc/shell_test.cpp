// The command interpreter: which program runs with which arguments, batch files
// found whatever their case and run without an execute bit, nothing of the caller's
// open descriptors handed on, a Ctrl-C in the shell not ending the program that
// waits for it, a failure left on the screen until a key, the child in the
// foreground of its own process group, and a signal to the waiting program ending
// that group and giving the terminal back.
#include "platform/pc/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

#include "platform/pc/clock.h"
#include "platform/pc/run_error.h"

namespace natter {
namespace {

namespace fs = std::filesystem;

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    std::string pattern = (fs::temp_directory_path() / "natter-shell-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
    old_dir_ = fs::current_path();
    fs::current_path(dir_);
    Remember("COMSPEC");
    Remember("SHELL");
    // None of the door's settings of whoever runs the tests.
    std::vector<std::string> door_settings{"XDG_RUNTIME_DIR"};
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (std::strncmp(*entry, "NATTER_", 7) == 0)
        door_settings.emplace_back(*entry, std::strcspn(*entry, "="));
    for (const std::string& name : door_settings) Remember(name);
    for (const std::string& name : door_settings) unsetenv(name.c_str());
    unsetenv("COMSPEC");
    // No terminal here: a failure must not wait for a key of whoever runs the tests.
    saved_stdin_ = dup(STDIN_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
  }
  ~ShellTest() override {
    dup2(saved_stdin_, STDIN_FILENO);
    close(saved_stdin_);
    for (const auto& [name, value] : saved_) {
      if (value.has_value())
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    fs::current_path(old_dir_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void Remember(const std::string& name) {
    const char* value = getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  // An executable shell script in the scratch directory; answers its full path.
  std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::ofstream(name) << "#!/bin/sh\n" << body << "\n";
    chmod(name.c_str(), mode);
    return (dir_ / name).string();
  }

  // Runs body in a child process whose controlling terminal is a fresh pty, which
  // the test reads and types into through master. Answers the child's pid.
  pid_t StartOnPty(const std::function<int()>& body) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) ADD_FAILURE() << "no pty";
    const std::string slave = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      int fd = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
      if (fd < 0) _exit(90);
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      if (fd > 2) close(fd);
      close(master);
      _exit(body());
    }
    return pid;
  }

  // What the pty shows until text appears (or, after a minute, what came).
  std::string ReadUntil(const std::string& text) {
    std::string all;
    const std::int64_t end = MonotonicNowMs() + kPatienceMs;
    while (all.find(text) == std::string::npos) {
      const std::int64_t left = end - MonotonicNowMs();
      pollfd p{master, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
  }

  // Waits until the process is blocked writing (its terminal's output held);
  // false when it has not got there within a minute.
  static bool WaitUntilInWrite(pid_t pid) {
    const long write_call = WriteCallAsShown();
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    for (const std::int64_t end = MonotonicNowMs() + kPatienceMs; MonotonicNowMs() < end;) {
      long call = -1;
      std::ifstream(path) >> call;
      if (call == write_call) return true;
      usleep(10'000);
    }
    return false;
  }

  // Generous: on an idle machine each wait ends in milliseconds.
  static constexpr std::int64_t kPatienceMs = 60'000;
  // The number /proc/PID/syscall shows for write(). Under qemu-user (an ARM
  // build tested on another machine) it is the machine's own number, not this
  // program's SYS_write, so it is read off a child blocked writing to a full pipe.
  static long WriteCallAsShown() {
    static const long shown = [] {
      int fds[2];
      if (pipe(fds) != 0) return static_cast<long>(SYS_write);
      const pid_t child = fork();
      if (child == 0) {
        static char block[4096];
        for (;;) (void)!write(fds[1], block, sizeof block);
      }
      close(fds[1]);
      const std::string path = "/proc/" + std::to_string(child) + "/syscall";
      long call = -1;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (call < 0 && std::chrono::steady_clock::now() < until) {
        usleep(10'000);
        std::ifstream(path) >> call;
      }
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      close(fds[0]);
      return call < 0 ? static_cast<long>(SYS_write) : call;
    }();
    return shown;
  }

  int master = -1;

  static std::string Read(const std::string& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path dir_, old_dir_;
  int saved_stdin_ = -1;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ShellTest, ComspecGetsItsCommandLineWordByWord) {
  setenv("COMSPEC", Script("comspec.sh", "for a in \"$@\"; do echo \"[$a]\"; done > args").c_str(),
         1);
  EXPECT_TRUE(RunCommandInterpreter("/c natter3.bat"));
  EXPECT_EQ(Read("args"), "[/c]\n[natter3.bat]\n");
  EXPECT_TRUE(RunCommandInterpreter(""));
  EXPECT_EQ(Read("args"), "");
}

TEST_F(ShellTest, WithoutComspecABatchFileIsFoundWhateverItsCase) {
  Script("NATTER3.BAT", "echo \"$0\" > ran");
  setenv("SHELL", "/nonexistent/shell", 1);  // a batch file does not need it
  EXPECT_TRUE(RunCommandInterpreter("/c natter3.bat"));
  EXPECT_EQ(Read("ran"), "./NATTER3.BAT\n");
}

TEST_F(ShellTest, ABatchFileWithoutTheExecuteBitRuns) {
  Script("NATTER4.BAT", "echo \"$0\" > ran", 0644);
  EXPECT_TRUE(RunCommandInterpreter("/c natter4.bat"));
  EXPECT_EQ(Read("ran"), "./NATTER4.BAT\n");
}

TEST_F(ShellTest, AFailureStaysOnTheScreenUntilAKeyAndASuccessDoesNot) {
  Script("NATTER5.BAT", "echo why it failed; exit 3", 0644);
  Script("NATTER6.BAT", "echo all went well", 0644);
  Script("NATTER8.BAT", "echo planted", 0646);
  struct Case {
    const char* comspec;  // null: none
    const char* command_line;
    bool started;
    std::vector<std::string> shown;  // empty: nothing waits for a key
  };
  const Case cases[] = {
      {nullptr,
       "/c natter5.bat",
       true,
       {"why it failed", "./NATTER5.BAT ended with exit status 3"}},
      {"/nonexistent/command.com",
       "",
       false,
       {"Could not start /nonexistent/command.com: No such file or directory"}},
      {nullptr, "/c natter6.bat", true, {}},
      // Refused: nothing ran, and the sysop is told why before the chat is back.
      {nullptr, "/c natter8.bat", false, {"NATTER8.BAT was not run: writable by other users"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    if (c.comspec != nullptr)
      setenv("COMSPEC", c.comspec, 1);
    else
      unsetenv("COMSPEC");
    const std::string command_line = c.command_line;
    const pid_t pid = StartOnPty([&command_line] {
      const bool started = RunCommandInterpreter(command_line);
      const char* done = started ? "\r\nreturned, started\r\n" : "\r\nreturned, not started\r\n";
      (void)!write(1, done, std::strlen(done));
      return 0;
    });
    if (c.shown.empty()) {
      const std::string out = ReadUntil("returned");
      EXPECT_NE(out.find("all went well"), std::string::npos) << out;
      EXPECT_EQ(out.find("Press a key"), std::string::npos) << out;
    } else {
      const std::string out = ReadUntil("Press a key to return to the chat");
      for (const std::string& text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << out;
      EXPECT_EQ(out.find("returned"), std::string::npos) << out;
      EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);  // still waiting for the key
      ASSERT_EQ(write(master, "x", 1), 1);
      const std::string rest = ReadUntil("returned");
      EXPECT_NE(rest.find(c.started ? "returned, started" : "returned, not started"),
                std::string::npos)
          << rest;
    }
    int status = -1;
    if (waitpid(pid, &status, WNOHANG) == 0) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(master);
  }
}

// The pause asks only once its own mode is set and the keys typed before it are
// gone: a key typed the moment the question shows is the key it waits for. The
// pty's output is held (Ctrl-S) while the question is written, so the key comes
// while the door is still writing it; a pause that flushed its input after asking
// would wait for another key for good.
TEST_F(ShellTest, AKeyTypedAsThePauseAsksIsTaken) {
  Script("NATTER7.BAT", "echo why it failed; read go; exit 3", 0644);
  const pid_t pid = StartOnPty([] {
    RunCommandInterpreter("/c natter7.bat");
    (void)!write(1, "\r\nreturned\r\n", 12);
    return 0;
  });
  const std::string before = ReadUntil("why it failed");
  ASSERT_NE(before.find("why it failed"), std::string::npos) << before;
  // Ctrl-S holds the output; the line ends the batch file, which fails.
  ASSERT_EQ(write(master, "\x13\n", 2), 2);
  EXPECT_TRUE(WaitUntilInWrite(pid)) << "the pause never wrote its question";
  // The key, then Ctrl-Q lets the question out.
  ASSERT_EQ(write(master, "x\x11", 2), 2);
  const std::string out = ReadUntil("returned");
  EXPECT_NE(out.find("Press a key to return to the chat"), std::string::npos) << out;
  EXPECT_NE(out.find("returned"), std::string::npos) << "the key was lost: " << out;
  if (waitpid(pid, nullptr, WNOHANG) == 0) kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
}

TEST_F(ShellTest, TheChildRunsInTheForegroundOfAGroupOfItsOwn) {
  setenv("COMSPEC", Script("fg.sh", "echo $$ $(cut -d' ' -f5,8 /proc/$$/stat) > fg").c_str(), 1);
  const pid_t pid = StartOnPty([] {
    RunCommandInterpreter("");
    const char* back = tcgetpgrp(0) == getpgrp() ? "terminal back\r\n" : "terminal lost\r\n";
    (void)!write(1, back, std::strlen(back));
    return 0;
  });
  const std::string out = ReadUntil("terminal ");
  EXPECT_NE(out.find("terminal back"), std::string::npos) << out;
  waitpid(pid, nullptr, 0);
  close(master);
  std::istringstream fg(Read("fg"));
  pid_t child = 0, group = 0, foreground = 0;
  fg >> child >> group >> foreground;
  EXPECT_GT(child, 0);
  EXPECT_EQ(group, child);
  EXPECT_EQ(foreground, child);
}

TEST_F(ShellTest, ASignalToTheWaitingProgramEndsTheChildsGroupAndGivesTheTerminalBack) {
  // Orphans of the child's group come to this process, so their end can be seen.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 && errno == EINVAL)
    GTEST_SKIP() << "no child subreaper here (qemu-user does not emulate one)";
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  setenv("COMSPEC", Script("long.sh", "sleep 20 & echo started $$ $! end; wait").c_str(), 1);
  const pid_t pid = StartOnPty([] {
    InstallSignalHandlers();
    // Registered first, so it runs after the interpreter's own release.
    AddReleaseHandler([] {
      const char* back = tcgetpgrp(0) == getpgrp() ? "terminal back\r\n" : "terminal lost\r\n";
      (void)!write(1, back, std::strlen(back));
    });
    RunCommandInterpreter("");
    return 0;
  });
  std::istringstream started(ReadUntil(" end"));
  std::string word;
  pid_t shell = 0, job = 0;
  while (started >> word && word != "started") {
  }
  started >> shell >> job;
  ASSERT_GT(shell, 0);
  ASSERT_GT(job, 0);

  kill(pid, SIGTERM);
  const std::string rest = ReadUntil("terminal ");
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_NE(rest.find("terminal back"), std::string::npos) << rest;
  // The shell was waited for before the program ended; its job was ended too.
  EXPECT_EQ(kill(shell, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  int job_status = 0;
  ASSERT_EQ(waitpid(job, &job_status, 0), job);
  EXPECT_TRUE(WIFSIGNALED(job_status)) << job_status;
}

TEST_F(ShellTest, WithoutComspecTheShellIsTheUsersShell) {
  setenv("SHELL", Script("myshell", "echo \"$#\" > shell-args").c_str(), 1);
  EXPECT_TRUE(RunCommandInterpreter(""));
  EXPECT_EQ(Read("shell-args"), "0\n");
}

// The door reads a batch file itself before anything runs, so it is the door that
// tells of a missing one; no shell is started for it.
TEST_F(ShellTest, AMissingBatchFileIsReportedWithoutAShell) {
  setenv("SHELL", Script("myshell", "echo started > shell-ran").c_str(), 1);
  EXPECT_FALSE(RunCommandInterpreter("/c natter7.bat"));
  EXPECT_FALSE(fs::exists("shell-ran"));
}

// In a directory that others can write to, anyone could leave natter3.bat for the
// sysop's Alt-3. Only a regular file of the door's user (or root) that nobody else
// may change is run; with COMSPEC too, which reads the file by name itself.
TEST_F(ShellTest, OnlyABatchFileNobodyElseMayChangeIsRun) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void()> plant;  // makes NATTER3.BAT
    bool runs;
    bool needs_root;
  };
  const auto batch = [this](mode_t mode) { Script("NATTER3.BAT", "echo ran > ran", mode); };
  const Case cases[] = {
      {"the user's own", [&] { batch(0644); }, true, false},
      {"writable by the user's own group", [&] { batch(0664); }, true, false},
      {"writable by everyone", [&] { batch(0646); }, false, false},
      {"writable by another group",
       [&] {
         batch(0664);
         ASSERT_EQ(chown("NATTER3.BAT", static_cast<uid_t>(-1), getegid() + 4242), 0);
       },
       false, true},
      {"another user's",
       [&] {
         batch(0644);
         ASSERT_EQ(chown("NATTER3.BAT", 65534, static_cast<gid_t>(-1)), 0);
       },
       false, true},
      {"a link to the user's own",
       [&] {
         Script("real.sh", "echo ran > ran", 0644);
         fs::create_symlink("real.sh", "NATTER3.BAT");
       },
       false, false},
  };
  for (bool comspec : {false, true}) {
    if (comspec)
      // A DOS interpreter finds the name whatever its case.
      setenv("COMSPEC", Script("command.sh", "sh \"$(ls | grep -ix \"$2\")\"", 0755).c_str(), 1);
    else
      unsetenv("COMSPEC");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (comspec ? " with COMSPEC" : ""));
      if (c.needs_root && !root) continue;
      fs::remove("NATTER3.BAT");
      fs::remove("ran");
      c.plant();
      EXPECT_EQ(RunCommandInterpreter("/c natter3.bat"), c.runs);
      EXPECT_EQ(fs::exists("ran"), c.runs);
    }
  }
}

// Another user's natter8.bat beside the sysop's NATTER8.BAT: the lookup whatever
// the case takes the one that may run, not the planted one nor neither; two of the
// sysop's own that differ only in case are not guessed between.
TEST_F(ShellTest, APlantedNameInAnotherCaseNeitherRunsNorShadowsTheBatchFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another user";
  unsetenv("COMSPEC");
  Script("NATTER8.BAT", "echo sysop > ran", 0644);
  Script("natter8.bat", "echo planted > ran", 0644);
  ASSERT_EQ(chown("natter8.bat", 65534, static_cast<gid_t>(-1)), 0);
  for (const char* typed : {"/c NATTER8.BAT", "/c natter8.bat"}) {
    SCOPED_TRACE(typed);
    fs::remove("ran");
    EXPECT_TRUE(RunCommandInterpreter(typed));
    std::ifstream in("ran");
    std::string who;
    in >> who;
    EXPECT_EQ(who, "sysop");
  }
  ASSERT_EQ(chown("natter8.bat", geteuid(), static_cast<gid_t>(-1)), 0);
  fs::remove("ran");
  EXPECT_FALSE(RunCommandInterpreter("/c natter8.bat"));
  EXPECT_FALSE(fs::exists("ran"));
}

// A batch file brought from a DOS board: CR LF line ends and a Ctrl-Z at its end.
// It runs as its Linux twin would, named as itself.
TEST_F(ShellTest, ABatchFileWithDosLineEndsRunsAsIfWrittenOnLinux) {
  std::ofstream("NATTER3.BAT", std::ios::binary) << "mkdir batdir\r\n"
                                                 << "echo \"$0\" > ran\r\n"
                                                 << "printf 'a\\rb' > lone-cr\r\n"
                                                 << "exit 0\r\n\x1a";
  EXPECT_TRUE(RunCommandInterpreter("/c natter3.bat"));
  EXPECT_TRUE(fs::is_directory("batdir"));
  EXPECT_FALSE(fs::exists("batdir\r"));
  EXPECT_EQ(Read("ran"), "./NATTER3.BAT\n");
  EXPECT_EQ(Read("lone-cr"), "a\rb");
  // The file itself is left as it was.
  EXPECT_NE(Read("NATTER3.BAT").find("\r\n"), std::string::npos);
}

// An attached console's interpreter runs on a pty of the door's; the batch file
// rules are the same there.
TEST_F(ShellTest, OnThePtyOfAnAttachedConsoleTheBatchFileRulesHold) {
  const auto run = [](std::string* why) {
    PtyInterpreter child;
    if (!StartInterpreterOnPty("/c natter3.bat", "xterm", true, 25, 80, &child, why)) return false;
    int status = -1;
    for (const std::int64_t end = MonotonicNowMs() + 60'000;
         MonotonicNowMs() < end && !InterpreterEnded(&child, &status);) {
      pollfd p{child.master.get(), POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buf[256];
        if (read(child.master.get(), buf, sizeof buf) < 0) continue;
      }
    }
    *why = FinishInterpreterOnPty(&child, status);
    return true;
  };
  std::string why;
  Script("NATTER3.BAT", "echo ran > ran", 0646);
  EXPECT_FALSE(run(&why));
  EXPECT_NE(why.find("NATTER3.BAT was not run"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists("ran"));

  fs::remove("NATTER3.BAT");
  std::ofstream("NATTER3.BAT", std::ios::binary) << "mkdir batdir\r\necho \"$0\" > ran\r\n\x1a";
  ASSERT_TRUE(run(&why)) << why;
  EXPECT_EQ(why, "");
  EXPECT_TRUE(fs::is_directory("batdir"));
  EXPECT_FALSE(fs::exists("batdir\r"));
  EXPECT_EQ(Read("ran"), "./NATTER3.BAT\n");
}

TEST_F(ShellTest, AnInterpreterThatCannotStartAnswersFalse) {
  setenv("COMSPEC", "/nonexistent/command.com", 1);
  EXPECT_FALSE(RunCommandInterpreter(""));
}

TEST_F(ShellTest, OpenDescriptorsAreNotHandedOn) {
  const int fd = open("line", O_RDWR | O_CREAT, 0600);  // no close-on-exec, as a line may be
  ASSERT_GE(fd, 3);
  setenv("COMSPEC", Script("fds.sh", "ls /proc/$$/fd > fds").c_str(), 1);
  EXPECT_TRUE(RunCommandInterpreter(""));
  std::istringstream listed(Read("fds"));
  std::string entry;
  bool seen_stdin = false;
  while (listed >> entry) {
    EXPECT_NE(entry, std::to_string(fd));
    seen_stdin |= entry == "0";
  }
  EXPECT_TRUE(seen_stdin);
  close(fd);
}

TEST_F(ShellTest, ACtrlCInTheShellDoesNotReachTheWaitingProgram) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  setenv("COMSPEC", Script("interrupt.sh", "kill -INT $PPID; echo survived > done").c_str(), 1);
  EXPECT_TRUE(RunCommandInterpreter(""));
  EXPECT_EQ(Read("done"), "survived\n");
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace natter
