// The session clock: how long the caller may still stay.
//
// The end is a time of day, as the door file gives it, and the first reading for
// an end measures against the time of day; from then on the time left counts down
// on the monotonic clock, so that a step of the wall clock (an NTP step, date -s,
// a daylight-saving change) neither ends a chat nor gives the caller more time.
// For that first reading, an end after midnight that has passed would make the
// time left jump to almost a full day; the lowest reading is kept so that such a
// jump is seen as the end having passed. An end a day or more away (boards give
// unlimited callers 1440 minutes or more) would read as a day too early by that
// rule; it is measured on the calendar instead, counting the days since the one
// the end was set on.

#include "door/screens/session_clock.h"

#include <algorithm>
#include <string>

#include "door/screens/output.h"
#include "door/screens/text_helpers.h"
#include "platform/pc/clock.h"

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
  s.Watch.Anchored = true;
  s.Watch.AnchorRemaining = s.session.SecondsLeft;
  s.Watch.AnchorMonoMs = s.clock->MonotonicMs();
  s.Watch.AnchorMillisecond = now.millisecond;
}

namespace {

// The time left by the time of day alone.
std::int64_t RemainingByTimeOfDay(SessionWatch& watch, std::int64_t end, const LocalTime& time) {
  if (watch.DaysCounted) {
    const std::int64_t days = DayNumber(time) - watch.StartDay;
    return end - (days * kDay + SecondsSinceMidnight(time));
  }

  std::int64_t now = SecondsSinceMidnight(time);
  if (end - kDay >= now) now += kDay;
  const std::int64_t remaining = end - now;
  if (remaining - watch.LowestRemaining > kRollOverRise) {
    // Counted on from the reading before the roll-over, so it is past the end.
    return remaining - kDay;
  }
  if (remaining < watch.LowestRemaining) watch.LowestRemaining = remaining;
  return remaining;
}

// a / b rounded down, for b > 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

std::int32_t RemainingSeconds(DoorState& s) {
  const std::int64_t end = s.session.SessionEnd;
  SessionWatch& watch = s.Watch;
  if (watch.SessionEnd != end) watch = SessionWatch{end};
  const std::int64_t mono = s.clock->MonotonicMs();
  if (!watch.Anchored) {
    const LocalTime time = s.clock->Now();
    watch.AnchorRemaining = RemainingByTimeOfDay(watch, end, time);
    watch.AnchorMonoMs = mono;
    watch.AnchorMillisecond = time.millisecond;
    watch.Anchored = true;
  }
  // Whole seconds go by as the time of day's would have, from the millisecond
  // it was read at.
  const std::int64_t elapsed =
      FloorDiv(watch.AnchorMillisecond + (mono - watch.AnchorMonoMs), 1000);
  return Clamped(watch.AnchorRemaining - elapsed);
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

}  // namespace natter
