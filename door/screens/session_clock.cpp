// The session clock (how long the caller may still stay) and the chat log.
//
// The time left is measured against the time of day, as the door file gives it. An
// end after midnight that passes while no loop reads the clock (help screen or shell
// open during the end second) would make the time left jump to almost a full day;
// the lowest reading is kept so that such a jump is seen as the end having passed.
// An end a day or more away (boards give unlimited callers 1440 minutes or more)
// would read as a day too early by that rule; it is measured on the calendar
// instead, counting the days since the one the end was set on.
//
// The chat log has no buffer of ours: each line is one write() on a descriptor
// opened for appending, so a crash loses nothing written and nodes sharing one log
// never mix their lines.
#include "door/screens/session_clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "door/screens/output.h"
#include "door/screens/text_helpers.h"
#include "platform/pc/clock.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/run_error.h"

namespace natter {
namespace {

constexpr std::int32_t kDay = 86400;
// A rise larger than this between two readings cannot come from clock adjustments
// (a daylight-saving change is an hour): the day rolled past the end.
constexpr std::int64_t kRollOverRise = kDay / 2;

std::string TwoDigits(std::int32_t n) {
  std::string text = std::to_string(n);
  if (text.size() > 2) text.resize(2);
  if (text.size() == 1) text.insert(0, "0");
  return text;
}

// Ends far in the past stay in the past instead of wrapping into the future.
std::int32_t Clamped(std::int64_t seconds) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(seconds, INT32_MIN, INT32_MAX));
}

// Days since 1970-01-01 of a calendar date (proleptic Gregorian).
std::int64_t DayNumber(const LocalTime& t) {
  const std::int64_t year = t.month <= 2 ? t.year - 1 : t.year;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t month = t.month > 2 ? t.month - 3 : t.month + 9;
  const std::int64_t day_of_year = (153 * month + 2) / 5 + t.day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

void StartSessionClock(DoorState& s) {
  const LocalTime now = s.clock->Now();
  const std::int64_t end =
      static_cast<std::int64_t>(SecondsSinceMidnight(now)) + s.session.SecondsLeft;
  s.session.SessionEnd = end;
  s.Watch = SessionWatch{end};
  s.Watch.DaysCounted = s.session.SecondsLeft >= kDay;
  s.Watch.StartDay = DayNumber(now);
}

std::int32_t RemainingSeconds(DoorState& s) {
  const std::int64_t end = s.session.SessionEnd;
  const LocalTime time = s.clock->Now();
  SessionWatch& watch = s.Watch;
  if (watch.SessionEnd != end) watch = SessionWatch{end};
  if (watch.DaysCounted) {
    const std::int64_t days = DayNumber(time) - watch.StartDay;
    return Clamped(end - (days * kDay + SecondsSinceMidnight(time)));
  }

  std::int64_t now = SecondsSinceMidnight(time);
  if (end - kDay >= now) now += kDay;
  const std::int64_t remaining = end - now;
  if (remaining - watch.LowestRemaining > kRollOverRise) {
    // Counted on from the reading before the roll-over, so it is past the end.
    return Clamped(remaining - kDay);
  }
  if (remaining < watch.LowestRemaining) watch.LowestRemaining = remaining;
  return Clamped(remaining);
}

std::string RemainingTimeText(DoorState& s) {
  const std::int32_t left = RemainingSeconds(s);
  // A caller with 100 hours or more sees them all: two digits would show a
  // week as four days.
  const std::int32_t hours = left / 3600;
  return (hours < 100 ? TwoDigits(hours) : std::to_string(hours)) + ":" +
         TwoDigits((left / 60) % 60) + ":" + TwoDigits(left % 60);
}

bool SessionOver(DoorState& s) {
  if (s.session.ComPort != kLocalMode && !ComCarrier(s, s.session.ComPort)) return true;
  return RemainingSeconds(s) <= 0;
}

void OpenChatLog(DoorState& s) {
  CloseChatLog(s);
  // An empty name names no file; the report says where it should have come from,
  // most often a configuration that is not there.
  if (s.config.Logfile.empty()) {
    const bool config_there =
        FileExists(s.ConfigFileName) || !MatchWildcard(s.ConfigFileName).empty();
    RaiseRunError(run_error::kFileNotFound,
                  config_there ? "no log file name in " + s.ConfigFileName : s.ConfigFileName);
  }
  // An existing log is appended to and a missing one created: one open does both,
  // without a window in which another node's new log could be truncated.
  const int fd = OpenForAppend(s.config.Logfile);
  s.Log.fd = fd;
  s.Log.path = LinuxPath(s.config.Logfile);
}

void AppendLogLine(DoorState& s, std::string_view text) {
  std::string line(text);
  line += "\r\n";
  if (s.Log.fd < 0) RaiseRunError(run_error::kDiskWrite, s.config.Logfile);
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(s.Log.fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk took part of the line: it is taken back, so that the log ends
      // on its last whole line and the next session's first line starts a line.
      // Only while the torn part is still the end of the file, so no other node's
      // line goes with it.
      struct stat st {};
      const off_t end = lseek(s.Log.fd, 0, SEEK_CUR);
      if (done > 0 && end >= static_cast<off_t>(done) && fstat(s.Log.fd, &st) == 0 &&
          S_ISREG(st.st_mode) && st.st_size == end) {
        const int truncated = ftruncate(s.Log.fd, end - static_cast<off_t>(done));
        static_cast<void>(truncated);
      }
      RaiseRunError(run_error::kDiskWrite, s.Log.path);
    }
    done += static_cast<std::size_t>(n);
  }
}

void CloseChatLog(DoorState& s) {
  if (s.Log.fd >= 0) close(s.Log.fd);
  s.Log.fd = -1;
}

}  // namespace natter
