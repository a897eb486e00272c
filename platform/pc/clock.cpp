// The machine's clock.
#include "platform/pc/clock.h"

#include <sched.h>

#include <cerrno>
#include <ctime>

// A 32-bit time_t (armhf built without _TIME_BITS=64) runs out in 2038.
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits: build with -D_TIME_BITS=64");

namespace natter {

LocalTime SystemClock::Now() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The loops ask many times a second; the calendar is worked out once per second.
  if (ts.tv_sec != cached_second_) {
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    cached_.year = tm.tm_year + 1900;
    cached_.month = tm.tm_mon + 1;
    cached_.day = tm.tm_mday;
    cached_.hour = tm.tm_hour;
    cached_.minute = tm.tm_min;
    // A leap second shows as 60; the door's texts and counts know only 0 to 59.
    cached_.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    cached_second_ = ts.tv_sec;
  }
  LocalTime t = cached_;
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

std::int64_t MonotonicNowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::int64_t SystemClock::MonotonicMs() const { return MonotonicNowMs(); }

void SystemClock::DelayMs(int ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // A signal that is handled and returns must not cut the pause short.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void SystemClock::GiveWay() { sched_yield(); }

}  // namespace natter
