// The local keyboard seam: a non-blocking key test and a key read that delivers an
// extended key as 0 followed by its scan code, as the PC BIOS does. The real
// keyboard is the terminal's (Terminal::keyboard, terminal.h); tests script the
// keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace natter {

class PcConsole;

// PC scan codes of the extended keys the programs use.
namespace scan {
constexpr std::uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65,
                       kF8 = 66, kF9 = 67, kF10 = 68;
constexpr std::uint8_t kShiftF1 = 84, kShiftF7 = 90, kShiftF8 = 91, kShiftF10 = 93;
constexpr std::uint8_t kAlt1 = 120, kAlt9 = 128;
constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                       kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
}  // namespace scan

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a key (or the scan code of an extended key) is waiting.
  virtual bool KeyPressed() = 0;
  // Waits for a key and returns it; an extended key gives 0, then its scan code.
  virtual std::uint8_t ReadKey() = 0;
  // A descriptor that becomes readable when a key may be waiting, -1 when none;
  // the programs wait in poll() on it.
  virtual int PollFd() const { return -1; }
  // Longest wait before KeyPressed must be asked again (a lone ESC pending, or no
  // descriptor to wake a wait); -1 when the descriptor says it all.
  virtual int PollTimeoutMs() const { return 50; }
  // A program's wait on PollFd ended for something else: nothing was waiting
  // there then, so the next drawing need not ask again (what came since ends the
  // next wait at once).
  virtual void PolledQuiet() {}
  // The Scroll Lock state of the keyboard (the sysop's "away" switch).
  virtual bool ScrollLock() const { return false; }
};

// A keyboard with no keys: the headless door.
class NoKeyboard final : public Keyboard {
 public:
  bool KeyPressed() override { return false; }
  int PollTimeoutMs() const override { return -1; }
  [[noreturn]] std::uint8_t ReadKey() override;  // waits until a signal ends the program
};

// Reads a line with local echo and editing (Backspace), as DOS line input does:
// the text is echoed on the console in its current color, Enter ends it (and
// moves to the next line), at most max_length characters are taken. Extended keys
// are ignored, ESC throws the typed text away, other control keys are ignored and
// a key past max_length rings the bell. A real keyboard draws the screen before
// it blocks. Characters from position marked_from on (0-based) are echoed in
// mark_color instead, to show what lies past a limit elsewhere.
std::string ReadConsoleLine(PcConsole& console, Keyboard& keyboard, std::size_t max_length = 255,
                            std::size_t marked_from = std::string::npos,
                            std::uint8_t mark_color = 12);

}  // namespace natter
