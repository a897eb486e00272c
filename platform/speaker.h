// The PC speaker seam: a tone of a given frequency until switched off. Backends
// (chosen by NATTER_SPEAKER=none|bell|pcspkr|audio|wav:FILE) live in speaker.cpp.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace natter {

class Clock;

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void Sound(int hertz) = 0;
  virtual void NoSound() = 0;
};

// The backend named by the setting (empty: the automatic choice). The clock
// times the tones (the wav backend writes what was played, as it was played).
std::unique_ptr<Speaker> OpenSpeaker(std::string_view setting, const Clock& clock);

// Records each call for tests: the frequency, 0 for off, and the clock time.
class FakeSpeaker final : public Speaker {
 public:
  explicit FakeSpeaker(const Clock& clock) : clock_(clock) {}
  void Sound(int hertz) override;
  void NoSound() override;
  std::vector<std::pair<long long, int>> events;  // (monotonic ms, hertz or 0)

 private:
  const Clock& clock_;
};

}  // namespace natter
