// The serial-port kit's operations and results over a Connection: port checks, the
// receive-buffer registration and its handshake threshold, the gathered output, the
// bytes dropped while a caller stops reading, and the waits counted in clock ticks.
#include "door/line/serial_kit.h"

#include <poll.h>

#include <algorithm>
#include <string>

#include "platform/diagnostics.h"
#include "platform/pc/clock.h"
#include "platform/pc/run_error.h"

namespace natter {

struct SerialKit::Port {
  int buffer_size = 0;  // 0 until SioRxBuf gave a buffer
  std::unique_ptr<Connection> line;
  std::string open_failure;  // why the last opening failed
  std::vector<std::uint8_t> gathered;
  int release_handler = -1;
  // A stall runs from the first byte the line had no room for until its queue
  // has drained; every byte sent meanwhile is dropped, so none lands amid the gap.
  bool stalled = false;
  std::uint64_t stall_dropped = 0;
  std::uint64_t dropped = 0;
};

namespace {

bool ValidPort(int port) { return port >= 0 && port < sio::kPorts; }

// A small receive buffer needs room left when RTS drops, so its threshold is lower.
int HandshakeThreshold(int buffer_size) { return buffer_size < 32 ? 4 : 18; }

}  // namespace

SerialKit::SerialKit(ConnectionOpener opener) : opener_(std::move(opener)) {
  for (int i = 0; i < sio::kPorts; ++i) ports_.push_back(std::make_unique<Port>());
}

SerialKit::~SerialKit() {
  for (auto& p : ports_)
    if (p->line) LetGo(*p);
}

SerialKit::Port* SerialKit::OpenPort(int port) const {
  if (!ValidPort(port) || !ports_[port]->line) return nullptr;
  return ports_[port].get();
}

int SerialKit::SioRxBuf(int port, int size_code) {
  if (!ValidPort(port)) return sio::kBadPort;
  if (size_code < 0 || size_code > 12) return sio::kBadCode;
  ports_[port]->buffer_size = 8 << size_code;
  return sio::kOk;
}

int SerialKit::SioReset(int port, int /*speed_code*/) {
  // Every speed code keeps the speed found: the board set the line up, and the
  // door only ever passes 255.
  if (!ValidPort(port)) return sio::kBadPort;
  Port& p = *ports_[port];
  if (p.buffer_size == 0) return sio::kNoBuffer;
  if (p.line) return sio::kAlreadyOpen;
  int error = sio::kNoDevice;
  p.open_failure.clear();
  p.line = opener_(port, &error, &p.open_failure);
  if (!p.line) return error < 0 ? error : sio::kNoDevice;
  p.gathered.clear();
  p.stalled = false;
  p.stall_dropped = p.dropped = 0;
  Connection* line = p.line.get();
  // A run-time error or a signal must still give the line back as it was found.
  p.release_handler = AddReleaseHandler([line] { line->Release(); });
  return sio::kOk;
}

std::string SerialKit::OpenFailure(int port) const {
  return ValidPort(port) ? ports_[port]->open_failure : std::string();
}

int SerialKit::SioHandshake(int port, int ticks) {
  if (!ValidPort(port)) return sio::kBadPort;
  Port* p = OpenPort(port);
  if (p == nullptr) return sio::kNotOpen;
  // The ticks set no wait: what the line cannot take at once is queued, and the
  // door never stands still for a slow caller.
  (void)ticks;
  p->line->SetHandshake(true);
  return HandshakeThreshold(p->buffer_size);
}

int SerialKit::SioSendByte(int port, std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  return SioSendBytes(port, std::string_view(&c, 1));
}

int SerialKit::SioSendBytes(int port, std::string_view bytes) {
  if (!ValidPort(port)) return sio::kBadPort;
  Port* p = OpenPort(port);
  if (p == nullptr) return sio::kNotOpen;
  int result = sio::kOk;
  std::size_t i = 0;
  while (i < bytes.size()) {
    EndStallIfDrained(*p);
    const std::size_t room = p->line->Room();
    if (p->stalled || p->gathered.size() >= room) {
      result = Drop(*p, 1);
      ++i;
      continue;
    }
    // Until the room or the gather limit is reached, nothing a byte-by-byte send
    // checks can change, so the run goes in at once.
    const std::size_t run = std::min(
        {bytes.size() - i, room - p->gathered.size(), sio::kGatherLimit - p->gathered.size()});
    p->gathered.insert(p->gathered.end(), bytes.begin() + i, bytes.begin() + i + run);
    i += run;
    if (p->gathered.size() >= sio::kGatherLimit && !FlushPort(*p)) result = sio::kTimeout;
  }
  return result;
}

int SerialKit::SioReceiveByte(int port, int ticks) {
  if (!ValidPort(port)) return sio::kBadPort;
  Port* p = OpenPort(port);
  if (p == nullptr) return sio::kNotOpen;
  int byte = p->line->ReadByte();
  if (byte >= 0 || ticks <= 0) return byte < 0 ? sio::kTimeout : byte;

  // The other side answers what it was sent, so nothing may stay behind while we wait.
  FlushPort(*p);
  const std::int64_t deadline = MonotonicNowMs() + sio::TicksToMs(ticks);
  for (;;) {
    byte = p->line->ReadByte();
    if (byte >= 0) return byte;
    std::int64_t left = deadline - MonotonicNowMs();
    int fd = p->line->PollFd();
    if (left <= 0 || fd < 0 || !p->line->Carrier()) return sio::kTimeout;
    // Input held back for a slow reader would end every wait at once.
    const short wanted = p->line->InputHeld() ? POLLRDHUP : POLLIN;
    pollfd fds[2] = {{fd, wanted, 0}, {p->line->WriteFd(), POLLOUT, 0}};
    const nfds_t n = fds[1].fd >= 0 ? 2 : 1;
    if (poll(fds, n, static_cast<int>(left)) > 0 && n == 2 && fds[1].revents != 0) FlushPort(*p);
    p->line->Polled(fds[0].revents);
  }
}

int SerialKit::SioCarrierDetect(int port) {
  if (!ValidPort(port)) return sio::kBadPort;
  Port* p = OpenPort(port);
  if (p == nullptr) return sio::kNotOpen;
  return p->line->Carrier() ? 1 : 0;
}

int SerialKit::SioDtrLine(int port, char command) {
  if (!ValidPort(port)) return sio::kBadPort;
  Port* p = OpenPort(port);
  if (p == nullptr) return sio::kNotOpen;
  switch (command) {
    case 'S':
    case 's':
      p->line->RaiseDtr();
      return sio::kOk;
    case 'C':
    case 'c':
      // What was gathered was sent before the hang-up as far as the door knows; it
      // gets one try, but a stuck line must not hold the hang-up back.
      FlushPort(*p);
      p->line->DropDtr();
      return sio::kOk;
    default:
      return sio::kBadCode;
  }
}

int SerialKit::SioRelease(int port) {
  if (!ValidPort(port)) return sio::kBadPort;
  Port* p = OpenPort(port);
  if (p == nullptr) return sio::kNotOpen;
  LetGo(*p);
  return sio::kOk;
}

void SerialKit::LetGo(Port& p) {
  FlushPort(p);
  // The closing screens reach a caller who reads; one who does not costs a moment.
  p.line->Drain(sio::kReleaseGraceMs);
  if (p.stalled) EndStall(p);
  if (p.release_handler >= 0) RemoveReleaseHandler(p.release_handler);
  p.release_handler = -1;
  p.line->Release();
  p.line.reset();
  p.gathered.clear();
  p.stalled = false;
}

int SerialKit::Drop(Port& p, std::size_t bytes) {
  p.stalled = true;
  p.stall_dropped += bytes;
  p.dropped += bytes;
  return sio::kTimeout;
}

void SerialKit::EndStallIfDrained(Port& p) {
  if (p.stalled && p.gathered.empty() && p.line->WriteFd() < 0 && p.line->Room() > 0) EndStall(p);
}

void SerialKit::EndStall(Port& p) {
  p.stalled = false;
  // A caller who hung up is not news; one who stopped reading for a while is.
  if (p.line->Carrier())
    Diagnose("the caller stopped reading for a while; " + std::to_string(p.stall_dropped) +
             " bytes for the caller were dropped");
  p.stall_dropped = 0;
}

bool SerialKit::FlushPort(Port& p) {
  bool sent = true;
  if (!p.gathered.empty()) {
    if (!p.line->Write(p.gathered.data(), p.gathered.size(), 0))
      sent = Drop(p, p.gathered.size()) == 0;
    p.gathered.clear();
  } else if (p.line->WriteFd() >= 0) {
    p.line->Drain(0);
  }
  EndStallIfDrained(p);
  return sent;
}

bool SerialKit::Flush() {
  bool sent = true;
  for (auto& p : ports_)
    if (p->line && !FlushPort(*p)) sent = false;
  return sent;
}

int SerialKit::PollFd() const {
  for (const auto& p : ports_)
    if (p->line) return p->line->PollFd();
  return -1;
}

int SerialKit::WriteFd() const {
  for (const auto& p : ports_)
    if (p->line) return p->line->WriteFd();
  return -1;
}

bool SerialKit::HasBuffered() const {
  for (const auto& p : ports_)
    if (p->line) return p->line->HasBuffered();
  return false;
}

bool SerialKit::InputLikely() const {
  for (const auto& p : ports_)
    if (p->line) return p->line->InputLikely();
  return false;
}

bool SerialKit::InputHeld() const {
  for (const auto& p : ports_)
    if (p->line) return p->line->InputHeld();
  return false;
}

int SerialKit::CarrierWakeMs() const {
  for (const auto& p : ports_)
    if (p->line) return p->line->CarrierWakeMs();
  return -1;
}

std::uint64_t SerialKit::DroppedBytes(int port) const {
  return ValidPort(port) ? ports_[port]->dropped : 0;
}

void SerialKit::Polled(short revents) {
  for (auto& p : ports_)
    if (p->line) return p->line->Polled(revents);
}

CallerCharset SerialKit::Charset(int port) const {
  const Port* p = OpenPort(port);
  return p != nullptr ? p->line->Charset() : CallerCharset::kCp437;
}

void SerialKit::SetCharset(int port, CallerCharset charset) {
  if (Port* p = OpenPort(port)) p->line->SetCharset(charset);
}

std::vector<CursorReport> SerialKit::TakeCursorReports(int port) {
  Port* p = OpenPort(port);
  return p != nullptr ? p->line->TakeCursorReports() : std::vector<CursorReport>{};
}

void SerialKit::ReleaseAtExit() {
  for (auto& p : ports_)
    if (p->line) p->line->Release();
}

}  // namespace natter
