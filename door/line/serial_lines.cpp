// The Linux connections behind the serial kit. One line type covers them all: a
// descriptor to read (and one to write, for standard input/output), with what the
// descriptor is (terminal with modem lines, pty, socket, pipe) deciding how the
// carrier is read and how DTR is dropped, and an optional telnet layer.
#include "door/line/serial_lines.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "door/line/caller_terminal.h"
#include "door/line/telnet_codec.h"
#include "platform/diagnostics.h"
#include "platform/output_queue.h"
#include "platform/pc/clock.h"

namespace natter {
namespace {

// Raw bytes one read takes at most: a burst comes in a few reads, not one a byte.
constexpr int kRawBytesPerRead = 1024;
// Reads one ReadByte makes at most when a telnet line brings only commands, so
// that a flood of them cannot starve the sysop's keys.
constexpr int kReadsPerCall = 4;
// What the caller's line holds for a caller who is slow to read: far more than a
// chat ever leaves unread, small beside the door's memory.
constexpr std::size_t kQueueBytes = 256 * 1024;
// Past this much unread output the caller's input is left with the kernel, which
// holds the caller back as a modem's handshake would: a paste's echoes never pile
// up faster than the caller takes them, and nothing is lost.
constexpr std::size_t kHoldInputBytes = 16 * 1024;
// A wait that found the line open proves the carrier for this long, so the carrier
// tests of the pass after it need no system call of their own.
constexpr std::int64_t kCarrierProofMs = 50;
// DCD of a modem line is read again after this long, so a hang-up is seen within
// a tenth of a second; the door's wait wakes this often for it.
constexpr std::int64_t kModemLinesMs = 90;


bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int BytesWaiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

class LinuxLine final : public Connection {
 public:
  struct Options {
    int in_fd = -1;
    int out_fd = -1;
    bool owns = true;    // the descriptors are ours to close
    bool stdio = false;  // "closing" puts /dev/null in place of stdin/stdout
    bool telnet = false;
    bool offer_modes = false;
  };

  explicit LinuxLine(const Options& o)
      : in_fd_(o.in_fd), out_fd_(o.out_fd), owns_(o.owns), stdio_(o.stdio) {
    socket_ = IsSocket(in_fd_);
    if (!socket_) {
      // A pipe or tty reader that went away must end the write, not the door.
      signal(SIGPIPE, SIG_IGN);
      TakeNonBlocking(in_fd_, &in_flags_);
      if (out_fd_ != in_fd_) TakeNonBlocking(out_fd_, &out_flags_);
    } else {
      int one = 1;
      // Keystroke echoes are tiny; Nagle would hold each behind the last one's ack.
      setsockopt(in_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (isatty(in_fd_) && tcgetattr(in_fd_, &saved_) == 0) {
      tty_ = true;
      termios raw = saved_;
      // cfmakeraw's flags (8 bits, no parity, the speed untouched), set here: glibc's
      // reads a mask from a page of its data that nothing else of ours touches.
      raw.c_iflag &=
          ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
      raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
      raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
      raw.c_cflag &= ~(CSTOPB | HUPCL);
      raw.c_cflag |= CLOCAL | CREAD;
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(in_fd_, TCSANOW, &raw);
      // The board gets its settings back, but DTR must stay up at the last close.
      saved_.c_cflag &= ~HUPCL;
      int bits = 0;
      modem_lines_ = ioctl(in_fd_, TIOCMGET, &bits) == 0;
    }
    if (o.telnet) {
      telnet_ = std::make_unique<TelnetCodec>();
      if (o.offer_modes) {
        telnet_->OfferCharacterMode();
        SendReplies();
      }
    }
  }

  ~LinuxLine() override { Release(); }

  int ReadByte() override {
    if (next_ < pending_.size()) return Pending();
    pending_.clear();
    next_ = 0;
    if (InputHeld()) return -1;
    // The last read found the kernel with less than it asked for a moment ago: the
    // door's wait, not another read, is what learns of more.
    if (drained_) {
      drained_ = false;
      return -1;
    }
    for (int tries = 0; tries < kReadsPerCall && !gone_ && in_fd_ >= 0; ++tries) {
      ssize_t n =
          socket_ ? recv(in_fd_, raw_, sizeof raw_, MSG_DONTWAIT) : read(in_fd_, raw_, sizeof raw_);
      if (n > 0) {
        last_full_ = n == static_cast<ssize_t>(sizeof raw_);
        drained_ = !last_full_;
        if (!telnet_) {
          pending_.assign(reinterpret_cast<const char*>(raw_), static_cast<std::size_t>(n));
          return Pending();
        }
        telnet_->Decode(raw_, static_cast<std::size_t>(n), &pending_);
        SendReplies();
        if (!pending_.empty()) return Pending();
        if (drained_) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      last_full_ = drained_ = false;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
      // End of file, a hung-up pty (EIO) or a reset socket: the caller is gone.
      gone_ = true;
    }
    drained_ = false;
    return -1;
  }

  bool HasBuffered() const override { return next_ < pending_.size(); }
  bool InputLikely() const override { return HasBuffered() || (last_full_ && !InputHeld()); }
  bool InputHeld() const override { return queue_.Size() > kHoldInputBytes; }
  int CarrierWakeMs() const override { return modem_lines_ ? static_cast<int>(kModemLinesMs) : -1; }

  void Polled(short revents) override {
    drained_ = false;
    // A hang-up shows as POLLHUP (pty, pipe) or POLLRDHUP (socket). Standard output
    // going away is not seen on standard input: the next write to it tells.
    if (modem_lines_) return;
    if ((revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0) carrier_proof_ms_ = MonotonicNowMs();
  }

  std::size_t Room() const override {
    // A telnet line doubles each 255 it sends.
    return (queue_.Limit() - queue_.Size()) / (telnet_ ? 2 : 1);
  }
  int WriteFd() const override { return queue_.Empty() || gone_ ? -1 : out_fd_; }

  bool Drain(int timeout_ms) override {
    std::int64_t now = MonotonicNowMs();
    const std::int64_t deadline = now + timeout_ms;
    std::int64_t moved = now;
    for (;;) {
      if (gone_ || out_fd_ < 0) {
        queue_.Clear();
        return true;
      }
      const std::size_t before = queue_.Size();
      switch (queue_.DrainTo(out_fd_, socket_)) {
        case OutputQueue::Drained::kEmpty:
          return true;
        case OutputQueue::Drained::kGone:
          gone_ = true;  // EPIPE, a reset or a vanished device
          return true;
        case OutputQueue::Drained::kPending:
          break;
      }
      now = MonotonicNowMs();
      if (queue_.Size() < before) moved = now;
      const std::int64_t left = std::min(deadline, moved + sio::kStuckGraceMs) - now;
      if (left <= 0) return false;
      pollfd pfd{out_fd_, POLLOUT, 0};
      poll(&pfd, 1, static_cast<int>(left));
    }
  }

  bool Write(const std::uint8_t* data, std::size_t size, int timeout_ms) override {
    if (!telnet_) return WriteRaw(data, size, timeout_ms);
    encoded_.clear();
    telnet_->Encode(data, size, &encoded_);
    return WriteRaw(reinterpret_cast<const std::uint8_t*>(encoded_.data()), encoded_.size(),
                    timeout_ms);
  }

  bool Carrier() override {
    if (gone_ || in_fd_ < 0) return false;
    const std::int64_t now = MonotonicNowMs();
    if (modem_lines_) {
      if (now - modem_read_ms_ < kModemLinesMs) return modem_carrier_;
      int bits = 0;
      if (ioctl(in_fd_, TIOCMGET, &bits) == 0) {
        modem_read_ms_ = now;
        modem_carrier_ = (bits & TIOCM_CAR) != 0;
        return modem_carrier_;
      }
      if (errno == EIO || errno == ENXIO || errno == ENODEV) gone_ = true;
      return false;
    }
    // What the caller sent before hanging up is still theirs to deliver, and a
    // burst still coming in ends in a read that tells.
    if (now - carrier_proof_ms_ < kCarrierProofMs || InputLikely()) return true;
    pollfd fds[2] = {{in_fd_, static_cast<short>(socket_ ? POLLIN | POLLRDHUP : POLLIN), 0},
                     {out_fd_, 0, 0}};
    nfds_t n = out_fd_ != in_fd_ ? 2 : 1;
    if (poll(fds, n, 0) <= 0) return true;
    if (fds[0].revents & (POLLERR | POLLNVAL)) gone_ = true;
    if ((fds[0].revents & (POLLHUP | POLLRDHUP)) && BytesWaiting(in_fd_) == 0) gone_ = true;
    if (n == 2 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))) gone_ = true;
    return !gone_;
  }

  void SetHandshake(bool on) override {
    if (!modem_lines_) return;
    termios t{};
    if (tcgetattr(in_fd_, &t) != 0) return;
    if (on)
      t.c_cflag |= CRTSCTS;
    else
      t.c_cflag &= ~CRTSCTS;
    tcsetattr(in_fd_, TCSANOW, &t);
  }

  void DropDtr() override {
    if (gone_ || in_fd_ < 0) return;
    if (tty_) tcflush(in_fd_, TCOFLUSH);  // a stuck line must not hold the hang-up
    if (modem_lines_) {
      int dtr = TIOCM_DTR;
      ioctl(in_fd_, TIOCMBIC, &dtr);
      return;
    }
    if (socket_) {
      shutdown(in_fd_, SHUT_RDWR);
      gone_ = true;
      return;
    }
    // A pty or a pipe has no DTR: the caller is hung up by letting go of the line.
    Release();
    gone_ = true;
  }

  void RaiseDtr() override {
    if (!modem_lines_ || in_fd_ < 0) return;
    int dtr = TIOCM_DTR;
    ioctl(in_fd_, TIOCMBIS, &dtr);
  }

  void Release() override {
    if (released_) return;
    released_ = true;
    // Output still queued means the line is stuck: what the kernel holds for it
    // would hold the close up.
    if (tty_ && !queue_.Empty()) tcflush(in_fd_, TCOFLUSH);
    if (tty_) tcsetattr(in_fd_, TCSANOW, &saved_);
    if (in_flags_ != -1) fcntl(in_fd_, F_SETFL, in_flags_);
    if (out_flags_ != -1) fcntl(out_fd_, F_SETFL, out_flags_);
    if (stdio_) {
      // Closing 0 and 1 would let the next file opened take their place.
      int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null_fd >= 0) {
        dup2(null_fd, in_fd_);
        dup2(null_fd, out_fd_);
        close(null_fd);
      }
    } else if (owns_) {
      close(in_fd_);
      if (out_fd_ != in_fd_) close(out_fd_);
    }
    in_fd_ = out_fd_ = -1;
  }

  int PollFd() const override { return gone_ ? -1 : in_fd_; }

 private:
  int Pending() { return static_cast<std::uint8_t>(pending_[next_++]); }

  static void TakeNonBlocking(int fd, int* saved_flags) {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || (flags & O_NONBLOCK)) return;
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) *saved_flags = flags;
  }

  void SendReplies() {
    std::string replies = telnet_->TakeReplies();
    if (!replies.empty())
      WriteRaw(reinterpret_cast<const std::uint8_t*>(replies.data()), replies.size(), 0);
  }

  // Each call's bytes are one piece of the queue, sent whole or dropped whole, so
  // the caller never gets half a doubled 255 or half an escape sequence.
  bool WriteRaw(const std::uint8_t* data, std::size_t size, int timeout_ms) {
    if (gone_ || out_fd_ < 0) return false;
    if (!queue_.Append(data, size)) return false;
    Drain(timeout_ms);
    return !gone_;
  }

  int in_fd_;
  int out_fd_;
  bool owns_;
  bool stdio_;
  bool socket_ = false;
  bool tty_ = false;
  bool modem_lines_ = false;
  bool gone_ = false;
  bool released_ = false;
  bool drained_ = false;    // the last read was short and nothing was asked since
  bool last_full_ = false;  // the last read filled its buffer
  int in_flags_ = -1;
  int out_flags_ = -1;
  termios saved_{};
  std::int64_t carrier_proof_ms_ = INT64_MIN / 2;  // the last wait that found the line open
  std::int64_t modem_read_ms_ = INT64_MIN / 2;
  bool modem_carrier_ = false;
  std::unique_ptr<TelnetCodec> telnet_;
  std::uint8_t raw_[kRawBytesPerRead];
  std::string pending_;  // received (and decoded) bytes not yet taken
  std::size_t next_ = 0;
  std::string encoded_;
  OutputQueue queue_{kQueueBytes};
};

// Why the last line that could not be had failed, for the door's report.
std::string g_last_failure;

LineWatch& Watch() {
  static LineWatch watch;
  return watch;
}

void Note(const std::string& text) {
  if (Watch().note)
    Watch().note(text);
  else
    Diagnose(text);
}

// Waits for fd through the watch; false when the wait was ended or failed.
bool WaitFor(const std::string& what, int fd, short events) {
  if (Watch().wait) return Watch().wait(what, fd, events);
  pollfd pfd{fd, events, 0};
  while (poll(&pfd, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::unique_ptr<Connection> Fail(int* error) {
  if (error != nullptr) *error = sio::kNoDevice;
  return nullptr;
}

std::unique_ptr<Connection> Fail(int* error, const std::string& why) {
  g_last_failure = why;
  return Fail(error);
}

std::string SystemError(int err) { return std::strerror(err); }

// The line the opener built, with the caller's terminal layer over it.
std::unique_ptr<Connection> Line(const LinuxLine::Options& o, LineSetting::Kind kind) {
  return std::make_unique<CallerTerminal>(std::make_unique<LinuxLine>(o), LineCharset(kind));
}

LineSetting::Kind KindOfTelnet(DescriptorTelnet telnet) {
  switch (telnet) {
    case DescriptorTelnet::kNone:
      return LineSetting::Kind::kFd;
    case DescriptorTelnet::kNegotiated:
      return LineSetting::Kind::kTelnetFd;
    case DescriptorTelnet::kFresh:
      break;
  }
  return LineSetting::Kind::kTelnetNewFd;
}

bool ParseDescriptor(std::string_view digits, int* fd) {
  if (digits.empty() || digits.size() > 9) return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *fd = value;
  return true;
}

// "[HOST:]PORT", with an IPv6 address in brackets; false when no port is given.
bool ParseAddress(std::string_view rest, LineSetting* s) {
  std::string_view host;
  std::string_view service = rest;
  if (rest.starts_with('[')) {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") return false;
    host = rest.substr(1, close - 1);
    service = rest.substr(close + 2);
  } else if (std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    service = rest.substr(colon + 1);
  }
  if (service.empty()) return false;
  s->host = host.empty() ? "127.0.0.1" : std::string(host);
  s->service = service;
  return true;
}

// "127.0.0.1:2323" or "[::1]:2323" for a bound or connected address. Written out
// here: getnameinfo and inet_ntop format with printf, pages of the C library that
// nothing else in a chat runs.
std::string AddressText(const sockaddr* address, socklen_t length) {
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (address->sa_family != AF_INET6 || length < sizeof(sockaddr_in6)) return "?";
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
  const auto* b = in6->sin6_addr.s6_addr;
  int words[8];
  for (int i = 0; i < 8; ++i) words[i] = b[2 * i] << 8 | b[2 * i + 1];
  // The longest run of two or more zero words becomes "::" (the first of equals).
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && words[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j > i ? j : i + 1;
  }
  const std::string port = std::to_string(ntohs(in6->sin6_port));
  if (best == 0 && best_length == 5 && words[5] == 0xffff)  // an IPv4 caller on an IPv6 socket
    return "[::ffff:" + std::to_string(b[12]) + "." + std::to_string(b[13]) + "." +
           std::to_string(b[14]) + "." + std::to_string(b[15]) + "]:" + port;
  std::string host;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      host += "::";
      i += best_length - 1;
      continue;
    }
    if (!host.empty() && host.back() != ':') host += ':';
    std::string word;
    for (int v = words[i]; word.empty() || v != 0; v >>= 4) word.insert(word.begin(), kHex[v & 15]);
    host += word;
  }
  return "[" + host + "]:" + port;
}

std::string LocalAddress(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  return AddressText(reinterpret_cast<sockaddr*>(&address), length);
}

bool Listening(int fd) {
  int on = 0;
  socklen_t length = sizeof on;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &length) == 0 && on != 0;
}

void SetBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

LineSetting ParseLineSetting(const std::string& text) {
  using K = LineSetting::Kind;
  LineSetting s;
  std::string_view t = text;
  // The forms with a descriptor or an address; each prefix names one kind.
  struct Prefix {
    std::string_view text;
    K kind;
  };
  constexpr Prefix kDescriptors[] = {
      {"fd:", K::kFd}, {"telnet-fd:", K::kTelnetFd}, {"telnet-new-fd:", K::kTelnetNewFd}};
  constexpr Prefix kAddresses[] = {
      {"listen:", K::kListen}, {"connect:", K::kConnect}, {"telnet-connect:", K::kTelnetConnect}};
  if (t == "stdio") {
    s.kind = K::kStdio;
    return s;
  }
  if (t == "sd:" || t == "systemd") {
    s.kind = K::kSystemd;
    return s;
  }
  if (t.starts_with("sd:")) return s;
  for (const Prefix& p : kDescriptors) {
    if (!t.starts_with(p.text)) continue;
    if (ParseDescriptor(t.substr(p.text.size()), &s.fd)) s.kind = p.kind;
    return s;
  }
  for (const Prefix& p : kAddresses) {
    if (!t.starts_with(p.text)) continue;
    if (ParseAddress(t.substr(p.text.size()), &s)) s.kind = p.kind;
    return s;
  }
  if (!t.empty()) {
    s.kind = K::kDevice;
    s.path = text;
  }
  return s;
}

std::string LineSettingText(int port) {
  std::string name = "NATTER_COM" + std::to_string(port + 1);
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

std::string LastLineFailure() { return g_last_failure; }

CallerCharset LineCharset(LineSetting::Kind kind) {
  // A serial caller is a BBS terminal; every other line may be anything, and the
  // ANSI query finds out.
  CallerCharset charset =
      kind == LineSetting::Kind::kDevice ? CallerCharset::kCp437 : CallerCharset::kAuto;
  const char* value = std::getenv("NATTER_CHARSET");
  if (value == nullptr || *value == '\0' || ParseCallerCharset(value, &charset)) return charset;
  Note("NATTER_CHARSET=" + std::string(value) + " is not cp437, utf8 or auto; it is ignored");
  return charset;
}

void SetLineWatch(LineWatch watch) { Watch() = std::move(watch); }

std::unique_ptr<Connection> OpenDeviceLine(const std::string& path, int* error) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(error, path + ": " + SystemError(errno));
  if (!isatty(fd)) {
    close(fd);
    return Fail(error, path + ": not a terminal device");
  }
  LinuxLine::Options o;
  o.in_fd = o.out_fd = fd;
  return Line(o, LineSetting::Kind::kDevice);
}

std::unique_ptr<Connection> OpenDescriptorLine(int fd, DescriptorTelnet telnet, int* error) {
  if (fd < 0 || fcntl(fd, F_GETFD) == -1)
    return Fail(error, "descriptor " + std::to_string(fd) + " is not open");
  LinuxLine::Options o;
  o.in_fd = o.out_fd = fd;
  o.telnet = telnet != DescriptorTelnet::kNone;
  o.offer_modes = telnet == DescriptorTelnet::kFresh;
  return Line(o, KindOfTelnet(telnet));
}

std::unique_ptr<Connection> OpenStdioLine(int* error) {
  if (fcntl(STDIN_FILENO, F_GETFD) == -1 || fcntl(STDOUT_FILENO, F_GETFD) == -1)
    return Fail(error, "standard input or output is not open");
  LinuxLine::Options o;
  o.in_fd = STDIN_FILENO;
  o.out_fd = STDOUT_FILENO;
  o.owns = false;
  o.stdio = true;
  return Line(o, LineSetting::Kind::kStdio);
}

namespace {

// A dotted-quad address and a port number as a socket address, read here: the
// usual line ("listen:2323", on 127.0.0.1) then needs none of the resolver's pages.
// Anything else (a name, an IPv6 address, an octal quad) is left to getaddrinfo.
bool NumericIpv4(std::string_view host, std::string_view service, sockaddr_in* out) {
  auto number = [](std::string_view s, unsigned max, unsigned* v) {
    if (s.empty() || s.size() > 5 || (s.size() > 1 && s[0] == '0')) return false;
    *v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      *v = *v * 10 + static_cast<unsigned>(c - '0');
    }
    return *v <= max;
  };
  unsigned port = 0;
  if (!number(service, 65535, &port)) return false;
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? host.find('.') : host.size();
    unsigned v = 0;
    if (dot == std::string_view::npos || !number(host.substr(0, dot), 255, &v)) return false;
    bytes[i] = static_cast<unsigned char>(v);
    host.remove_prefix(std::min(host.size(), dot + 1));
  }
  *out = {};
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&out->sin_addr, bytes, sizeof bytes);
  return true;
}

}  // namespace

int ListenForCaller(const std::string& host, const std::string& service, int* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  sockaddr_in numeric{};
  addrinfo by_hand{};
  const bool numeric_host = NumericIpv4(host, service, &numeric);
  if (numeric_host) {
    by_hand.ai_family = AF_INET;
    by_hand.ai_socktype = SOCK_STREAM;
    by_hand.ai_addr = reinterpret_cast<sockaddr*>(&numeric);
    by_hand.ai_addrlen = sizeof numeric;
    found = &by_hand;
  } else if (int failed = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0) {
    g_last_failure = "listen:" + host + ":" + service + ": " + gai_strerror(failed);
    if (error != nullptr) *error = sio::kNoDevice;
    return -1;
  }
  int fd = -1;
  int last_error = 0;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1) != 0) {
      last_error = errno;
      close(fd);
      fd = -1;
    }
  }
  if (!numeric_host) freeaddrinfo(found);
  if (fd < 0) {
    g_last_failure = "listen:" + host + ":" + service + ": " + SystemError(last_error);
    if (error != nullptr) *error = sio::kNoDevice;
  }
  return fd;
}

std::unique_ptr<Connection> AcceptTelnetCaller(int listen_fd, int* error) {
  const std::string what = "Waiting for a caller on " + LocalAddress(listen_fd);
  // The listening socket never blocks, so a wake without a caller waits again.
  fcntl(listen_fd, F_SETFL, fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
  int fd = -1;
  while (fd < 0) {
    if (!WaitFor(what, listen_fd, POLLIN)) break;
    fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) break;
  }
  close(listen_fd);
  if (fd < 0) return Fail(error);
  LinuxLine::Options o;
  o.in_fd = o.out_fd = fd;
  o.telnet = true;
  o.offer_modes = true;
  return Line(o, LineSetting::Kind::kListen);
}

std::unique_ptr<Connection> OpenSystemdLine(int* error) {
  // systemd's hand-over: LISTEN_PID names the process meant, LISTEN_FDS counts the
  // sockets from descriptor 3 on. The variables are not passed on to a shell.
  constexpr int kFirstSocket = 3;
  const char* pid = std::getenv("LISTEN_PID");
  const char* count = std::getenv("LISTEN_FDS");
  int listen_pid = 0;
  int sockets = 0;
  const bool ours = pid != nullptr && ParseDescriptor(pid, &listen_pid) && listen_pid == getpid();
  const bool given = count != nullptr && ParseDescriptor(count, &sockets) && sockets >= 1;
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (!ours || !given)
    return Fail(error, pid == nullptr ? "sd: no socket from systemd (LISTEN_PID is not set)"
                       : !ours        ? "sd: the socket from systemd is for another process"
                                      : "sd: no socket from systemd (LISTEN_FDS)");
  if (!IsSocket(kFirstSocket)) return Fail(error, "sd: descriptor 3 is not a socket");
  fcntl(kFirstSocket, F_SETFD, FD_CLOEXEC);
  if (Listening(kFirstSocket)) return AcceptTelnetCaller(kFirstSocket, error);
  return OpenDescriptorLine(kFirstSocket, DescriptorTelnet::kFresh, error);
}

std::unique_ptr<Connection> ConnectToBoard(const std::string& host, const std::string& service,
                                           bool telnet, int* error) {
  const std::string name = host + ":" + service;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int failed = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0)
    return Fail(error, "connect to " + name + ": " + gai_strerror(failed));
  int fd = -1;
  int last_error = ECONNREFUSED;
  bool ended = false;
  for (addrinfo* a = found; a != nullptr && fd < 0 && !ended; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int result = connect(fd, a->ai_addr, a->ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
      ended = !WaitFor("Connecting to the board at " + name, fd, POLLOUT);
      socklen_t length = sizeof last_error;
      result = !ended && getsockopt(fd, SOL_SOCKET, SO_ERROR, &last_error, &length) == 0 &&
                       last_error == 0
                   ? 0
                   : -1;
    } else if (result != 0) {
      last_error = errno;
    }
    if (result != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (ended) return Fail(error);
  if (fd < 0) return Fail(error, "connect to " + name + ": " + SystemError(last_error));
  SetBlocking(fd);
  LinuxLine::Options o;
  o.in_fd = o.out_fd = fd;
  o.telnet = telnet;
  return Line(o, telnet ? LineSetting::Kind::kTelnetConnect : LineSetting::Kind::kConnect);
}

std::unique_ptr<Connection> OpenLinuxConnection(int port, int* error) {
  const std::string text = LineSettingText(port);
  LineSetting s = ParseLineSetting(text);
  switch (s.kind) {
    case LineSetting::Kind::kDevice:
      return OpenDeviceLine(s.path, error);
    case LineSetting::Kind::kFd:
      return OpenDescriptorLine(s.fd, DescriptorTelnet::kNone, error);
    case LineSetting::Kind::kTelnetFd:
      return OpenDescriptorLine(s.fd, DescriptorTelnet::kNegotiated, error);
    case LineSetting::Kind::kTelnetNewFd:
      return OpenDescriptorLine(s.fd, DescriptorTelnet::kFresh, error);
    case LineSetting::Kind::kStdio:
      return OpenStdioLine(error);
    case LineSetting::Kind::kListen: {
      int listen_fd = ListenForCaller(s.host, s.service, error);
      if (listen_fd < 0) return nullptr;
      return AcceptTelnetCaller(listen_fd, error);
    }
    case LineSetting::Kind::kSystemd:
      return OpenSystemdLine(error);
    case LineSetting::Kind::kConnect:
    case LineSetting::Kind::kTelnetConnect:
      return ConnectToBoard(s.host, s.service, s.kind == LineSetting::Kind::kTelnetConnect, error);
    case LineSetting::Kind::kInvalid:
      break;
  }
  return Fail(error, "NATTER_COM" + std::to_string(port + 1) + "=" + text +
                         " is not a line: a device, fd:N, telnet-fd:N, telnet-new-fd:N, stdio, "
                         "listen:[HOST:]PORT, sd:, connect:HOST:PORT or telnet-connect:HOST:PORT");
}

}  // namespace natter
