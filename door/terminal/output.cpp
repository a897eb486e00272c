// Output routing and remote input: the one road by which the door writes to both
// screens and reads from both keyboards, and the thin port operations under it.
#include "door/terminal/output.h"

#include <poll.h>

#include <algorithm>

#include "door/terminal/colour_codes.h"
#include "door/terminal/serial_kit.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"

namespace natter {

void WriteBoth(DoorState& s, std::uint8_t port, std::string_view text, std::size_t limit) {
  if (port != kLocalMode && !ComCarrier(s, port)) return;
  std::string expanded = ExpandMacros(s, ExpandColorCodes(s, text, limit), limit);
  ComWrite(s, port, expanded);
  // A lone bell is the caller's: ringing the sysop for every paging beep would be noise.
  if (expanded == "\a") return;
  WriteConsoleDevice(s, expanded);
}

// The emulated console is there from the first moment, so text written before the
// device is opened is shown rather than lost.
void WriteConsoleDevice(DoorState& s, std::string_view text) { s.ConsoleDevice.Write(text); }

std::uint8_t PollKey(DoorState& s, std::uint8_t port) {
  if (s.keyboard != nullptr && s.keyboard->KeyPressed()) {
    std::uint8_t key = s.keyboard->ReadKey();
    if (key != 0) return key;
    // The scan code of an extended key is dropped; a bare 0 must not block the loop.
    if (s.keyboard->KeyPressed()) s.keyboard->ReadKey();
    return 0;
  }
  return ComRead(s, port);
}

void ComWrite(DoorState& s, std::uint8_t port, std::string_view text) {
  if (s.kit == nullptr) return;
  for (char c : text) s.kit->SioSendByte(port, static_cast<std::uint8_t>(c));
}

std::uint8_t ComRead(DoorState& s, std::uint8_t port) {
  if (s.kit == nullptr) return 0;
  int r = s.kit->SioReceiveByte(port, 0);
  if (r < 0) return 0;
  // A terminal whose Enter sends CR LF gets the CR alone through, as a telnet line
  // does; the LF would start every next row.
  const bool after_cr = s.CallerSentCr;
  s.CallerSentCr = r == '\r';
  if (r == '\n' && after_cr) return 0;
  return static_cast<std::uint8_t>(r);
}

bool ComCarrier(DoorState& s, std::uint8_t port) {
  return s.kit != nullptr && s.kit->SioCarrierDetect(port) > 0;
}

void ComDtr(DoorState& s, std::uint8_t port, bool on) {
  if (s.kit != nullptr) s.kit->SioDtrLine(port, on ? 'S' : 'C');
}

InputWaited WaitForInput(DoorState& s, int max_ms, bool keyboard_asked) {
  if (s.kit != nullptr) s.kit->Flush();
  if (s.terminal != nullptr) s.terminal->Render();
  // A key the keyboard has decoded already would not wake poll().
  if (!keyboard_asked && s.keyboard != nullptr && s.keyboard->KeyPressed()) return {};
  // A chunk read from the line may still hold bytes after a NUL the loop took as
  // nothing; the line's descriptor would not wake for them.
  if (s.kit != nullptr && s.kit->HasBuffered()) return {};

  // Waking at the next second keeps the running clock on the screen on time.
  int timeout = std::max(0, max_ms);
  if (s.clock != nullptr) timeout = std::min(timeout, 1000 - s.clock->Now().millisecond);
  if (s.keyboard != nullptr) timeout = std::min(timeout, s.keyboard->PollTimeoutMs());
  timeout = std::max(0, timeout);

  pollfd fds[2];
  nfds_t n = 0;
  if (s.keyboard != nullptr && s.keyboard->PollFd() >= 0)
    fds[n++] = pollfd{s.keyboard->PollFd(), POLLIN, 0};
  // A line that hung up stays readable (end of file, POLLHUP) for good; waiting on it
  // would turn every wait into a busy loop, and nothing more can come from it.
  const bool line = s.kit != nullptr && s.kit->PollFd() >= 0 && ComCarrier(s, s.session.ComPort);
  if (line) fds[n++] = pollfd{s.kit->PollFd(), POLLIN | POLLRDHUP, 0};
  if (n == 0) {
    if (s.clock != nullptr && timeout > 0) s.clock->DelayMs(timeout);
    return {};
  }
  // A signal or an error ends the wait early; the caller's loop simply runs again.
  const int ready = poll(fds, n, timeout);
  InputWaited waited;
  if (ready < 0 || !line) return waited;
  s.kit->Polled(fds[n - 1].revents);
  waited.line_quiet = fds[n - 1].revents == 0;
  // After a timeout the keyboard is asked again: a lone ESC may have become a key.
  waited.keyboard_quiet = ready > 0 && n == 2 && fds[0].revents == 0;
  return waited;
}

}  // namespace natter
