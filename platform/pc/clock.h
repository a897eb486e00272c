// The clock seam: time of day and date, a monotonic clock, a millisecond delay and
// giving the processor away.
// SystemClock reads the machine; FakeClock lets a test set the time and run it.
#pragma once

#include <cstdint>

namespace natter {

// The machine's monotonic clock in milliseconds, for the platform pieces that keep
// time themselves (queues, decoders, lines) rather than through a Clock.
std::int64_t MonotonicNowMs();

struct LocalTime {
  int year = 2026, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
  // Milliseconds on a clock that never goes back; only differences mean anything.
  virtual std::int64_t MonotonicMs() const = 0;
  virtual void DelayMs(int ms) = 0;
  // Lets a program that our last write woke (the reader of a pty or a socket on this
  // machine) run before this one goes on, when both wait for the same processor.
  virtual void GiveWay() = 0;
};

class SystemClock final : public Clock {
 public:
  LocalTime Now() const override;
  std::int64_t MonotonicMs() const override;
  void DelayMs(int ms) override;
  void GiveWay() override;

 private:
  mutable std::int64_t cached_second_ = -1;  // the second cached_ was worked out for
  mutable LocalTime cached_{};
};

// Time stands still until the test sets or advances it; DelayMs advances it.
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
  void Advance(std::int64_t ms);

  int ways_given = 0;

 private:
  LocalTime now_{};
  std::int64_t mono_ms_ = 0;
};

}  // namespace natter
