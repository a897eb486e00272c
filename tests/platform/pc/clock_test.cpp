// The fake clock runs the time of day and the date forward as a real one does; the
// system clock gives sane fields and a monotonic count.
#include "platform/pc/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "tests/fakes/fake_clock.h"

namespace natter {
namespace {

// Checks the two clocks behind the same readings. The fake one is set to a date, moved on by a
// number of milliseconds and compared field by field, with its monotonic count checked beside it.
// The system clock cannot be set, so its fields are checked for range and against localtime_r, and
// its count for not going back.
TEST(FakeClock, AdvanceCarriesIntoTheNextDayMonthAndYear) {
  struct Case {
    LocalTime from;
    std::int64_t ms;
    LocalTime to;
  };
  // The February rows cover the whole leap year rule: 2028 has a 29th, 2100 has none as a century
  // not divisible by 400, and 2000 has one.
  const Case cases[] = {
      {{2026, 1, 1, 0, 0, 0, 0}, 1500, {2026, 1, 1, 0, 0, 1, 500}},
      {{2026, 1, 1, 23, 59, 59, 0}, 1000, {2026, 1, 2, 0, 0, 0, 0}},
      {{2026, 1, 31, 23, 59, 59, 999}, 1, {2026, 2, 1, 0, 0, 0, 0}},
      {{2026, 2, 28, 12, 0, 0, 0}, 86400000, {2026, 3, 1, 12, 0, 0, 0}},
      {{2028, 2, 28, 12, 0, 0, 0}, 86400000, {2028, 2, 29, 12, 0, 0, 0}},
      {{2100, 2, 28, 12, 0, 0, 0}, 86400000, {2100, 3, 1, 12, 0, 0, 0}},
      {{2000, 2, 28, 12, 0, 0, 0}, 86400000, {2000, 2, 29, 12, 0, 0, 0}},
      {{2026, 12, 31, 23, 0, 0, 0}, 3600000, {2027, 1, 1, 0, 0, 0, 0}},
      {{2026, 4, 30, 10, 0, 0, 0}, 3 * 86400000LL, {2026, 5, 3, 10, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    clock.Set(c.from);
    clock.Advance(c.ms);
    const LocalTime t = clock.Now();
    EXPECT_EQ((std::array{t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}),
              (std::array{c.to.year, c.to.month, c.to.day, c.to.hour, c.to.minute, c.to.second,
                          c.to.millisecond}))
        << c.from.year << "-" << c.from.month << "-" << c.from.day << " + " << c.ms;
    // The count starts at 0 and Set does not move it, so it equals the time advanced.
    EXPECT_EQ(clock.MonotonicMs(), c.ms);
  }
}

TEST(FakeClock, DelayRunsBothClocksAndNegativeDoesNothing) {
  FakeClock clock;
  clock.SetTime(23, 59, 59);
  // Two seconds from 23:59:59 pass midnight, to 00:00:01.
  clock.DelayMs(2000);
  EXPECT_EQ(clock.MonotonicMs(), 2000);
  EXPECT_EQ(clock.Now().second, 1);
  EXPECT_EQ(clock.Now().hour, 0);
  clock.DelayMs(-50);
  EXPECT_EQ(clock.MonotonicMs(), 2000);
}

TEST(SystemClock, FieldsInRangeAndMonotonicNeverGoesBack) {
  SystemClock clock;
  const LocalTime t = clock.Now();
  EXPECT_GE(t.year, 2000);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
  EXPECT_TRUE(t.second >= 0 && t.second <= 59);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
  const std::int64_t a = clock.MonotonicMs();
  clock.DelayMs(0);
  // Equal is allowed, since both readings may fall in the same millisecond.
  EXPECT_GE(clock.MonotonicMs(), a);
}

// The calendar is worked out once a second and reused; every reading must still be
// the machine's local time of that moment.
TEST(SystemClock, EveryReadingIsTheLocalTimeOfItsSecond) {
  SystemClock clock;
  int compared = 0;
  for (int attempt = 0; attempt < 100 && compared < 3; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const LocalTime t = clock.Now();
    // The same second before and after means that Now() was read within it, so the comparison
    // below is exact.
    if (std::time(nullptr) != before) continue;  // the second turned while reading
    std::tm tm{};
    localtime_r(&before, &tm);
    EXPECT_EQ(t.year, tm.tm_year + 1900);
    EXPECT_EQ(t.month, tm.tm_mon + 1);
    EXPECT_EQ(t.day, tm.tm_mday);
    EXPECT_EQ(t.hour, tm.tm_hour);
    EXPECT_EQ(t.minute, tm.tm_min);
    // A leap second, which localtime_r may give as 60, is expected as 59.
    EXPECT_EQ(t.second, std::min(tm.tm_sec, 59));
    ++compared;
  }
  // Without this, a run in which every attempt was skipped would pass with nothing compared.
  EXPECT_EQ(compared, 3);
}

}  // namespace
}  // namespace natter
