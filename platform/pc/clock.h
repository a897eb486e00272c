// The clock seam: time of day and date, a monotonic clock, a millisecond delay and
// giving the processor away.
// SystemClock reads the machine; tests give a clock of their own, set and run by hand.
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

}  // namespace natter
