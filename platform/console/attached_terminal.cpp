// An attached console: the client's framed messages in, its screen's bytes out.
#include "platform/console/attached_terminal.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/pc/clock.h"

namespace natter {
namespace {

using console_wire::Message;

// What a command interpreter's start waits at most for a client to give its
// terminal up.
constexpr int kHandOverMs = 2000;
// Reads one pass takes at most from a client, so that a flood of keys cannot hold
// the door in the console.
constexpr int kReadsPerPass = 16;

}  // namespace

// Takes over both descriptors of connection: a failed attach closes them here, a successful one
// leaves them to the destructor. The socket must already be registered with epoll_fd, because the
// screen only modifies that registration. kLeave is queued before anything else, as
// RunConsoleClient accepts no other message as the door's first answer.
std::unique_ptr<AttachedTerminal> AttachedTerminal::Attach(ConsoleConnection connection,
                                                           const console_wire::Hello& hello,
                                                           int epoll_fd,
                                                           std::function<std::string()> status) {
  auto sc = std::make_unique<ConsoleScreen>(hello.utf8, epoll_fd);
  sc->socket = true;
  sc->write_fd = connection.fd;
  sc->rows = std::clamp(hello.rows, 1, 500);
  sc->columns = std::clamp(hello.columns, 1, 500);
  if (!sc->LoadCodes(hello.term.c_str())) {
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, connection.fd, nullptr);
    ::close(connection.fd);
    if (connection.tty_fd >= 0) ::close(connection.tty_fd);
    return nullptr;
  }
  // A console's share of the kernel's buffers stays small; the queue holds the rest.
  int buffer = 64 * 1024;
  ::setsockopt(connection.fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  // The client gives its terminal back with these even when the door is gone.
  sc->QueueMessage(Message::kLeave, sc->leave);
  // Plain new, because std::make_unique cannot reach the private constructor.
  std::unique_ptr<AttachedTerminal> client(new AttachedTerminal(
      connection.fd, connection.tty_fd, std::move(sc), epoll_fd, std::move(status)));
  // Bytes read along with the hello have already left the socket, so polling never reports them;
  // TakeBuffered handles them.
  client->reader_ = std::move(connection.reader);
  return client;
}

AttachedTerminal::AttachedTerminal(int fd, int tty, std::unique_ptr<ConsoleScreen> screen,
                                   int epoll_fd, std::function<std::string()> status)
    : fd_(fd), tty_(tty), screen_(std::move(screen)), epoll_fd_(epoll_fd),
      status_(std::move(status)) {}

AttachedTerminal::~AttachedTerminal() {
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd_, nullptr);
  ::close(fd_);
  if (tty_ >= 0) ::close(tty_);
}

void AttachedTerminal::Handle(Message type, const std::string& payload) {
  ConsoleScreen& sc = *screen_;
  switch (type) {
    case Message::kKeys:
      for (char c : payload) sc.decoder.Feed(static_cast<std::uint8_t>(c));
      sc.last_byte_ms = MonotonicNowMs();
      break;
    case Message::kResize: {
      int rows = 0, columns = 0;
      // Both numbers must be positive or the old size stays. "600 80" gives 500 rows by 80
      // columns, "0 80" changes nothing.
      if (std::sscanf(payload.c_str(), "%d %d", &rows, &columns) == 2 && rows > 0 && columns > 0) {
        sc.rows = std::min(rows, 500);
        sc.columns = std::min(columns, 500);
        // Without this, Draw would skip the redraw while the console's generation is unchanged.
        sc.frame.valid = false;
      }
      break;
    }
    case Message::kDetach:
      // Only marks the end; the caller learns of it when Read or TakeBuffered returns false.
      gone_ = true;
      break;
    case Message::kSuspended:
      client_suspended_ = true;
      break;
    case Message::kStatus:
      // Calling an empty std::function would throw, hence the test. The answer is only queued here
      // and leaves with a later flush.
      sc.QueueMessage(Message::kStatus, status_ ? status_() : std::string());
      break;
    default:
      break;
  }
}

bool AttachedTerminal::TakeBuffered() {
  Message type;
  std::string payload;
  while (!gone_ && reader_.Next(&type, &payload)) Handle(type, payload);
  return !gone_;
}

// One call takes at most 16 reads of 4096 bytes, 64 KiB.
bool AttachedTerminal::Read() {
  char buf[4096];
  for (int round = 0; round < kReadsPerPass && !gone_; ++round) {
    ssize_t n = ReceiveWithDescriptor(fd_, buf, sizeof buf, nullptr);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      gone_ = true;
      break;
    }
    reader_.Feed(buf, static_cast<std::size_t>(n));
    TakeBuffered();
    if (reader_.Broken()) gone_ = true;
    // A short read means the socket was drained, which saves a further call just to be told
    // EAGAIN.
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
  return !gone_;
}

void AttachedTerminal::TakeOver() {
  // Must come before the message is queued, since it ends by clearing the whole queue.
  screen_->FinishStarted();
  screen_->QueueMessage(Message::kTakenOver);
  screen_->queue.DrainTo(fd_, true);
}

void AttachedTerminal::TakeKeys(std::deque<std::uint8_t>& keys) {
  while (screen_->decoder.HasKey()) keys.push_back(screen_->decoder.TakeKey());
}

AttachedTerminal::Handed AttachedTerminal::Suspend() {
  ConsoleScreen& sc = *screen_;
  if (sc.suspended) return Handed::kNotAnswering;
  sc.FinishStarted();
  sc.Queue(sc.leave);
  sc.QueueMessage(Message::kSuspend);
  // Cleared before the wait, so that an answer to an earlier suspension cannot end this one.
  client_suspended_ = false;
  // A fixed deadline: keys arriving meanwhile are handled by Read but do not prolong the wait.
  const std::int64_t end = MonotonicNowMs() + kHandOverMs;
  while (!client_suspended_) {
    if (!sc.Flush()) return Handed::kGone;
    const std::int64_t left = end - MonotonicNowMs();
    if (left <= 0) break;
    // POLLOUT is asked for only while bytes are queued; otherwise a writable socket would wake
    // poll at once and the loop would spin. After EINTR revents is still zero, so the loop just
    // goes round again.
    pollfd p{fd_, static_cast<short>(POLLIN | (sc.queue.Empty() ? 0 : POLLOUT)), 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && !Read()) return Handed::kGone;
  }
  sc.suspended = true;  // given up, or not answering: drawn anew either way
  return client_suspended_ ? Handed::kYes : Handed::kNotAnswering;
}

// Does nothing unless Suspend marked the screen. The next Draw then sends the enter sequence and a
// whole frame, behind kResume in the queue.
void AttachedTerminal::Resume() {
  ConsoleScreen& sc = *screen_;
  if (!sc.suspended) return;
  sc.suspended = false;
  sc.QueueMessage(Message::kResume);
  sc.need_enter = true;
  sc.frame.valid = false;
}

}  // namespace natter
