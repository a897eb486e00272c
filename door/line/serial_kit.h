// The serial-port kit: the operations and results the door relies on, over Linux
// connections. Port 0 to 3 (COM1 to COM4) is the connection named by NATTER_COM1 to
// NATTER_COM4 (there is no default): a device path, fd:N, telnet-fd:N,
// telnet-new-fd:N, stdio, listen:[HOST:]PORT, sd:, connect:HOST:PORT or
// telnet-connect:HOST:PORT (serial_lines.h). Negative results are errors.
//
// Bytes sent are gathered and leave in one write at Flush, which the door calls
// before it waits, or once a few KiB are gathered; they leave in the order they were
// sent. A line never holds the door up: what it cannot take at once is queued and
// leaves as the caller reads (the door's wait asks POLLOUT while WriteFd is open).
// Past the queue's bound a byte is dropped (-1), counted, and each such stall is
// noted once on standard error. A wait inside the kit (SioReceiveByte with ticks)
// sends what was gathered first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/line/caller_charset.h"

namespace natter {

namespace sio {
constexpr int kOk = 0;
constexpr int kTimeout = -1;  // nothing received / not sent within the wait
constexpr int kNotOpen = -2;
constexpr int kNoBuffer = -3;
constexpr int kBadPort = -4;
constexpr int kBadCode = -10;
constexpr int kNoDevice = -13;
constexpr int kAlreadyOpen = -15;

constexpr int kPorts = 4;
constexpr double kTicksPerSecond = 18.2;
// Gathered bytes beyond this leave at once rather than waiting for Flush.
constexpr std::size_t kGatherLimit = 4096;
// How long the release waits for a caller to take what is still queued while the
// caller keeps reading, and how long while nothing moves: a stuck line must not
// hold up the end of the door.
constexpr int kReleaseGraceMs = 1000;
constexpr int kStuckGraceMs = 100;

// A wait of the kit in clock ticks, in milliseconds (90 ticks are 4945 ms).
constexpr int TicksToMs(int ticks) {
  // Positive values only, and at compile time, where std::lround is not.
  // NOLINTNEXTLINE(bugprone-incorrect-roundings)
  return ticks <= 0 ? 0 : static_cast<int>(ticks * 1000.0 / kTicksPerSecond + 0.5);
}
}  // namespace sio

// A cursor-position report of the caller's terminal.
struct CursorReport {
  int row = 0;
  int column = 0;
};

// One open line to the caller. The kit keeps the results; a connection only moves
// bytes and reports the carrier.
class Connection {
 public:
  virtual ~Connection() = default;
  // One received byte, or -1 when none is waiting. Never blocks.
  virtual int ReadByte() = 0;
  // Queues all bytes as one piece and sends what the line takes now, waiting at
  // most timeout_ms for it to take the rest (0: never waits); false when there was
  // no room for them (nothing of them is kept) or the line is gone.
  virtual bool Write(const std::uint8_t* data, std::size_t size, int timeout_ms) = 0;
  // How many more bytes Write can take now.
  virtual std::size_t Room() const { return SIZE_MAX; }
  // Sends queued output, waiting at most timeout_ms while the line takes it and
  // at most kStuckGraceMs while it takes nothing; true when nothing is left.
  virtual bool Drain(int /*timeout_ms*/) { return true; }
  // Writable when the line can take more of the queued output; -1 while nothing
  // is queued.
  virtual int WriteFd() const { return -1; }
  // Input may be there without a wait: bytes taken already, or the last read
  // filled its buffer (a burst is still coming in).
  virtual bool InputLikely() const { return HasBuffered(); }
  // The caller's input is left unread while the caller is slow to take output;
  // a wait then asks the line only for room and hang-ups.
  virtual bool InputHeld() const { return false; }
  // The longest a wait may last before the carrier must be read again (modem
  // lines); -1 when poll() itself reports a hang-up.
  virtual int CarrierWakeMs() const { return -1; }
  virtual bool Carrier() = 0;
  virtual void SetHandshake(bool on) = 0;
  // Lowers DTR (a serial line), hangs up (a pty) or shuts the socket down.
  virtual void DropDtr() = 0;
  // Raises DTR again where the line has one.
  virtual void RaiseDtr() {}
  // Restores the line settings found and closes, leaving DTR as it is. Runs from a
  // signal handler too: plain system calls only, and a second call does nothing.
  virtual void Release() = 0;
  // Readable when a byte may be waiting or the line went away; -1 when none.
  virtual int PollFd() const = 0;
  // Bytes already taken from the line and not yet read, which PollFd cannot show.
  virtual bool HasBuffered() const { return false; }
  // What a wait of the door's own on PollFd (asking POLLIN | POLLRDHUP) found; a
  // line may take a quiet answer as its carrier for a moment, and must read again.
  virtual void Polled(short /*revents*/) {}
  // The caller's character set, where the line knows one (see caller_terminal.h).
  virtual CallerCharset Charset() const { return CallerCharset::kCp437; }
  virtual void SetCharset(CallerCharset /*charset*/) {}
  // Reads what the line has now and gives the answers to cursor-position requests
  // found in it since the last call, oldest first; typed bytes stay to be read.
  virtual std::vector<CursorReport> TakeCursorReports() { return {}; }
};

// Opens the connection of a port index (0 to 3); null with *error set (-13, ...)
// and *why saying what failed, where the opener knows.
using ConnectionOpener =
    std::function<std::unique_ptr<Connection>(int port, int* error, std::string* why)>;
// The Linux connections of the NATTER_COMn settings.
std::unique_ptr<Connection> OpenLinuxConnection(int port, int* error, std::string* why);

class SerialKit {
 public:
  explicit SerialKit(ConnectionOpener opener = OpenLinuxConnection);
  ~SerialKit();
  SerialKit(const SerialKit&) = delete;
  SerialKit& operator=(const SerialKit&) = delete;

  int SioRxBuf(int port, int size_code);
  int SioReset(int port, int speed_code);
  int SioHandshake(int port, int ticks);
  int SioSendByte(int port, std::uint8_t byte);
  // As many SioSendByte calls, one per byte, with the same result for each: kOk when
  // every byte was taken, else the last failure.
  int SioSendBytes(int port, std::string_view bytes);
  int SioReceiveByte(int port, int ticks);
  int SioCarrierDetect(int port);
  int SioDtrLine(int port, char command);
  int SioRelease(int port);
  // Why the port's last SioReset found no line, as its opener said; empty when
  // it opened or the opener gave no reason.
  std::string OpenFailure(int port) const;

  // Sends what was gathered and what the line takes of its queue, never waiting;
  // false when some of it was dropped.
  bool Flush();
  // Descriptor of the open port to wait on, -1 when none.
  int PollFd() const;
  // Descriptor to wait on for POLLOUT while output is queued, -1 when none is.
  int WriteFd() const;
  // Received bytes the kit holds already: a wait on PollFd would not end for them.
  bool HasBuffered() const;
  // More input may be there without a wait (a burst is coming in).
  bool InputLikely() const;
  // The line's input waits until the caller has taken more of its output.
  bool InputHeld() const;
  // The longest wait the open line allows before its carrier is read; -1: no limit.
  int CarrierWakeMs() const;
  // Bytes for the caller dropped since the port was opened.
  std::uint64_t DroppedBytes(int port) const;
  // Passes on what the door's wait on PollFd found.
  void Polled(short revents);
  // The caller's character set and terminal answers of an open port (kCp437 and
  // none when it is not open).
  CallerCharset Charset(int port) const;
  void SetCharset(int port, CallerCharset charset);
  std::vector<CursorReport> TakeCursorReports(int port);
  // Releases every open port without sending what was gathered and without
  // touching DTR: for a run-time error or a signal. Safe in a signal handler.
  void ReleaseAtExit();

 private:
  struct Port;
  Port* OpenPort(int port) const;
  bool FlushPort(Port& p);
  int Drop(Port& p, std::size_t bytes);
  void EndStallIfDrained(Port& p);
  void EndStall(Port& p);
  void LetGo(Port& p);

  ConnectionOpener opener_;
  std::vector<std::unique_ptr<Port>> ports_;
};

}  // namespace natter
