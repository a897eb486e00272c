// Pieces shared by the speaker backends that produce samples (the WAV file and the
// sound card): the clock-timed record of what sounded, and the tone synthesiser.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound/speaker.h"

namespace natter {

// Turns Sound/NoSound calls into finished stretches of tone or silence, measured on
// the clock. The record starts at the first tone, so the wait before it (a caller
// typing a reason) is not part of it; a silence is known only when the next tone
// starts, so trailing silence is never part of it either. Lengths are counted from
// the first tone on, so rounding never accumulates.
class ToneTimeline {
 public:
  struct Stretch {
    int hertz = 0;  // 0: silence
    std::int64_t samples = 0;
  };

  ToneTimeline(const Clock& clock, int sample_rate) : clock_(clock), rate_(sample_rate) {}
  // The stretch that the change to hertz (0: off) has just finished, if any.
  std::optional<Stretch> Change(int hertz);
  int Hertz() const { return hertz_; }

 private:
  const Clock& clock_;
  int rate_;
  bool started_ = false;
  std::int64_t origin_ms_ = 0;
  std::int64_t samples_done_ = 0;
  int hertz_ = 0;
};

// A sine tone that keeps its phase across calls, so consecutive tones join without
// a click; silence resets the phase so the next tone starts at zero.
class ToneSynth {
 public:
  explicit ToneSynth(int sample_rate) : rate_(sample_rate) {}
  // Appends count samples of hertz (0: silence) to out.
  void Render(int hertz, std::int64_t count, std::vector<std::int16_t>& out);

 private:
  int rate_;
  double phase_ = 0;  // in cycles, 0 to 1
};

constexpr int kWavSampleRate = 8000;

std::unique_ptr<Speaker> OpenWavSpeaker(const std::string& path, const Clock& clock);
// Null when there is no sound card (or no ALSA in the build). Tests name ALSA's
// "null" device, which takes samples without a card.
std::unique_ptr<Speaker> OpenAudioSpeaker(const Clock& clock, const char* device = "default");

}  // namespace natter
