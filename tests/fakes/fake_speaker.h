// A speaker for tests: records each call with the clock's time, so a test checks
// frequencies and lengths without a sound.
#pragma once

#include <utility>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/sound/speaker.h"

namespace natter {

class FakeSpeaker final : public Speaker {
 public:
  explicit FakeSpeaker(const Clock& clock) : clock_(clock) {}
  void Sound(int hertz) override { events.emplace_back(clock_.MonotonicMs(), hertz); }
  void NoSound() override { events.emplace_back(clock_.MonotonicMs(), 0); }
  void StopFromSignal() noexcept override { ++stops_from_signal; }
  std::vector<std::pair<long long, int>> events;  // (monotonic ms, hertz or 0)
  int stops_from_signal = 0;

 private:
  const Clock& clock_;
};

}  // namespace natter
