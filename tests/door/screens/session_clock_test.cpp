// The session clock (time left, the midnight rule, ends that pass unseen) and the
// chat log.
#include "door/screens/session_clock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "door/chat_log.h"
#include "platform/pc/run_error.h"
#include "tests/door/door_fixture.h"

namespace natter {
namespace {

// Moves a fake clock by hand and checks how much time the session has left, then drives the chat
// log against real files in a scratch directory. A test gives the end either directly in
// SessionEnd or as SecondsLeft, which StartSessionClock turns into an end once the clock is set.
// Readings leave a reference behind in the DoorState, so the table tests build a new state for
// each case and point it at the shared clock before the first reading. The log tests switch to the
// scratch directory first, because their log names are relative, and turn a RunError into text or
// a code to compare.
class SessionClockTest : public DoorFixture {
 protected:
  // Binary mode keeps each CR LF pair as written, so the tests can compare exact bytes. A file
  // that cannot be opened reads as empty text, just like an empty file.
  std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The whole report of the run-time error the operation ends with.
  std::string MessageOf(void (*operation)(DoorState&)) {
    // Only RunError becomes text; another exception type would pass through and fail the test. The
    // parameter is a plain function pointer, so a lambda given here cannot capture anything and
    // has to work on the state it is handed.
    try {
      operation(s);
    } catch (const RunError& e) {
      return RunErrorMessage(e);
    }
    return "no run-time error";
  }
  int RunErrorOf(void (*operation)(DoorState&)) {
    try {
      operation(s);
    } catch (const RunError& e) {
      return e.code;
    }
    // Zero stands for "no error", so a test that expects a particular code also fails when the
    // operation succeeds.
    return 0;
  }
};

// Seconds in a day. An end at or above this value lies after midnight: kDay + 600 is ten minutes
// past midnight.
constexpr std::int32_t kDay = 86400;

TEST_F(SessionClockTest, RemainingSecondsFollowsTheMidnightRule) {
  struct Case {
    std::int32_t end;
    int hour, minute, second;
    std::int32_t remaining;
  };
  // The end less the seconds since midnight, with one day taken off when a day or more would
  // remain. At 23:59:59 the end 87000 gives 87000 - 86399 = 601; at 00:09:59 it gives 87000 - 599
  // = 86401, which is a day or more and becomes 1. At noon 43800 is under a day and stays. An end
  // already passed gives a negative count.
  const Case cases[] = {
      {kDay + 600, 23, 59, 59, 601},
      {kDay + 600, 0, 9, 59, 1},
      {kDay + 600, 0, 10, 0, 0},
      {kDay, 23, 59, 59, 1},
      {kDay, 0, 0, 0, 0},
      {13 * 3600, 12, 0, 0, 3600},
      {13 * 3600, 13, 0, 5, -5},
      {kDay + 600, 12, 0, 0, 43800},
      // An end far in the past does not wrap round into the future.
      {INT32_MIN, 12, 0, 0, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.end) + " at " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute) + ":" + std::to_string(c.second));
    DoorState fresh;
    fresh.clock = &clock;
    fresh.session.SessionEnd = c.end;
    clock.SetTime(c.hour, c.minute, c.second);
    EXPECT_EQ(RemainingSeconds(fresh), c.remaining);
  }
}

TEST_F(SessionClockTest, AnEndAfterMidnightEndsTheSessionInItsSecond) {
  s.session.ComPort = kLocalMode;
  s.session.SessionEnd = kDay + 600;
  clock.SetTime(23, 59, 59);
  EXPECT_FALSE(SessionOver(s));
  clock.Advance(600'000);  // 00:09:59
  EXPECT_FALSE(SessionOver(s));
  // The end second itself already counts as over: zero seconds left is enough.
  clock.Advance(1000);
  EXPECT_TRUE(SessionOver(s));
}

TEST_F(SessionClockTest, AnEndThatPassesUnseenStillEndsTheSession) {
  struct Case {
    const char* name;
    std::int32_t end;
    int hour, minute, second;
    std::int64_t unseen_ms;
  };
  // By the time of day alone these ends would seem to lie ahead again. In the first case 16
  // seconds lead to 00:00:06, where 86405 - 6 = 86399 looks like almost a full day left. Measured
  // from the first reading, 15 seconds were left and 16 ran, which gives -1.
  const Case cases[] = {
      {"end after midnight", kDay + 5, 23, 59, 50, 16'000},
      {"end at midnight", kDay, 23, 59, 50, 20'000},
      {"end before midnight, seen again after it", kDay - 600, 23, 49, 0, 20 * 60'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorState fresh;
    fresh.clock = &clock;
    fresh.session.ComPort = kLocalMode;
    fresh.session.SessionEnd = c.end;
    clock.SetTime(c.hour, c.minute, c.second);
    // This reading has to come before the jump: it ties the end to the running time, and the later
    // readings count from there.
    EXPECT_FALSE(SessionOver(fresh));
    // The help screen or the shell is open meanwhile: nothing reads the clock.
    clock.Advance(c.unseen_ms);
    EXPECT_TRUE(SessionOver(fresh));
    EXPECT_LT(RemainingSeconds(fresh), 0);
    // Another hour must not bring the session back: once over, it stays over.
    clock.Advance(3600'000);
    EXPECT_TRUE(SessionOver(fresh));
  }
}

// The wall clock stepped (an NTP step, date -s, daylight saving) while the time
// itself runs on: the caller's time follows the time that ran, not the step.
TEST_F(SessionClockTest, AStepOfTheWallClockNeitherEndsNorLengthensTheSession) {
  for (const int step_hours : {2, -2, -1, 23}) {
    SCOPED_TRACE(step_hours);
    DoorState fresh;
    fresh.clock = &clock;
    fresh.session.ComPort = kLocalMode;
    fresh.session.SecondsLeft = 30 * 60;
    // The start time has to be set before StartSessionClock, which works out the end from the
    // current time and SecondsLeft.
    clock.Set(LocalTime{2026, 6, 1, 22, 40, 0, 0});
    StartSessionClock(fresh);
    clock.Advance(60'000);
    EXPECT_EQ(RemainingSeconds(fresh), 29 * 60);
    // The time of day jumps; the monotonic clock does not.
    const int hour = (22 + step_hours + 24) % 24;
    // A step of 23 hours from 22:41 lands on 21:41 of the next date, so the day moves along with
    // the hour.
    clock.Set(LocalTime{2026, 6, step_hours == 23 ? 2 : 1, hour, 41, 0, 0});
    EXPECT_EQ(RemainingSeconds(fresh), 29 * 60);
    EXPECT_EQ(RemainingTimeText(fresh), "00:29:00");
    EXPECT_FALSE(SessionOver(fresh));
    // One minute has already run, so 29 minutes less a second leaves exactly one second of the
    // original 30 minutes.
    clock.Advance(29 * 60'000 - 1000);
    EXPECT_EQ(RemainingSeconds(fresh), 1);
    EXPECT_FALSE(SessionOver(fresh));
    clock.Advance(1000);
    EXPECT_TRUE(SessionOver(fresh));
  }
}

TEST_F(SessionClockTest, ANewSessionEndIsMeasuredAfresh) {
  s.session.ComPort = kLocalMode;
  s.session.SessionEnd = 12 * 3600 + 1;
  clock.SetTime(12, 0, 0);
  EXPECT_EQ(RemainingSeconds(s), 1);
  // The clock stands still here; only SessionEnd changes. That alone must drop the earlier
  // measurement, or the reading would stay at 1 instead of 93600 - 43200 = 50400.
  s.session.SessionEnd = kDay + 7200;
  EXPECT_EQ(RemainingSeconds(s), kDay + 7200 - 12 * 3600);
  EXPECT_FALSE(SessionOver(s));
}

TEST_F(SessionClockTest, AnEndADayOrMoreAwayIsCountedAcrossTheDays) {
  struct Case {
    const char* name;
    LocalTime start;
    std::int32_t seconds_left;
  };
  // The midnight rule would take a day off these ends, so a caller with exactly one day left would
  // start with none. StartSessionClock therefore has to make the full number of seconds count.
  const Case cases[] = {
      {"a day exactly, from the last second of a year", {2026, 12, 31, 23, 59, 59, 0}, kDay},
      {"a day and ten minutes, over a leap day", {2028, 2, 28, 23, 0, 0, 0}, kDay + 600},
      {"a week", {2026, 6, 1, 0, 0, 0, 0}, 7 * kDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorState fresh;
    fresh.clock = &clock;
    fresh.session.ComPort = kLocalMode;
    fresh.session.SecondsLeft = c.seconds_left;
    clock.Set(c.start);
    StartSessionClock(fresh);
    EXPECT_EQ(RemainingSeconds(fresh), c.seconds_left);
    clock.Advance(1000);
    EXPECT_EQ(RemainingSeconds(fresh), c.seconds_left - 1);
    // Unseen for most of the time, as with the shell open.
    clock.Advance((c.seconds_left - 2) * 1000LL);
    EXPECT_EQ(RemainingSeconds(fresh), 1);
    EXPECT_FALSE(SessionOver(fresh));
    clock.Advance(1000);
    EXPECT_TRUE(SessionOver(fresh));
    // Below zero the count runs on without folding at a day: three days past the end reads as
    // -259200.
    clock.Advance(3 * kDay * 1000LL);
    EXPECT_EQ(RemainingSeconds(fresh), -3 * kDay);
  }
}

TEST_F(SessionClockTest, AnEndUnderADayAwayKeepsTheMidnightRule) {
  s.session.ComPort = kLocalMode;
  s.session.SecondsLeft = kDay - 1;
  clock.Set(LocalTime{2026, 3, 1, 12, 0, 0, 0});
  StartSessionClock(s);
  // The end may lie well beyond kDay: 43200 + 86399 = 129599. At 11:59:58 the next day 129599 -
  // 43198 = 86401, and the rule takes off a day to leave 1.
  EXPECT_EQ(s.session.SessionEnd, 12 * 3600 + kDay - 1);
  EXPECT_EQ(RemainingTimeText(s), "23:59:59");
  clock.Advance((kDay - 2) * 1000LL);  // 11:59:58 the next day
  EXPECT_EQ(RemainingSeconds(s), 1);
}

TEST_F(SessionClockTest, SessionOverOnLostCarrierOutsideLocalMode) {
  EXPECT_FALSE(SessionOver(s));
  line->carrier = false;
  EXPECT_TRUE(SessionOver(s));
  // In local mode the carrier is not consulted, so the line that is still down no longer ends the
  // session.
  s.session.ComPort = kLocalMode;
  EXPECT_FALSE(SessionOver(s));
}

TEST_F(SessionClockTest, NoTimeLeftAtTheStartIsOver) {
  s.session.SessionEnd = 12 * 3600;
  EXPECT_TRUE(SessionOver(s));
}

TEST_F(SessionClockTest, RemainingTimeTextKeepsTwoCharactersEachAndEveryHour) {
  struct Case {
    std::int32_t remaining;
    const char* text;
  };
  // Each part is divided toward zero and carries its own sign. Minutes and seconds keep their
  // first two characters, so -600 seconds gives -10 minutes and shows as "-1". Hours are not cut:
  // 363725 seconds shows 101.
  const Case cases[] = {
      {3725, "01:02:05"},  {0, "00:00:00"},       {59, "00:00:59"},
      {36000, "10:00:00"}, {363725, "101:02:05"}, {-5, "00:00:-5"},
      {-3725, "-1:-2:-5"}, {-600, "00:-1:00"},    {86399, "23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remaining);
    DoorState fresh;
    fresh.clock = &clock;
    clock.SetTime(12, 0, 0);
    // The midnight rule counts a day more for ends a day away.
    std::int32_t end = 12 * 3600 + c.remaining;
    // True just when c.remaining is a day or more. For 363725 the end becomes 493325, which at
    // noon reads 450125 and, less a day, 363725 again; 86399 stays below the limit and needs
    // nothing added.
    if (end - kDay >= 12 * 3600) end += kDay;
    fresh.session.SessionEnd = end;
    EXPECT_EQ(RemainingTimeText(fresh), c.text);
  }
}

TEST_F(SessionClockTest, TheChatLogIsCreatedThenAppendedToWithDosLineEnds) {
  auto dir = ScratchDir();
  s.config.Logfile = "NATTER.LOG";
  OpenChatLog(s);
  AppendLogLine(s, "\x1b[1;31m\x1b[40mJane entered");
  CloseChatLog(s);
  EXPECT_EQ(FileText(dir / "NATTER.LOG"), "\x1b[1;31m\x1b[40mJane entered\r\n");

  // The same name in another case must find the existing file and append to it, even where the
  // file system tells the two names apart.
  s.config.Logfile = "natter.log";
  OpenChatLog(s);
  AppendLogLine(s, "second");
  // An empty line is still a line and writes its CR LF.
  AppendLogLine(s, "");
  CloseChatLog(s);
  EXPECT_EQ(FileText(dir / "NATTER.LOG"), "\x1b[1;31m\x1b[40mJane entered\r\nsecond\r\n\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "natter.log"));
}

TEST_F(SessionClockTest, TwoNodesSharingALogWriteAfterEachOther) {
  auto dir = ScratchDir();
  DoorState other;
  s.config.Logfile = other.config.Logfile = "LOGS\\CHAT.LOG";
  // The configured name has a backslash and upper-case LOGS, yet must reach this lower-case
  // directory. The new file itself takes its name as configured.
  std::filesystem::create_directory(dir / "logs");
  OpenChatLog(s);
  OpenChatLog(other);
  AppendLogLine(s, "node one");
  AppendLogLine(other, "node two");
  // Each write has to go to the current end of the file. Node one's own position would still be
  // 10, just after its first line, and this line would overwrite "node two".
  AppendLogLine(s, "node one again");
  CloseChatLog(s);
  CloseChatLog(other);
  EXPECT_EQ(FileText(dir / "logs" / "CHAT.LOG"), "node one\r\nnode two\r\nnode one again\r\n");
}

TEST_F(SessionClockTest, ALogThatCannotBeOpenedIsARunTimeError) {
  ScratchDir();
  s.config.Logfile = "NOWHERE\\NATTER.LOG";
  EXPECT_EQ(RunErrorOf(OpenChatLog), run_error::kPathNotFound);

  // A directory where the log should be is refused as access denied, unlike a directory that does
  // not exist on the way to it.
  std::filesystem::create_directory("ADIR");
  s.config.Logfile = "ADIR";
  EXPECT_EQ(RunErrorOf(OpenChatLog), run_error::kAccessDenied);

  // A device is no log: its writes would never be kept anywhere.
  if (std::filesystem::exists("/dev/full")) {
    s.config.Logfile = "/dev/full";
    EXPECT_EQ(MessageOf(OpenChatLog),
              "Runtime error 5: File access denied (/dev/full: not a regular file)");
  }
}

TEST_F(SessionClockTest, ALogErrorNamesTheLogOrTheConfigurationThatGaveNoName) {
  auto dir = ScratchDir();
  s.ConfigFileName = "NATTER1.CFG";
  s.config.Logfile = "";
  // The missing configuration says where it was looked for and what to do.
  const std::string missing = MessageOf(OpenChatLog);
  // rfind with position 0 matches only at the start of the text. The samples path after "from /"
  // depends on the installation, so the start and the end of the message are checked separately.
  EXPECT_EQ(missing.rfind("Runtime error 2: File not found (NATTER1.CFG: not in " +
                              std::filesystem::current_path().string() +
                              "; copy the samples there from /",
                          0),
            0u)
      << missing;
  EXPECT_NE(missing.find("/samples, or name the configuration with /C:FILE)"), std::string::npos)
      << missing;
  // The temporary stream closes at the end of this statement, so the file exists before the next
  // open. Its presence alone changes the message from a file not found to a name not given.
  std::ofstream("NATTER1.CFG") << "\r\n";
  EXPECT_EQ(MessageOf(OpenChatLog),
            "Runtime error 2: File not found (no log file name in NATTER1.CFG)");
  s.config.Logfile = "NOWHERE\\NATTER.LOG";
  EXPECT_EQ(MessageOf(OpenChatLog), "Runtime error 3: Path not found (NOWHERE\\NATTER.LOG)");
}

TEST_F(SessionClockTest, AFifoAsTheLogIsAnErrorAtOnceInsteadOfBlocking) {
  auto dir = ScratchDir();
  ASSERT_EQ(mkfifo("NATTER.LOG", 0644), 0);
  s.config.Logfile = "NATTER.LOG";
  // Nobody reads the FIFO: a blocking open would never return.
  EXPECT_EQ(MessageOf(OpenChatLog),
            "Runtime error 5: File access denied (NATTER.LOG: not a regular file)");
  // After a refused open the log holds no descriptor.
  EXPECT_LT(s.Log.fd, 0);
}

// A disk that fills in the middle of a line: the file size limit gives the same
// short write, then the failure, without a real full disk. The line waits, whole,
// and the chat goes on.
TEST_F(SessionClockTest, AWriteThatFailsLeavesTheLogOnItsLastWholeLine) {
  auto dir = ScratchDir();
  s.config.Logfile = "NATTER.LOG";
  OpenChatLog(s);
  AppendLogLine(s, "\x1b[0;32m\x1b[40mfirst whole line");
  const std::string kept = FileText(dir / "NATTER.LOG");

  // A write past the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
  // lets the write fail with an error that the log can handle.
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  // The two color codes take 7 + 5 = 12 bytes, so the limit cuts the line right after them, before
  // its first letter. Only the soft limit is lowered, which lets the test raise it again.
  limit.rlim_cur = kept.size() + 12;
  setrlimit(RLIMIT_FSIZE, &limit);
  const std::string message =
      MessageOf([](DoorState& d) { AppendLogLine(d, "\x1b[0;32m\x1b[40mcut by the full disk"); });
  // The results are collected now and checked after the limit is lifted, because the limit holds
  // for the whole process, including a test report written to a file.
  const std::string after_failure = FileText(dir / "NATTER.LOG");
  const std::uint64_t waiting = LogLinesLost(s.Log);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_EQ(message, "no run-time error");
  // The 12 bytes that fitted have to be taken back, or the next line would follow half a line.
  EXPECT_EQ(after_failure, kept);
  EXPECT_EQ(waiting, 1u);
  // With room again the line that waited goes first, whole.
  AppendLogLine(s, "next line");
  CloseChatLog(s);
  EXPECT_EQ(FileText(dir / "NATTER.LOG"),
            kept + "\x1b[0;32m\x1b[40mcut by the full disk\r\nnext line\r\n");
  EXPECT_EQ(LogLinesLost(s.Log), 0u);
}

}  // namespace
}  // namespace natter
