// The speaker backends that drive a device at once (none, the bell, the PC speaker
// through evdev or KIOCSOUND), the choice among all backends, and the timeline and
// synthesiser the sample-writing backends share.
#include "platform/sound/speaker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <utility>

#include "platform/pc/clock.h"
#include "platform/pc/pc_console.h"
#include "platform/sound/backends.h"
#include "platform/unique_fd.h"

namespace natter {

std::optional<ToneTimeline::Stretch> ToneTimeline::Change(int hertz) {
  const std::int64_t now = clock_.MonotonicMs();
  if (!started_) {
    if (hertz == 0) return std::nullopt;
    started_ = true;
    origin_ms_ = now;
    hertz_ = hertz;
    return std::nullopt;
  }
  // A silence is measured when the next tone starts; until then there is nothing.
  if (hertz == 0 && hertz_ == 0) return std::nullopt;
  const std::int64_t target = (now - origin_ms_) * rate_ / 1000;
  Stretch done{hertz_, target - samples_done_};
  samples_done_ = target;
  hertz_ = hertz;
  if (done.samples <= 0) return std::nullopt;
  return done;
}

namespace {

// The sine of a phase given in cycles (0 to 1), as a polynomial: well within
// a 16-bit sample's step, and the door needs no maths library for one tone.
double SineOfCycle(double phase) {
  double x = 2 * std::numbers::pi * (phase < 0.5 ? phase : phase - 1);  // -pi to pi
  if (x > std::numbers::pi / 2) x = std::numbers::pi - x;
  if (x < -std::numbers::pi / 2) x = -std::numbers::pi - x;
  const double x2 = x * x;
  return x *
         (1 -
          x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72 * (1 - x2 / 110 * (1 - x2 / 156))))));
}

}  // namespace

void ToneSynth::Render(int hertz, std::int64_t count, std::vector<std::int16_t>& out) {
  if (hertz <= 0) {
    out.insert(out.end(), static_cast<std::size_t>(count), 0);
    phase_ = 0;
    return;
  }
  // A third of full scale: loud enough to hear, far from clipping.
  constexpr double kAmplitude = 32767.0 / 3;
  const double step = static_cast<double>(hertz) / rate_;
  for (std::int64_t i = 0; i < count; ++i) {
    const double sample = kAmplitude * SineOfCycle(phase_);
    out.push_back(static_cast<std::int16_t>(sample < 0 ? sample - 0.5 : sample + 0.5));
    phase_ += step;
    if (phase_ >= 1) phase_ -= 1;
  }
}

namespace {

constexpr const char* kPcspkrDevice = "/dev/input/by-path/platform-pcspkr-event-spkr";
// The PC's timer input clock; KIOCSOUND takes the divisor.
constexpr int kPitClockHz = 1193180;

class NoSpeaker final : public Speaker {
 public:
  void Sound(int) override {}
  void NoSound() override {}
};

// The terminal bell, once for each run of tones: a paging cycle sounds many tones
// and ends with NoSound, so the sysop hears one bell per cycle.
class BellSpeaker final : public Speaker {
 public:
  explicit BellSpeaker(PcConsole* console) : console_(console) {
    if (console_ == nullptr) tty_.reset(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  }
  void Sound(int) override {
    if (ringing_) return;
    ringing_ = true;
    if (console_ != nullptr) {
      console_->Bell();
    } else if (tty_) {
      [[maybe_unused]] ssize_t n = ::write(tty_.get(), "\a", 1);
    }
  }
  void NoSound() override { ringing_ = false; }

 private:
  PcConsole* console_;
  UniqueFd tty_;
  bool ringing_ = false;
};

// The PC speaker through the kernel's pcspkr input device.
class EvdevSpeaker final : public Speaker {
 public:
  explicit EvdevSpeaker(UniqueFd fd) : fd_(std::move(fd)) {}
  ~EvdevSpeaker() override { StopFromSignal(); }
  void Sound(int hertz) override { Send(hertz > 0 ? hertz : 0); }
  void NoSound() override { Send(0); }
  void StopFromSignal() noexcept override { Send(0); }

 private:
  void Send(int value) noexcept {
    input_event ev{};
    ev.type = EV_SND;
    ev.code = SND_TONE;
    ev.value = value;
    [[maybe_unused]] ssize_t n = ::write(fd_.get(), &ev, sizeof ev);
  }
  UniqueFd fd_;
};

// The PC speaker through a virtual console's tone generator.
class ConsoleToneSpeaker final : public Speaker {
 public:
  explicit ConsoleToneSpeaker(UniqueFd fd) : fd_(std::move(fd)) {}
  ~ConsoleToneSpeaker() override { StopFromSignal(); }
  void Sound(int hertz) override {
    ::ioctl(fd_.get(), KIOCSOUND, hertz > 0 ? kPitClockHz / hertz : 0);
  }
  void NoSound() override { StopFromSignal(); }
  void StopFromSignal() noexcept override { ::ioctl(fd_.get(), KIOCSOUND, 0); }

 private:
  UniqueFd fd_;
};

std::unique_ptr<Speaker> OpenEvdev() {
  UniqueFd fd(::open(kPcspkrDevice, O_WRONLY | O_CLOEXEC));
  if (!fd) return nullptr;
  return std::make_unique<EvdevSpeaker>(std::move(fd));
}

// The local console when it is a Linux virtual console that lets us sound tones:
// a device NATTER_CONSOLE names, else the controlling terminal; never for a
// console that is only attached (or none), whose controlling terminal, if any,
// is not the sysop's.
std::unique_ptr<Speaker> OpenConsoleTone() {
  const char* name = std::getenv("NATTER_CONSOLE");
  const std::string_view setting = name != nullptr ? name : "";
  if (setting == "attach" || setting == "none") return nullptr;
  UniqueFd fd(
      ::open(setting.starts_with('/') ? name : "/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd) return nullptr;
  char type = 0;
  if (::ioctl(fd.get(), KDGKBTYPE, &type) != 0 || ::ioctl(fd.get(), KIOCSOUND, 0) != 0)
    return nullptr;
  return std::make_unique<ConsoleToneSpeaker>(std::move(fd));
}

std::unique_ptr<Speaker> OpenPcSpeaker() {
  if (auto sp = OpenEvdev()) return sp;
  return OpenConsoleTone();
}

// The automatic choice, made when the first tone sounds: most chats never page,
// and the sound card's library costs more memory than the rest of the door.
class ChoosingSpeaker final : public Speaker {
 public:
  ChoosingSpeaker(const Clock& clock, PcConsole* console, std::string sound_devices)
      : clock_(clock), console_(console), sound_devices_(std::move(sound_devices)) {}
  void Sound(int hertz) override { Chosen().Sound(hertz); }
  void NoSound() override {
    if (chosen_) chosen_->NoSound();
  }
  void StopFromSignal() noexcept override {
    if (Speaker* sp = chosen_.get()) sp->StopFromSignal();
  }

 private:
  Speaker& Chosen() {
    if (chosen_) return *chosen_;
    if (auto sp = OpenPcSpeaker()) {
      chosen_ = std::move(sp);
    } else if (auto card =
                   HasSoundDevice(sound_devices_.c_str()) ? OpenAudioSpeaker(clock_) : nullptr) {
      chosen_ = std::move(card);
    } else {
      chosen_ = std::make_unique<BellSpeaker>(console_);
    }
    return *chosen_;
  }

  const Clock& clock_;
  PcConsole* console_;
  std::string sound_devices_;
  std::unique_ptr<Speaker> chosen_;
};

}  // namespace

bool HasSoundDevice(const char* directory) {
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::unique_ptr<Speaker> OpenAutomaticSpeaker(const Clock& clock, PcConsole* console,
                                              const char* sound_devices) {
  return std::make_unique<ChoosingSpeaker>(clock, console, sound_devices);
}

std::unique_ptr<Speaker> OpenSpeaker(std::string_view setting, const Clock& clock,
                                     PcConsole* console) {
  std::unique_ptr<Speaker> named;
  if (setting == "none") return std::make_unique<NoSpeaker>();
  if (setting == "bell") return std::make_unique<BellSpeaker>(console);
  if (setting == "pcspkr") {
    named = OpenPcSpeaker();
  } else if (setting == "audio") {
    named = OpenAudioSpeaker(clock);
  } else if (setting.starts_with("wav:") && setting.size() > 4) {
    named = OpenWavSpeaker(std::string(setting.substr(4)), clock);
  } else {
    return OpenAutomaticSpeaker(clock, console);
  }
  if (named) return named;
  return std::make_unique<BellSpeaker>(console);
}

}  // namespace natter
