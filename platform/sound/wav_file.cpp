// The wav:FILE speaker: the tones and silences, as they were played and timed by
// the clock, written into a 16-bit mono PCM WAV file. Samples go out as each tone
// ends and the header's sizes are brought up to date at every NoSound, so a door
// that is killed in the middle of paging still leaves a playable file.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/sound/backends.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace natter {
namespace {

constexpr std::size_t kHeaderBytes = 44;
constexpr std::uint32_t kMaxDataBytes = 0xFFFFFFFFu - kHeaderBytes;
constexpr std::int64_t kChunkSamples = 4096;

void PutLe(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, kHeaderBytes> Header(std::uint32_t data_bytes) {
  std::array<std::uint8_t, kHeaderBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  PutLe(&h[4], 36 + data_bytes, 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  PutLe(&h[16], 16, 4);  // fmt chunk size
  PutLe(&h[20], 1, 2);   // PCM
  PutLe(&h[22], 1, 2);   // mono
  PutLe(&h[24], kWavSampleRate, 4);
  PutLe(&h[28], kWavSampleRate * 2, 4);  // bytes per second
  PutLe(&h[32], 2, 2);                   // bytes per frame
  PutLe(&h[34], 16, 2);                  // bits per sample
  std::memcpy(&h[36], "data", 4);
  PutLe(&h[40], data_bytes, 4);
  return h;
}

class WavSpeaker final : public Speaker {
 public:
  WavSpeaker(UniqueFd fd, const Clock& clock)
      : fd_(std::move(fd)), timeline_(clock, kWavSampleRate), synth_(kWavSampleRate) {
    auto h = Header(0);
    ok_ = WriteAll(fd_.get(), h.data(), h.size()) == 0;
  }
  ~WavSpeaker() override { NoSound(); }
  void Sound(int hertz) override { Emit(timeline_.Change(hertz > 0 ? hertz : 0)); }
  void NoSound() override {
    Emit(timeline_.Change(0));
    StopFromSignal();
  }
  // Only the header is left to settle; the samples are already in the file.
  void StopFromSignal() noexcept override {
    if (!ok_) return;
    std::uint8_t size[4];
    PutLe(size, 36 + data_bytes_, 4);
    [[maybe_unused]] ssize_t a = ::pwrite(fd_.get(), size, 4, 4);
    PutLe(size, data_bytes_, 4);
    [[maybe_unused]] ssize_t b = ::pwrite(fd_.get(), size, 4, 40);
  }

 private:
  void Emit(std::optional<ToneTimeline::Stretch> stretch) {
    if (!stretch || !ok_) return;
    std::int64_t left = stretch->samples;
    while (left > 0 && ok_) {
      std::int64_t n = left < kChunkSamples ? left : kChunkSamples;
      if (data_bytes_ + 2 * n > kMaxDataBytes) return;
      samples_.clear();
      synth_.Render(stretch->hertz, n, samples_);
      bytes_.resize(samples_.size() * 2);
      for (std::size_t i = 0; i < samples_.size(); ++i)
        PutLe(&bytes_[2 * i], static_cast<std::uint16_t>(samples_[i]), 2);
      ok_ = WriteAll(fd_.get(), bytes_.data(), bytes_.size()) == 0;
      if (ok_) data_bytes_ += static_cast<std::uint32_t>(bytes_.size());
      left -= n;
    }
  }

  UniqueFd fd_;
  bool ok_ = false;
  std::uint32_t data_bytes_ = 0;
  ToneTimeline timeline_;
  ToneSynth synth_;
  std::vector<std::int16_t> samples_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::unique_ptr<Speaker> OpenWavSpeaker(const std::string& path, const Clock& clock) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return nullptr;
  return std::make_unique<WavSpeaker>(std::move(fd), clock);
}

}  // namespace natter
