// The one line type behind every Linux connection of the serial kit: a
// descriptor to read (and one to write, for standard input/output), with what the
// descriptor is (terminal with modem lines, pty, socket, pipe) deciding how the
// carrier is read and how DTR is dropped, and an optional telnet layer.
#include "door/line/linux_line.h"

#include <fcntl.h>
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
#include <utility>
#include <vector>

#include "door/line/caller_terminal.h"
#include "door/line/telnet_codec.h"
#include "platform/diagnostics.h"
#include "platform/output_queue.h"
#include "platform/pc/clock.h"

namespace natter::line_open {

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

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

// A caller who vanishes without a word (a route gone, a machine switched off)
// leaves a socket that looks open until the time runs out: probes notice within
// this many seconds, unless NATTER_KEEPALIVE says otherwise.
constexpr int kKeepaliveSeconds = 120;
constexpr int kKeepaliveProbes = 4;
constexpr int kMostKeepaliveSeconds = 65534;  // the kernel's longest idle time, twice

int KeepaliveSeconds() {
  const char* value = std::getenv("NATTER_KEEPALIVE");
  if (value == nullptr || *value == '\0') return kKeepaliveSeconds;
  int seconds = -1;
  if (ParseDescriptor(value, &seconds) && seconds <= kMostKeepaliveSeconds) return seconds;
  Note("NATTER_KEEPALIVE=" + std::string(value) + " is not a number of seconds from 0 to " +
       std::to_string(kMostKeepaliveSeconds) + "; it is ignored");
  return kKeepaliveSeconds;
}

// Half the time quiet, then four probes in the other half. The user timeout ends
// the same wait while output is unanswered, which probes alone never do: the
// clock on the caller's screen is written every minute. 0 leaves the socket as
// the board gave it. The time in milliseconds, 0 when none was set.
int KeepCallerAlive(int fd) {
  int protocol = 0;
  socklen_t size = sizeof protocol;
  if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0 || protocol != IPPROTO_TCP)
    return 0;
  const int seconds = KeepaliveSeconds();
  if (seconds == 0) return 0;
  const int on = 1;
  const int idle = std::max(1, seconds / 2);
  const int interval = std::max(1, (seconds - idle) / kKeepaliveProbes);
  const int probes = kKeepaliveProbes;
  const unsigned timeout_ms = static_cast<unsigned>(seconds) * 1000U;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout_ms, sizeof timeout_ms);
  return static_cast<int>(timeout_ms);
}

// Nothing heard from the caller for longer than the keepalive time: a caller who
// is there answers the probes sent after half of it. The kernel's own end comes
// late when output waits (its retransmissions back off, and test the user
// timeout only when they fire), so the door looks for itself. The answer is the
// milliseconds until that would be so (0: it is; -1: the socket cannot tell), and
// the line is looked at again only then, not at every wait.
int AckDueInMs(int fd, int timeout_ms) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
  if (info.tcpi_last_ack_recv > static_cast<unsigned>(timeout_ms)) return 0;
  return timeout_ms - static_cast<int>(info.tcpi_last_ack_recv) + 1;
}

int BytesWaiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

class LinuxLine final : public Connection {
 public:
  explicit LinuxLine(LineOptions o)
      : owned_(std::move(o.fd)),
        in_fd_(o.stdio ? STDIN_FILENO : owned_.get()),
        out_fd_(o.stdio ? STDOUT_FILENO : owned_.get()),
        stdio_(o.stdio) {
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
      keepalive_ms_ = KeepCallerAlive(in_fd_);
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
  int CarrierWakeMs() const override {
    if (modem_lines_) return static_cast<int>(kModemLinesMs);
    if (keepalive_ms_ <= 0 || ack_check_ms_ < 0) return -1;
    return static_cast<int>(std::max<std::int64_t>(0, ack_check_ms_ - MonotonicNowMs()));
  }

  void Polled(short revents) override {
    drained_ = false;
    // A hang-up shows as POLLHUP (pty, pipe) or POLLRDHUP (socket). Standard output
    // going away is not seen on standard input: the next write to it tells.
    if (modem_lines_) return;
    if ((revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0)
      carrier_proof_ms_ = MonotonicNowMs();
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
    // A poll that saw no hang-up proves nothing of a caller gone silent.
    if (keepalive_ms_ > 0 && ack_check_ms_ >= 0 && now >= ack_check_ms_) {
      const int due = AckDueInMs(in_fd_, keepalive_ms_);
      if (due == 0) {
        gone_ = true;
        return false;
      }
      ack_check_ms_ = due < 0 ? -1 : now + due;
    }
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
      const UniqueFd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
      if (null_fd) {
        dup2(null_fd.get(), in_fd_);
        dup2(null_fd.get(), out_fd_);
      }
    }
    owned_.reset();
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

  UniqueFd owned_;  // none for standard input/output
  int in_fd_;
  int out_fd_;
  bool stdio_;
  bool socket_ = false;
  int keepalive_ms_ = 0;  // the caller's line's keepalive time, 0: none
  // When the line is next looked at for a caller gone silent; -1: never.
  std::int64_t ack_check_ms_ = 0;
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

LineWatch& Watch() {
  static LineWatch watch;
  return watch;
}

}  // namespace

void Note(const std::string& text) {
  if (Watch().note)
    Watch().note(text);
  else
    Diagnose(text);
}

bool WaitFor(const std::string& what, const std::vector<int>& fds, short events) {
  if (Watch().wait) return Watch().wait(what, fds, events);
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, events, 0});
  while (poll(polled.data(), polled.size(), -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::unique_ptr<Connection> Fail(int* error) {
  if (error != nullptr) *error = sio::kNoDevice;
  return nullptr;
}

std::unique_ptr<Connection> Fail(int* error, std::string* why, const std::string& text) {
  SetFailure(why, text);
  return Fail(error);
}

std::string SystemError(int err) { return std::strerror(err); }

// The line the opener built, with the caller's terminal layer over it.
std::unique_ptr<Connection> Line(LineOptions o, LineSetting::Kind kind) {
  return std::make_unique<CallerTerminal>(std::make_unique<LinuxLine>(std::move(o)),
                                          LineCharset(kind), nullptr, LineOutput());
}

void SetFailure(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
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

}  // namespace natter::line_open

namespace natter {

void SetLineWatch(LineWatch watch) { line_open::Watch() = std::move(watch); }

}  // namespace natter
