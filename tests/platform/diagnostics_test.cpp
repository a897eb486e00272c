// Notes on standard error: one line each, under the name the program gave, and
// never a raw control byte of what a caller or a board chose.
#include "platform/diagnostics.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace natter {
namespace {

TEST(DiagnoseTest, ANoteIsOneLineWithItsControlBytesInCaretForm) {
  SetProgramName("natter");
  testing::internal::CaptureStderr();
  Diagnose("NATTER_COM1=fd:3: the caller \x1b]0;PWNED\x07 is gone\r\nnext");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "natter: NATTER_COM1=fd:3: the caller ^[]0;PWNED^G is gone^M^Jnext\n");
}

// Each program's notes carry its own name; a program that gave none writes the
// note alone rather than another's name.
TEST(DiagnoseTest, ANoteCarriesTheNameTheProgramGave) {
  const std::pair<const char*, const char*> cases[] = {
      {"nattercfg", "nattercfg: no terminal to draw on\n"},
      {"ansiview", "ansiview: no terminal to draw on\n"},
      {"", "no terminal to draw on\n"},
      {"natter", "natter: no terminal to draw on\n"},
  };
  for (const auto& [name, said] : cases) {
    SetProgramName(name);
    EXPECT_EQ(ProgramName(), name);
    testing::internal::CaptureStderr();
    Diagnose("no terminal to draw on");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), said) << name;
  }
}

// Notes that standard error must not carry: to the syslog socket, or, where there
// is none or it takes nothing, to the notes file; never lost, never waited for.
class NotesWithoutStderrTest : public ::testing::Test {
 protected:
  NotesWithoutStderrTest() {
    char pattern[] = "/tmp/natter-notes-XXXXXX";
    dir_ = mkdtemp(pattern);
    notes_ = NotesFileIn(dir_);
    SetProgramName("natter");
    setenv("NATTER_SYSLOG_SOCKET", (dir_ + "/log").c_str(), 1);
    SendDiagnosticsToSyslog(true);
  }
  ~NotesWithoutStderrTest() override {
    SendDiagnosticsToSyslog(false);
    SetNotesFile("");
    unsetenv("NATTER_SYSLOG_SOCKET");
    if (logger_ >= 0) close(logger_);
    std::filesystem::remove_all(dir_);
  }
  // A logger on the syslog socket, which reads only when asked.
  void StartLogger() {
    logger_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_ + "/log";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(logger_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  std::string Logged() {
    char buffer[2048];
    const ssize_t n = recv(logger_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static long Count(const std::string& text, const std::string& what) {
    long n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string dir_;
  std::string notes_;
  int logger_ = -1;
};

TEST_F(NotesWithoutStderrTest, ALoggerOnTheSocketGetsTheNoteAsSyslogWritesIt) {
  StartLogger();
  SetNotesFile(notes_);
  testing::internal::CaptureStderr();
  Diagnose("the caller \x1b[2J left");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string got = Logged();
  const std::string tail = " natter[" + std::to_string(getpid()) + "]: the caller ^[[2J left";
  ASSERT_GT(got.size(), tail.size()) << got;
  EXPECT_EQ(got.substr(0, 4), "<12>");
  EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
  EXPECT_FALSE(std::filesystem::exists(notes_));
}

TEST_F(NotesWithoutStderrTest, WithNoSocketTheNoteWaitsForTheNotesFileAndGoesThere) {
  testing::internal::CaptureStderr();
  Diagnose("before the run directory was known");
  EXPECT_FALSE(std::filesystem::exists(notes_));
  SetNotesFile(notes_);
  Diagnose("NATTER_PAGE_COMMAND: page-push could not be started: No such file or directory");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string file = Read(notes_);
  const std::string who = " natter[" + std::to_string(getpid()) + "]: ";
  EXPECT_EQ(Count(file, "\n"), 2) << file;
  EXPECT_NE(file.find(who + "before the run directory was known\n"), std::string::npos) << file;
  EXPECT_NE(file.find(who + "NATTER_PAGE_COMMAND: page-push could not be started: No such file or "
                            "directory\n"),
            std::string::npos)
      << file;
  EXPECT_LT(file.find("before"), file.find("NATTER_PAGE_COMMAND"));
  struct stat st {};
  ASSERT_EQ(stat(notes_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A logger that stops reading fills its queue; the notes it cannot take go to the
// file at once instead of holding the door.
TEST_F(NotesWithoutStderrTest, ALoggerThatDoesNotReadHoldsNothingBack) {
  StartLogger();
  SetNotesFile(notes_);
  // More than any socket's queue holds, whatever the kernel's limits.
  constexpr long kNotes = 2000;
  for (long i = 0; i < kNotes; ++i) Diagnose("note " + std::to_string(i));
  long logged = 0;
  while (!Logged().empty()) ++logged;
  const long filed = Count(Read(notes_ + ".1") + Read(notes_), "\n");
  EXPECT_GT(logged, 0);
  EXPECT_GT(filed, 0);
  EXPECT_EQ(logged + filed, kNotes);
}

TEST_F(NotesWithoutStderrTest, TheFileIsBoundedWithOneOlderHalfAndNoLinkIsFollowed) {
  SetNotesFile(notes_);
  const std::string filler(100, 'x');
  for (int i = 0; i < 1500; ++i) Diagnose(std::to_string(i) + " " + filler);
  const std::string now = Read(notes_), older = Read(notes_ + ".1");
  EXPECT_LE(now.size(), static_cast<std::size_t>(kNotesFileBound));
  EXPECT_LE(older.size(), static_cast<std::size_t>(kNotesFileBound));
  EXPECT_GT(older.size(), static_cast<std::size_t>(kNotesFileBound) - 200);
  EXPECT_NE(now.find("]: 1499 " + filler + "\n"), std::string::npos);
  // The two hold the newest notes, whole lines, in order.
  const std::string both = older + now;
  EXPECT_EQ(both.back(), '\n');
  EXPECT_EQ(Count(both, filler), Count(both, "\n"));
  EXPECT_LT(both.find("]: 1000 "), both.find("]: 1001 "));

  // A link at the name is another's trap: nothing is written through it.
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "";
  std::filesystem::remove(notes_);
  std::filesystem::create_symlink(target, notes_);
  Diagnose("not through the link");
  EXPECT_EQ(Read(target), "");
}

}  // namespace
}  // namespace natter
