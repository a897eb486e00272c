// The sound-card speaker through ALSA. The door has one thread and times its tones
// with the clock, so each tone is handed to the card when it ends, for the length
// it was measured to last: the sound trails the paging by one tone and a lead of
// 50 ms, and the door never blocks on the card. Short silences are played as silence to keep
// the rhythm; after a long one the card has run dry and is simply started again.
#include "platform/speaker_backends.h"

#ifdef NATTER_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace natter {

#ifdef NATTER_HAVE_ALSA
namespace {

constexpr int kAudioRate = 22050;
constexpr unsigned kLatencyUs = 500000;
constexpr std::int64_t kLongestSilence = kAudioRate / 4;
// Written ahead when the card starts, so that each tone is queued before the one
// before it has finished playing.
constexpr std::int64_t kLead = kAudioRate / 20;

class AudioSpeaker final : public Speaker {
 public:
  AudioSpeaker(snd_pcm_t* pcm, const Clock& clock)
      : pcm_(pcm), timeline_(clock, kAudioRate), synth_(kAudioRate) {}
  ~AudioSpeaker() override {
    NoSound();
    snd_pcm_nonblock(pcm_, 0);
    snd_pcm_drain(pcm_);
    snd_pcm_close(pcm_);
  }
  void Sound(int hertz) override { Play(timeline_.Change(hertz > 0 ? hertz : 0)); }
  void NoSound() override { Play(timeline_.Change(0)); }

 private:
  void Play(std::optional<ToneTimeline::Stretch> stretch) {
    if (!stretch) return;
    if (stretch->hertz == 0 && stretch->samples > kLongestSilence) return;
    samples_.clear();
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) synth_.Render(0, kLead, samples_);
    synth_.Render(stretch->hertz, stretch->samples, samples_);
    const std::int16_t* at = samples_.data();
    snd_pcm_uframes_t left = samples_.size();
    for (int tries = 0; left > 0 && tries < 3; ++tries) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, at, left);
      if (n == -EAGAIN) return;  // the card is full: this tone is lost, the door goes on
      if (n < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return;
        continue;
      }
      at += n;
      left -= static_cast<snd_pcm_uframes_t>(n);
    }
  }

  snd_pcm_t* pcm_;
  ToneTimeline timeline_;
  ToneSynth synth_;
  std::vector<std::int16_t> samples_;
};

// ALSA reports on stderr by default, which would scribble over the sysop's screen
// when the automatic choice finds no sound card.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<Speaker> OpenAudioSpeaker(const Clock& clock, const char* device) {
  snd_lib_error_set_handler(IgnoreAlsaError);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kAudioRate, 1,
                         kLatencyUs) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  // The card would otherwise wait for a full buffer (half a second) before playing.
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) == 0 &&
      snd_pcm_sw_params_set_start_threshold(pcm, sw, kLead) == 0)
    snd_pcm_sw_params(pcm, sw);
  return std::make_unique<AudioSpeaker>(pcm, clock);
}

#else

std::unique_ptr<Speaker> OpenAudioSpeaker(const Clock&, const char*) { return nullptr; }

#endif

}  // namespace natter
