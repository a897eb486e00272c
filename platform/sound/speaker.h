// The PC speaker seam: a tone of a given frequency until switched off. Backends
// (chosen by NATTER_SPEAKER=none|bell|pcspkr|audio|wav:FILE) live in speaker.cpp,
// wav_file.cpp and sound_card.cpp. How long a tone lasts is up to the caller,
// who times it with the clock; backends that write samples measure it the same way.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace natter {

class Clock;
class PcConsole;

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void Sound(int hertz) = 0;
  virtual void NoSound() = 0;
  // Stops the sound with plain system calls only, so that a release handler run
  // from a signal handler can silence the speaker.
  virtual void StopFromSignal() noexcept {}
};

// The backend named by the setting (empty: the automatic choice, made at the first
// tone: the PC speaker through evdev, else KIOCSOUND on a virtual console, else the
// sound card when the machine has one, else the bell). "pcspkr" is evdev or else KIOCSOUND. A named
// backend that cannot be opened gives the bell; an unknown name the automatic choice. The clock
// times the tones (the wav backend writes what was played, as it was played). The bell rings the
// console given (the terminal sounds it when it draws), or /dev/tty without one.
std::unique_ptr<Speaker> OpenSpeaker(std::string_view setting, const Clock& clock,
                                     PcConsole* console = nullptr);
// The automatic choice, with the directory whose entries are the machine's sound
// devices: without any the sound card's library is never loaded.
std::unique_ptr<Speaker> OpenAutomaticSpeaker(const Clock& clock, PcConsole* console,
                                              const char* sound_devices = "/dev/snd");
// Whether the directory has an entry (a sound device node).
bool HasSoundDevice(const char* directory);

}  // namespace natter
