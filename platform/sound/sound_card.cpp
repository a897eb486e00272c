// The sound-card speaker through ALSA. The door has one thread and times its tones
// with the clock, so each tone is handed to the card when it ends, for the length
// it was measured to last: the sound trails the paging by one tone and a lead of
// 50 ms, and the door never blocks on the card. Short silences are played as silence to keep
// the rhythm; after a long one the card has run dry and is simply started again.
// The sound library is loaded only when a run asks for the sound card: most never
// do, and it costs more memory than the rest of the door.
#include "platform/sound/backends.h"

#ifdef NATTER_HAVE_ALSA
#include <alsa/asoundlib.h>
#include <dlfcn.h>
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

// The library's functions the speaker uses, found in it when it is first needed.
struct Alsa {
  decltype(&snd_lib_error_set_handler) error_set_handler;
  decltype(&snd_pcm_open) open;
  decltype(&snd_pcm_set_params) set_params;
  decltype(&snd_pcm_close) close;
  decltype(&snd_pcm_nonblock) nonblock;
  decltype(&snd_pcm_drain) drain;
  decltype(&snd_pcm_state) state;
  decltype(&snd_pcm_writei) writei;
  decltype(&snd_pcm_recover) recover;
  decltype(&snd_pcm_sw_params_sizeof) sw_params_sizeof;
  decltype(&snd_pcm_sw_params_current) sw_params_current;
  decltype(&snd_pcm_sw_params_set_start_threshold) sw_params_set_start_threshold;
  decltype(&snd_pcm_sw_params) sw_params;
};

template <typename F>
bool Find(void* library, const char* name, F* f) {
  *f = reinterpret_cast<F>(dlsym(library, name));
  return *f != nullptr;
}

// Null when the library is not installed or lacks a function.
const Alsa* LoadAlsa() {
  static Alsa alsa;
  static bool tried = false, loaded = false;
  if (tried) return loaded ? &alsa : nullptr;
  tried = true;
  void* l = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (l == nullptr) return nullptr;
  loaded = Find(l, "snd_lib_error_set_handler", &alsa.error_set_handler) &&
           Find(l, "snd_pcm_open", &alsa.open) && Find(l, "snd_pcm_set_params", &alsa.set_params) &&
           Find(l, "snd_pcm_close", &alsa.close) && Find(l, "snd_pcm_nonblock", &alsa.nonblock) &&
           Find(l, "snd_pcm_drain", &alsa.drain) && Find(l, "snd_pcm_state", &alsa.state) &&
           Find(l, "snd_pcm_writei", &alsa.writei) && Find(l, "snd_pcm_recover", &alsa.recover) &&
           Find(l, "snd_pcm_sw_params_sizeof", &alsa.sw_params_sizeof) &&
           Find(l, "snd_pcm_sw_params_current", &alsa.sw_params_current) &&
           Find(l, "snd_pcm_sw_params_set_start_threshold", &alsa.sw_params_set_start_threshold) &&
           Find(l, "snd_pcm_sw_params", &alsa.sw_params);
  return loaded ? &alsa : nullptr;
}

class AudioSpeaker final : public Speaker {
 public:
  AudioSpeaker(const Alsa& alsa, snd_pcm_t* pcm, const Clock& clock)
      : alsa_(alsa), pcm_(pcm), timeline_(clock, kAudioRate), synth_(kAudioRate) {}
  ~AudioSpeaker() override {
    NoSound();
    alsa_.nonblock(pcm_, 0);
    alsa_.drain(pcm_);
    alsa_.close(pcm_);
  }
  void Sound(int hertz) override { Play(timeline_.Change(hertz > 0 ? hertz : 0)); }
  void NoSound() override { Play(timeline_.Change(0)); }

 private:
  void Play(std::optional<ToneTimeline::Stretch> stretch) {
    if (!stretch) return;
    if (stretch->hertz == 0 && stretch->samples > kLongestSilence) return;
    samples_.clear();
    if (alsa_.state(pcm_) != SND_PCM_STATE_RUNNING) synth_.Render(0, kLead, samples_);
    synth_.Render(stretch->hertz, stretch->samples, samples_);
    const std::int16_t* at = samples_.data();
    snd_pcm_uframes_t left = samples_.size();
    for (int tries = 0; left > 0 && tries < 3; ++tries) {
      snd_pcm_sframes_t n = alsa_.writei(pcm_, at, left);
      if (n == -EAGAIN) return;  // the card is full: this tone is lost, the door goes on
      if (n < 0) {
        if (alsa_.recover(pcm_, static_cast<int>(n), 1) < 0) return;
        continue;
      }
      at += n;
      left -= static_cast<snd_pcm_uframes_t>(n);
    }
  }

  const Alsa& alsa_;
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
  const Alsa* alsa = LoadAlsa();
  if (alsa == nullptr) return nullptr;
  alsa->error_set_handler(IgnoreAlsaError);
  snd_pcm_t* pcm = nullptr;
  if (alsa->open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
  if (alsa->set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kAudioRate, 1,
                       kLatencyUs) < 0) {
    alsa->close(pcm);
    return nullptr;
  }
  // The card would otherwise wait for a full buffer (half a second) before playing.
  std::vector<unsigned char> sw_space(alsa->sw_params_sizeof());
  auto* sw = reinterpret_cast<snd_pcm_sw_params_t*>(sw_space.data());
  if (alsa->sw_params_current(pcm, sw) == 0 &&
      alsa->sw_params_set_start_threshold(pcm, sw, kLead) == 0)
    alsa->sw_params(pcm, sw);
  return std::make_unique<AudioSpeaker>(*alsa, pcm, clock);
}

#else

std::unique_ptr<Speaker> OpenAudioSpeaker(const Clock&, const char*) { return nullptr; }

#endif

}  // namespace natter
