// The chat log against what a shared directory, a full disk and log rotation do
// to it: what stands at the log's name is used only when it is a regular file of
// the door's user, a new log is private, a write that fails never ends the chat
// and never loses a line that room comes back for, and a log deleted or moved
// away is made again by its name.
#include "door/chat_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/pc/run_error.h"
#include "tests/door/door_fixture.h"

namespace natter {
namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A disk that the test fills and empties: while full, a write takes what room is
// left (none, or the few bytes the test allows) and then fails with ENOSPC.
struct FakeDisk {
  bool full = false;
  std::size_t room = 0;  // bytes a full disk still takes
  int writes = 0;

  std::function<ssize_t(int, const char*, std::size_t)> Writer() {
    return [this](int fd, const char* data, std::size_t size) -> ssize_t {
      ++writes;
      if (!full) return ::write(fd, data, size);
      if (room == 0) {
        errno = ENOSPC;
        return -1;
      }
      const std::size_t part = std::min(room, size);
      room -= part;
      return ::write(fd, data, part);
    };
  }
};

class ChatLogTest : public DoorFixture {
 protected:
  ChatLogTest() {
    dir = ScratchDir();
    s.config.Logfile = "NATTER.LOG";
  }

  // The whole report of the run-time error OpenChatLog ends with.
  std::string OpenError() {
    try {
      OpenChatLog(s);
    } catch (const RunError& e) {
      return RunErrorMessage(e);
    }
    return "no run-time error";
  }

  fs::path dir;
};

TEST_F(ChatLogTest, OnlyARegularFileOfTheDoorsUserIsTakenAsTheLog) {
  // What another user of a shared directory can leave at the log's name.
  WriteText(dir / "target", "the sysop's own file\n");
  int reader = -1;
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"a link to the sysop's file", [&] { fs::create_symlink(dir / "target", "NATTER.LOG"); },
       "a symbolic link"},
      {"a link to nothing yet", [&] { fs::create_symlink(dir / "planted", "NATTER.LOG"); },
       "a symbolic link"},
      {"a FIFO with a reader",
       [&] {
         ASSERT_EQ(mkfifo("NATTER.LOG", 0666), 0);
         // Held open, so the open for writing finds a reader and succeeds.
         reader = open("NATTER.LOG", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("NATTER.LOG");
    c.plant();
    EXPECT_EQ(OpenError(),
              std::string("Runtime error 5: File access denied (NATTER.LOG: ") + c.reason + ")");
    EXPECT_LT(s.Log.fd, 0);
  }
  if (reader >= 0) close(reader);
  EXPECT_EQ(FileText(dir / "target"), "the sysop's own file\n");
  EXPECT_FALSE(fs::exists(dir / "planted"));
}

TEST_F(ChatLogTest, ALogOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  WriteText("NATTER.LOG", "someone else's\r\n");
  ASSERT_EQ(chown("NATTER.LOG", 65534, 65534), 0);
  // Users by name, where the system knows them.
  const passwd* other = getpwuid(65534);
  const std::string owner = other != nullptr ? other->pw_name : "uid 65534";
  EXPECT_EQ(OpenError(), "Runtime error 5: File access denied (NATTER.LOG: owned by " + owner +
                             ", not by the door's user (root))");
  EXPECT_EQ(FileText("NATTER.LOG"), "someone else's\r\n");
}

// Years of a board's chat outgrow 2 GiB. A log that large must still open and
// take its next line on a 32-bit system (armhf), whose 32-bit file offsets would
// refuse to open it. The test's own calls use 64-bit offsets whatever the build.
TEST_F(ChatLogTest, ALogPastTwoGibibytesTakesTheNextLine) {
  constexpr off64_t kBig = (off64_t{1} << 31) + 3;
  {
    const int fd = ::open64("NATTER.LOG", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite64(fd, "old", 3, kBig - 3), 3);  // sparse: no room taken before
    ::close(fd);
  }
  OpenChatLog(s);
  EXPECT_EQ(s.Log.trouble, "");
  AppendLogLine(s, "next");
  CloseChatLog(s);
  EXPECT_EQ(LogLinesLost(s.Log), 0u);
  struct stat64 st {};
  ASSERT_EQ(::stat64("NATTER.LOG", &st), 0);
  EXPECT_EQ(st.st_size, kBig + 6);
  const int fd = ::open64("NATTER.LOG", O_RDONLY);
  ASSERT_GE(fd, 0);
  char tail[9] = {};
  EXPECT_EQ(::pread64(fd, tail, 9, kBig - 3), 9);
  ::close(fd);
  EXPECT_EQ(std::string(tail, 9), "oldnext\r\n");
}

TEST_F(ChatLogTest, ANewLogIsPrivateAndAnOldOneKeepsItsMode) {
  const mode_t old_mask = umask(0);
  OpenChatLog(s);
  AppendLogLine(s, "first");
  CloseChatLog(s);
  EXPECT_EQ(ModeOf("NATTER.LOG"), 0600u);

  WriteText("OLD.LOG", "old\r\n");
  chmod("OLD.LOG", 0644);
  s.config.Logfile = "OLD.LOG";
  OpenChatLog(s);
  AppendLogLine(s, "new");
  CloseChatLog(s);
  umask(old_mask);
  EXPECT_EQ(ModeOf("OLD.LOG"), 0644u);
  EXPECT_EQ(FileText("OLD.LOG"), "old\r\nnew\r\n");
}

TEST_F(ChatLogTest, LinesWaitInOrderWhileTheDiskIsFullAndGoOutWhenThereIsRoom) {
  FakeDisk disk;
  s.Log.write = disk.Writer();
  OpenChatLog(s);
  AppendLogLine(s, "one");
  disk.full = true;
  AppendLogLine(s, "two");
  AppendLogLine(s, "three");
  EXPECT_EQ(FileText("NATTER.LOG"), "one\r\n");
  EXPECT_EQ(s.Log.trouble, "disk full");
  EXPECT_EQ(LogLinesLost(s.Log), 2u);
  // While full, each later line tries the oldest waiting line once, no more.
  const int writes = disk.writes;
  AppendLogLine(s, "four");
  EXPECT_EQ(disk.writes, writes + 1);

  disk.full = false;
  AppendLogLine(s, "five");
  EXPECT_EQ(FileText("NATTER.LOG"), "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n");
  EXPECT_EQ(s.Log.trouble, "");
  EXPECT_EQ(LogLinesLost(s.Log), 0u);
  CloseChatLog(s);
  EXPECT_EQ(LogLossNote(s.Log), "");
}

TEST_F(ChatLogTest, TheEndWritesWhatWaitsOrSaysHowManyLinesAreLost) {
  FakeDisk disk;
  s.Log.write = disk.Writer();
  OpenChatLog(s);
  disk.full = true;
  AppendLogLine(s, "entered");
  AppendLogLine(s, "exited\r\nseparator");  // one append, two lines of the log
  disk.full = false;
  CloseChatLog(s);
  EXPECT_EQ(FileText("NATTER.LOG"), "entered\r\nexited\r\nseparator\r\n");
  EXPECT_EQ(LogLinesLost(s.Log), 0u);

  OpenChatLog(s);
  disk.full = true;
  AppendLogLine(s, "never written");
  AppendLogLine(s, "nor this\r\nnor this");
  CloseChatLog(s);
  EXPECT_EQ(LogLinesLost(s.Log), 3u);
  EXPECT_EQ(LogLossNote(s.Log),
            "the chat log NATTER.LOG is short: 3 lines could not be written (disk full)");
}

// A board that hangs up sends SIGHUP: the release that runs from the signal
// handler writes what waited, if there is room now, each line once.
TEST_F(ChatLogTest, ASignalThatEndsTheDoorWritesWhatWaits) {
  FakeDisk disk;
  s.Log.write = disk.Writer();
  OpenChatLog(s);
  AppendLogLine(s, "one");
  disk.full = true;
  AppendLogLine(s, "two");
  AppendLogLine(s, "three");
  disk.full = false;
  RunReleaseHandlers();
  EXPECT_EQ(FileText("NATTER.LOG"), "one\r\ntwo\r\nthree\r\n");
  // The process would end here; the test's own close finds the disk full again.
  disk.full = true;
  CloseChatLog(s);
}

// A board that ends the door with SIGTERM or SIGHUP while lines wait on a full
// disk: what can be written is, and standard error counts what could not, as an
// end by /q does; the exit status still says the signal.
TEST_F(ChatLogTest, ASignalOnAFullDiskCountsTheLinesItCouldNotWrite) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(err_pipe[1], STDERR_FILENO);
      InstallSignalHandlers();
      FakeDisk disk;
      s.Log.write = disk.Writer();
      OpenChatLog(s);
      AppendLogLine(s, "one");
      disk.full = true;
      for (int i = 0; i < 5; ++i) AppendLogLine(s, "waits");
      disk.room = 14;  // room for two of the five lines, no more
      raise(sig);
      _exit(99);
    }
    close(err_pipe[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    close(err_pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << status;
    EXPECT_EQ(said,
              "natter: the chat log NATTER.LOG is short: 3 lines could not be written (disk "
              "full)\n");
    EXPECT_EQ(FileText("NATTER.LOG"), "one\r\nwaits\r\nwaits\r\n");
    fs::remove("NATTER.LOG");
  }
}

// A caller who floods the line: the chat's lines go into the log as ever up to
// its limit, then one note says the rest is not logged, and nothing more of this
// chat goes in. No line counts as lost: they were left out on purpose.
TEST_F(ChatLogTest, AFloodStopsAtTheChatsLimitWithANote) {
  struct Case {
    const char* setting;
    std::size_t kept;  // lines of "0123456789" (12 bytes each) before the note
  };
  const Case cases[] = {{"120", 10}, {"1K", 85}, {"0", 200}, {"lots", 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    setenv("NATTER_LOG_LIMIT", c.setting, 1);
    fs::remove("NATTER.LOG");
    OpenChatLog(s);
    for (int i = 0; i < 200; ++i) AppendLogLine(s, "0123456789");
    CloseChatLog(s);
    std::string want;
    for (std::size_t i = 0; i < c.kept; ++i) want += "0123456789\r\n";
    if (c.kept < 200)
      want += "(this chat reached the log's limit of " +
              std::to_string(std::string(c.setting) == "1K" ? 1024 : 120) +
              " bytes, NATTER_LOG_LIMIT; the rest of it is not logged)\r\n";
    EXPECT_EQ(FileText("NATTER.LOG"), want);
    EXPECT_EQ(LogLinesLost(s.Log), 0u);
  }
  unsetenv("NATTER_LOG_LIMIT");
}

TEST_F(ChatLogTest, AFullDiskThatTakesPartOfALineLeavesNoTornLine) {
  FakeDisk disk;
  s.Log.write = disk.Writer();
  OpenChatLog(s);
  AppendLogLine(s, "whole");
  disk.full = true;
  disk.room = 4;  // "cut " of the next line, then no more
  AppendLogLine(s, "cut by the full disk");
  EXPECT_EQ(FileText("NATTER.LOG"), "whole\r\n");
  disk.full = false;
  AppendLogLine(s, "next");
  CloseChatLog(s);
  EXPECT_EQ(FileText("NATTER.LOG"), "whole\r\ncut by the full disk\r\nnext\r\n");
}

TEST_F(ChatLogTest, WhatWaitsIsBoundedAndWhatTheBoundDropsIsCounted) {
  FakeDisk disk;
  s.Log.write = disk.Writer();
  OpenChatLog(s);
  disk.full = true;
  const std::string row(253, 'x');  // 255 bytes a line with its CR LF
  const int kept = (1024 * 1024) / 255;
  for (int i = 0; i < kept + 10; ++i) AppendLogLine(s, row);
  EXPECT_EQ(s.Log.waiting.size(), static_cast<std::size_t>(kept));
  EXPECT_EQ(s.Log.dropped_lines, 10u);
  EXPECT_LE(s.Log.waiting_bytes, 1024u * 1024u);
  disk.full = false;
  CloseChatLog(s);
  EXPECT_EQ(FileText("NATTER.LOG").size(), static_cast<std::size_t>(kept) * 255);
  EXPECT_EQ(LogLinesLost(s.Log), 10u);
}

TEST_F(ChatLogTest, ALogDeletedOrMovedAwayIsMadeAgainByItsName) {
  OpenChatLog(s);
  AppendLogLine(s, "before");
  fs::remove("NATTER.LOG");
  AppendLogLine(s, "after the delete");
  EXPECT_EQ(FileText("NATTER.LOG"), "after the delete\r\n");
  EXPECT_EQ(ModeOf("NATTER.LOG"), 0600u);

  // Rotation without copytruncate: the old file is renamed, a new one may or may
  // not be made in its place.
  fs::rename("NATTER.LOG", "NATTER.LOG.1");
  AppendLogLine(s, "after the rotation");
  fs::rename("NATTER.LOG", "NATTER.LOG.2");
  WriteText("NATTER.LOG", "made by logrotate\r\n");
  AppendLogLine(s, "into the new file");
  CloseChatLog(s);
  EXPECT_EQ(FileText("NATTER.LOG.1"), "after the delete\r\n");
  EXPECT_EQ(FileText("NATTER.LOG.2"), "after the rotation\r\n");
  EXPECT_EQ(FileText("NATTER.LOG"), "made by logrotate\r\ninto the new file\r\n");
}

TEST_F(ChatLogTest, ALogReplacedByALinkMidChatIsNotWrittenThroughIt) {
  WriteText(dir / "target", "the sysop's own file\n");
  OpenChatLog(s);
  AppendLogLine(s, "before");
  fs::rename("NATTER.LOG", "NATTER.LOG.1");
  fs::create_symlink(dir / "target", "NATTER.LOG");
  AppendLogLine(s, "x;id>/tmp/pwned;#");
  EXPECT_EQ(FileText(dir / "target"), "the sysop's own file\n");
  EXPECT_EQ(FileText("NATTER.LOG.1"), "before\r\n");
  EXPECT_EQ(s.Log.trouble, "a symbolic link");
  // The link gone, what waited goes into a log of the door's own.
  fs::remove("NATTER.LOG");
  CloseChatLog(s);
  EXPECT_EQ(FileText("NATTER.LOG"), "x;id>/tmp/pwned;#\r\n");
  EXPECT_EQ(FileText(dir / "target"), "the sysop's own file\n");
}

}  // namespace
}  // namespace natter
