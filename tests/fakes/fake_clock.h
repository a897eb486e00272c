// A clock for tests: time stands still until the test sets or advances it, and a
// delay advances it, so no test waits for real time to pass.
#pragma once

#include <cstdint>

#include "platform/pc/clock.h"

namespace natter {

class FakeClock final : public Clock {
 public:
  LocalTime Now() const override { return now_; }
  std::int64_t MonotonicMs() const override { return mono_ms_; }
  void DelayMs(int ms) override { Advance(ms); }
  void GiveWay() override { ++ways_given; }

  void Set(const LocalTime& t) { now_ = t; }
  void SetTime(int hour, int minute, int second) {
    now_.hour = hour;
    now_.minute = minute;
    now_.second = second;
    now_.millisecond = 0;
  }
  // Runs both clocks forward; the time of day wraps at midnight into the next day.
  void Advance(std::int64_t ms) {
    if (ms <= 0) return;
    mono_ms_ += ms;
    constexpr std::int64_t kDayMs = 86400000;
    std::int64_t of_day =
        ((now_.hour * 60LL + now_.minute) * 60 + now_.second) * 1000 + now_.millisecond + ms;
    while (of_day >= kDayMs) {
      of_day -= kDayMs;
      NextDay();
    }
    now_.millisecond = static_cast<int>(of_day % 1000);
    of_day /= 1000;
    now_.second = static_cast<int>(of_day % 60);
    of_day /= 60;
    now_.minute = static_cast<int>(of_day % 60);
    now_.hour = static_cast<int>(of_day / 60);
  }

  int ways_given = 0;

 private:
  static int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && leap) return 29;
    return kDays[(month - 1) % 12];
  }
  void NextDay() {
    if (++now_.day > DaysInMonth(now_.year, now_.month)) {
      now_.day = 1;
      if (++now_.month > 12) {
        now_.month = 1;
        ++now_.year;
      }
    }
  }

  LocalTime now_{};
  std::int64_t mono_ms_ = 0;
};

}  // namespace natter
