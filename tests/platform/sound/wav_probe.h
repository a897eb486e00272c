// Reads back a 16-bit mono PCM WAV file and measures it, so tests check what was
// written into the file rather than what the writer meant to write.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace natter::wav_probe {

struct Wav {
  std::string error;  // empty when the file is a well-formed PCM WAV file
  int rate = 0, channels = 0, bits = 0;
  std::uint32_t header_data_bytes = 0;
  std::size_t file_bytes = 0;
  std::vector<std::int16_t> samples;

  double Seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0; }
};

inline std::uint32_t Le(const std::vector<unsigned char>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

inline Wav Read(const std::string& path) {
  Wav w;
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  w.file_bytes = b.size();
  if (b.size() < 44) {
    w.error = "shorter than a header";
    return w;
  }
  if (std::string(b.begin(), b.begin() + 4) != "RIFF" ||
      std::string(b.begin() + 8, b.begin() + 16) != "WAVEfmt " ||
      std::string(b.begin() + 36, b.begin() + 40) != "data" || Le(b, 20, 2) != 1) {
    w.error = "not a PCM WAV header";
    return w;
  }
  w.channels = static_cast<int>(Le(b, 22, 2));
  w.rate = static_cast<int>(Le(b, 24, 4));
  w.bits = static_cast<int>(Le(b, 34, 2));
  w.header_data_bytes = Le(b, 40, 4);
  if (Le(b, 4, 4) != 36 + w.header_data_bytes) w.error = "RIFF size disagrees with data size";
  if (w.header_data_bytes != b.size() - 44) w.error = "data size disagrees with the file";
  for (std::size_t at = 44; at + 1 < b.size(); at += 2)
    w.samples.push_back(static_cast<std::int16_t>(Le(b, at, 2)));
  return w;
}

// The frequency of samples [from, to), from the first and last rising zero
// crossings (placed between samples by linear interpolation); 0 for silence.
inline double Hertz(const Wav& w, std::size_t from, std::size_t to) {
  if (to > w.samples.size()) to = w.samples.size();
  double energy = 0;
  for (std::size_t i = from; i < to; ++i) energy += double(w.samples[i]) * w.samples[i];
  if (to <= from || std::sqrt(energy / double(to - from)) < 100) return 0;
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    double a = w.samples[i - 1], b = w.samples[i];
    if (a < 0 && b >= 0) {
      double t = double(i - 1) + (-a) / (b - a);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * w.rate / (last - first);
}

// The frequency heard in each window of window_ms, a few milliseconds trimmed at
// both ends so that a window never straddles a change of tone.
inline std::vector<double> Windows(const Wav& w, int window_ms) {
  std::vector<double> tones;
  const std::size_t size = static_cast<std::size_t>(w.rate) * window_ms / 1000;
  const std::size_t trim = static_cast<std::size_t>(w.rate) * 4 / 1000;
  for (std::size_t at = 0; size > 0 && at + size <= w.samples.size(); at += size)
    tones.push_back(Hertz(w, at + trim, at + size - trim));
  return tones;
}

// How far an estimate may be off: the interpolation is a little rough near the
// top of the range, and cycles one hertz apart must still be told apart below it.
inline double Tolerance(double hertz) { return hertz * 0.0006 > 0.3 ? hertz * 0.0006 : 0.3; }

}  // namespace natter::wav_probe
