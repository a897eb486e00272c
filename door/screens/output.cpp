// Output routing and remote input: the one road by which the door writes to both
// screens and reads from both keyboards, and the thin port operations under it.
#include "door/screens/output.h"

#include <poll.h>

#include <algorithm>

#include "door/line/serial_kit.h"
#include "door/screens/color_codes.h"
#include "platform/console/terminal.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"

namespace natter {

void WriteBoth(DoorState& s, std::uint8_t port, std::string_view text, std::size_t limit) {
  std::string expanded;
  if (!WriteCaller(s, port, text, limit, &expanded)) return;
  SendIfAskedAtOnce(s);
  WriteConsoleShown(s, expanded);
}

bool WriteCaller(DoorState& s, std::uint8_t port, std::string_view text, std::size_t limit,
                 std::string* expanded) {
  if (port != kLocalMode && !ComCarrier(s, port)) return false;
  // Most texts (an echoed character, a cursor or color sequence) hold no code at all.
  // One pass over the text: find_first_of would search the set once per character.
  const std::string_view kept = text.substr(0, limit);
  if (std::none_of(kept.begin(), kept.end(), [](char c) { return c == '|' || c == '@'; }))
    expanded->assign(kept);
  else
    *expanded = ExpandMacros(s, ExpandColorCodes(s, text, limit), limit);
  ComWrite(s, port, *expanded);
  return true;
}

void WriteConsoleShown(DoorState& s, std::string_view expanded) {
  // A lone bell is the caller's: ringing the sysop for every paging beep would be noise.
  if (expanded == "\a") return;
  WriteConsoleDevice(s, expanded);
}

// A keystroke's echo waits for nothing: emulating the sysop's copy and the pass's
// bookkeeping after it cost several microseconds on a cold cache. Yielding the
// processor to the echo's reader after the write bought nothing measurable
// (bench/compare.sh, with and without) and cost a system call per echo.
void SendIfAskedAtOnce(DoorState& s) {
  if (!s.SendFirstAtOnce) return;
  s.SendFirstAtOnce = false;
  if (s.kit != nullptr) s.kit->Flush();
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
  s.kit->SioSendBytes(port, text);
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
  // A hang-up the pass itself found (a read that met the end of the line) ends the
  // wait at once, or the loop would learn of it only when the wait next ends.
  const bool carrier = s.kit != nullptr && ComCarrier(s, s.session.ComPort);
  if (!carrier && s.kit != nullptr && s.session.ComPort != kLocalMode && !s.HangUpSeen) {
    s.HangUpSeen = true;
    return {};
  }

  // A wait of no limit of its own ends at the next second, for the loops that look
  // at the clock after each wait; a keyboard or a line that must be asked again
  // shortens any wait.
  int timeout = max_ms;
  auto shorten = [&timeout](int ms) {
    if (ms >= 0 && (timeout < 0 || ms < timeout)) timeout = ms;
  };
  if (s.clock != nullptr && max_ms < 0) shorten(std::max(0, 1000 - s.clock->Now().millisecond));
  if (s.keyboard != nullptr) shorten(s.keyboard->PollTimeoutMs());
  if (s.kit != nullptr) shorten(s.kit->CarrierWakeMs());

  pollfd fds[3];
  nfds_t n = 0;
  int keys = -1, in = -1, out = -1;
  if (s.keyboard != nullptr && s.keyboard->PollFd() >= 0) {
    keys = static_cast<int>(n);
    fds[n++] = pollfd{s.keyboard->PollFd(), POLLIN, 0};
  }
  // A line that hung up stays readable (end of file, POLLHUP) for good; waiting on it
  // would turn every wait into a busy loop, and nothing more can come from it.
  const bool line = carrier && s.kit->PollFd() >= 0;
  if (line) {
    in = static_cast<int>(n);
    // Held input would wake every wait at once; a hang-up still does.
    const short wanted = s.kit->InputHeld() ? POLLRDHUP : POLLIN | POLLRDHUP;
    fds[n++] = pollfd{s.kit->PollFd(), wanted, 0};
    // Output the caller has not taken yet leaves as the line makes room.
    const int write_fd = s.kit->WriteFd();
    if (write_fd == fds[in].fd) {
      fds[in].events |= POLLOUT;
    } else if (write_fd >= 0) {
      out = static_cast<int>(n);
      fds[n++] = pollfd{write_fd, POLLOUT, 0};
    }
  }
  if (n == 0) {
    if (s.clock != nullptr && timeout > 0) s.clock->DelayMs(timeout);
    return {};
  }
  // A signal or an error ends the wait early; the caller's loop simply runs again.
  const int ready = poll(fds, n, timeout);
  InputWaited waited;
  if (ready < 0 || !line) return waited;
  const short writable = (fds[in].revents & POLLOUT) | (out >= 0 ? fds[out].revents : 0);
  if (writable != 0) s.kit->Flush();
  const short input = static_cast<short>(fds[in].revents & ~POLLOUT);
  s.kit->Polled(input);
  waited.line_quiet = input == 0;
  // After a timeout the keyboard is asked again: a lone ESC may have become a key.
  waited.keyboard_quiet = ready > 0 && keys >= 0 && fds[keys].revents == 0;
  if (waited.keyboard_quiet) s.keyboard->PolledQuiet();
  return waited;
}

}  // namespace natter
