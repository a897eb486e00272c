// The serial-port kit's operations and results over a Connection: port checks, the
// receive-buffer registration and its handshake threshold, the gathered output and
// the waits counted in clock ticks.
#include "door/terminal/serial_kit.h"

#include <poll.h>
#include <time.h>

#include <algorithm>

#include "platform/run_error.h"

namespace natter {

struct SerialKit::Port {
  int buffer_size = 0;  // 0 until SioRxBuf gave a buffer
  int wait_ms = sio::TicksToMs(sio::kDefaultWaitTicks);
  std::unique_ptr<Connection> line;
  std::vector<std::uint8_t> gathered;
  int release_handler = -1;
};

namespace {

std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool ValidPort(int port) { return port >= 0 && port < sio::kPorts; }

// A small receive buffer needs room left when RTS drops, so its threshold is lower.
int HandshakeThreshold(int buffer_size) { return buffer_size < 32 ? 4 : 18; }

}  // namespace

SerialKit::SerialKit(ConnectionOpener opener) : opener_(std::move(opener)) {
  for (int i = 0; i < sio::kPorts; ++i) ports_.push_back(std::make_unique<Port>());
}

SerialKit::~SerialKit() {
  for (auto& p : ports_) {
    if (!p->line) continue;
    if (p->release_handler >= 0) RemoveReleaseHandler(p->release_handler);
    FlushPort(*p, p->wait_ms);
    p->line->Release();
  }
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
  p.line = opener_(port, &error);
  if (!p.line) return error < 0 ? error : sio::kNoDevice;
  p.gathered.clear();
  Connection* line = p.line.get();
  // A run-time error or a signal must still give the line back as it was found.
  p.release_handler = AddReleaseHandler([line] { line->Release(); });
  return sio::kOk;
}

int SerialKit::SioHandshake(int port, int ticks) {
  if (!ValidPort(port)) return sio::kBadPort;
  Port* p = OpenPort(port);
  if (p == nullptr) return sio::kNotOpen;
  p->wait_ms = sio::TicksToMs(ticks);
  p->line->SetHandshake(true);
  return HandshakeThreshold(p->buffer_size);
}

int SerialKit::SioSendByte(int port, std::uint8_t byte) {
  if (!ValidPort(port)) return sio::kBadPort;
  Port* p = OpenPort(port);
  if (p == nullptr) return sio::kNotOpen;
  p->gathered.push_back(byte);
  if (p->gathered.size() >= sio::kGatherLimit && !FlushPort(*p, p->wait_ms)) return sio::kTimeout;
  return sio::kOk;
}

int SerialKit::SioReceiveByte(int port, int ticks) {
  if (!ValidPort(port)) return sio::kBadPort;
  Port* p = OpenPort(port);
  if (p == nullptr) return sio::kNotOpen;
  int byte = p->line->ReadByte();
  if (byte >= 0 || ticks <= 0) return byte < 0 ? sio::kTimeout : byte;

  // The other side answers what it was sent, so nothing may stay behind while we wait.
  FlushPort(*p, p->wait_ms);
  const std::int64_t deadline = NowMs() + sio::TicksToMs(ticks);
  for (;;) {
    byte = p->line->ReadByte();
    if (byte >= 0) return byte;
    std::int64_t left = deadline - NowMs();
    int fd = p->line->PollFd();
    if (left <= 0 || fd < 0 || !p->line->Carrier()) return sio::kTimeout;
    pollfd pfd{fd, POLLIN, 0};
    poll(&pfd, 1, static_cast<int>(left));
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
      FlushPort(*p, 0);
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
  FlushPort(*p, p->wait_ms);
  if (p->release_handler >= 0) RemoveReleaseHandler(p->release_handler);
  p->release_handler = -1;
  p->line->Release();
  p->line.reset();
  p->gathered.clear();
  return sio::kOk;
}

bool SerialKit::FlushPort(Port& p, int timeout_ms) {
  if (p.gathered.empty()) return true;
  bool sent = p.line->Write(p.gathered.data(), p.gathered.size(), timeout_ms);
  p.gathered.clear();
  return sent;
}

bool SerialKit::Flush() {
  bool sent = true;
  for (auto& p : ports_)
    if (p->line && !FlushPort(*p, p->wait_ms)) sent = false;
  return sent;
}

int SerialKit::PollFd() const {
  for (const auto& p : ports_)
    if (p->line) return p->line->PollFd();
  return -1;
}

bool SerialKit::HasBuffered() const {
  for (const auto& p : ports_)
    if (p->line) return p->line->HasBuffered();
  return false;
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

int FakeConnection::ReadByte() {
  if (input.empty()) return -1;
  int byte = static_cast<std::uint8_t>(input.front());
  input.erase(0, 1);
  return byte;
}

bool FakeConnection::Write(const std::uint8_t* data, std::size_t size, int timeout_ms) {
  last_timeout_ms = timeout_ms;
  if (!accept_writes) return false;
  ++write_calls;
  written.append(reinterpret_cast<const char*>(data), size);
  return true;
}

}  // namespace natter
