// Run-time errors: the report and exit code, the release handlers (reverse order, at
// most once, removable), and the signals that end the program after releasing.
// Signal cases run in a forked child so the test process keeps its own handlers.
#include "platform/pc/run_error.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace natter {
namespace {

TEST(RunError, TextsAndReports) {
  struct Case {
    int code;
    const char* report;
  };
  const Case cases[] = {
      {2, "Runtime error 2: File not found"},
      {3, "Runtime error 3: Path not found"},
      {5, "Runtime error 5: File access denied"},
      {100, "Runtime error 100: Disk read error"},
      {101, "Runtime error 101: Disk write error"},
      {106, "Runtime error 106: Invalid numeric format"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunErrorReport(c.code), c.report);
}

TEST(RunError, ErrnoMapping) {
  struct Case {
    int err;
    int code;
  };
  const Case cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5},
                        {EISDIR, 5}, {EROFS, 5},   {EIO, 100}};
  for (const Case& c : cases) EXPECT_EQ(RunErrorForErrno(c.err, 100), c.code) << c.err;
  // With the path, a missing file and a missing directory are told apart.
  EXPECT_EQ(RunErrorForErrno(ENOENT, 100, "/tmp/natter-no-such-file"), 2);
  EXPECT_EQ(RunErrorForErrno(ENOENT, 100, "/natter-no-such-dir/x.log"), 3);
  EXPECT_EQ(RunErrorForErrno(ENOENT, 100, "/no-file-in-root"), 2);
  EXPECT_EQ(RunErrorForErrno(ENOENT, 100, "bare-name"), 2);
}

TEST(RunProgram, ReleasesInReverseThenReportsAndReturnsTheCode) {
  std::string order;
  int port = AddReleaseHandler([&order] { order += "port "; });
  int log = AddReleaseHandler([&order] { order += "log "; });
  int terminal = AddReleaseHandler([&order] { order += "terminal "; });
  testing::internal::CaptureStderr();
  int code = RunProgram([]() -> int { RaiseRunError(run_error::kFileNotFound, "DOOR.SYS"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Runtime error 2: File not found (DOOR.SYS)\n");
  EXPECT_EQ(code, 2);
  EXPECT_EQ(order, "terminal log port ");

  // Each ran once; removing them afterwards is harmless and nothing runs again.
  for (int id : {port, log, terminal}) RemoveReleaseHandler(id);
  RunReleaseHandlers();
  EXPECT_EQ(order, "terminal log port ");
}

// A board's door file name, or a caller's, can carry escape sequences; the report
// on standard error shows them without playing them.
TEST(RunProgram, TheReportShowsControlBytesInCaretForm) {
  testing::internal::CaptureStderr();
  const int code = RunProgram(
      []() -> int { RaiseRunError(run_error::kFileNotFound, "DOOR\x1b]0;PWNED\x07.SYS"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Runtime error 2: File not found (DOOR^[]0;PWNED^G.SYS)\n");
  EXPECT_EQ(code, 2);
}

TEST(RunProgram, NormalEndReturnsTheBodysResultQuietly) {
  int released = 0;
  AddReleaseHandler([&released] { ++released; });
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunProgram([] { return 7; }), 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(released, 1);
}

TEST(RunProgram, OtherExceptionsStillReleaseFirst) {
  int released = 0;
  AddReleaseHandler([&released] { ++released; });
  EXPECT_THROW(RunProgram([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(released, 1);
}

TEST(ReleaseHandlers, RemovedOnesDoNotRunAndFreedSlotsKeepTheOrder) {
  std::string order;
  int a = AddReleaseHandler([&order] { order += "a"; });
  int b = AddReleaseHandler([&order] { order += "b"; });
  RemoveReleaseHandler(a);
  // c may reuse a's slot; it was registered last, so it still goes first.
  int c = AddReleaseHandler([&order] { order += "c"; });
  RunReleaseHandlers();
  EXPECT_EQ(order, "cb");
  RemoveReleaseHandler(b);
  RemoveReleaseHandler(c);
  RemoveReleaseHandler(-1);
  RemoveReleaseHandler(1 << 20);
}

TEST(ReleaseHandlers, SlotsOfHandlersThatRanCanBeUsedAgain) {
  // Far more registrations than slots, as a long run that opens and closes things makes.
  int ran = 0;
  for (int i = 0; i < 200; ++i) {
    int id = AddReleaseHandler([&ran] { ++ran; });
    ASSERT_GE(id, 0) << i;
    RunReleaseHandlers();
    RemoveReleaseHandler(id);
  }
  EXPECT_EQ(ran, 200);
}

// Runs body in a child; returns its wait status and what its handlers wrote.
std::pair<int, std::string> InChild(void (*body)(int fd)) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[64];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {status, out};
}

int g_fd = -1;

TEST(Signals, FatalSignalsReleaseAndExitWith128PlusTheSignal) {
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
    static int s_sig;
    s_sig = sig;
    auto [status, out] = InChild([](int fd) {
      g_fd = fd;
      InstallSignalHandlers();
      AddReleaseHandler([] { (void)!write(g_fd, "1", 1); });
      AddReleaseHandler([] { (void)!write(g_fd, "2", 1); });
      raise(s_sig);
      _exit(99);
    });
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(out, "21") << sig;
  }
}

TEST(Signals, SigpipeIsIgnored) {
  auto [status, out] = InChild([](int fd) {
    InstallSignalHandlers();
    int p[2];
    if (pipe(p) != 0) _exit(98);
    close(p[0]);
    bool failed = write(p[1], "x", 1) < 0 && errno == EPIPE;
    (void)!write(fd, failed ? "EPIPE" : "?", failed ? 5 : 1);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "EPIPE");
}

TEST(Signals, ASignalDuringTheReleaseRunsNoHandlerTwice) {
  auto [status, out] = InChild([](int fd) {
    g_fd = fd;
    InstallSignalHandlers();
    AddReleaseHandler([] { (void)!write(g_fd, "port ", 5); });
    AddReleaseHandler([] {
      raise(SIGTERM);
      (void)!write(g_fd, "log ", 4);
    });
    AddReleaseHandler([] { (void)!write(g_fd, "terminal ", 9); });
    int code = RunProgram([]() -> int { RaiseRunError(run_error::kDiskWrite); });
    _exit(code);
  });
  // The signal waits until the release is over, then ends the program with its code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(out, "terminal log port ");
}

}  // namespace
}  // namespace natter
