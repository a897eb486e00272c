// An attached console: the client's framed messages in, its screen's bytes out.
#include "platform/console/attached_terminal.h"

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

// Keys typed ahead for a pty that does not read them are kept up to this.
constexpr std::size_t kMaxRelayInput = 64 * 1024;
// Reads one pass takes at most from a client, so that a flood of keys cannot hold
// the door in the console.
constexpr int kReadsPerPass = 16;

}  // namespace

// Builds the screen first and hands over ownership of the connection only once the terminal's
// codes have loaded, so a failure leaves no half-made console.
std::unique_ptr<AttachedTerminal> AttachedTerminal::Attach(ConsoleConnection connection,
                                                           const console_wire::Hello& hello,
                                                           int epoll_fd,
                                                           std::function<std::string()> status) {
  auto sc = std::make_unique<ConsoleScreen>(hello.utf8, epoll_fd);
  sc->socket = true;
  sc->write_fd = connection.fd;
  // The client reports its own size, so it is forced into 1 to 500: a hello with 0 rows gives 1,
  // one with 9999 columns gives 500.
  sc->rows = std::clamp(hello.rows, 1, 500);
  sc->columns = std::clamp(hello.columns, 1, 500);
  // No AttachedTerminal owns the descriptor yet, so this path unregisters and closes it by hand.
  if (!sc->LoadCodes(hello.term.c_str())) {
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, connection.fd, nullptr);
    ::close(connection.fd);
    return nullptr;
  }
  // A console's share of the kernel's buffers stays small; the queue holds the rest.
  int buffer = 64 * 1024;
  ::setsockopt(connection.fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  // The client gives its terminal back with these even when the door is gone.
  sc->QueueMessage(Message::kLeave, sc->leave);
  // The constructor is private, which std::make_unique could not call.
  std::unique_ptr<AttachedTerminal> client(
      new AttachedTerminal(connection.fd, hello.term, std::move(sc), epoll_fd, std::move(status)));
  // This reader may already hold messages that came with the hello; TakeBuffered handles those
  // without waiting for new bytes.
  client->reader_ = std::move(connection.reader);
  client->watching_ = hello.watch;
  PeerCredentials peer;
  client->user_ = GetPeerCredentials(connection.fd, &peer) ? UserName(peer.uid) : "?";
  client->who_ = client->user_;
  std::string tty;
  // Keeps only printable ASCII without spaces from the first 64 bytes, so a client cannot put
  // control bytes into the name shown for it.
  for (char c : hello.tty.substr(0, 64))
    if (c > ' ' && c <= '~') tty += c;
  if (!tty.empty()) client->who_ += " on " + tty;
  return client;
}

AttachedTerminal::AttachedTerminal(int fd, std::string term, std::unique_ptr<ConsoleScreen> screen,
                                   int epoll_fd, std::function<std::string()> status)
    : fd_(fd),
      term_(std::move(term)),
      screen_(std::move(screen)),
      epoll_fd_(epoll_fd),
      status_(std::move(status)) {}

// Runs before the members are destroyed, so the descriptor is still open when epoll lets go of it.
AttachedTerminal::~AttachedTerminal() { ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd_.get(), nullptr); }

void AttachedTerminal::Handle(Message type, const std::string& payload) {
  ConsoleScreen& sc = *screen_;
  switch (type) {
    case Message::kKeys:
      // Tested before the relay, so a watcher's keys do not reach the pty either.
      if (watching_ || drop_keys_) {
        dropped_keys_ = dropped_keys_ || !payload.empty();
        break;
      }
      if (relaying_) {
        // Takes only what still fits and drops the rest: with 65530 bytes waiting, 6 more are
        // kept. The inner min keeps the unsigned subtraction from wrapping.
        relay_input_.append(payload, 0,
                            kMaxRelayInput - std::min(kMaxRelayInput, relay_input_.size()));
        break;
      }
      for (char c : payload) sc.decoder.Feed(static_cast<std::uint8_t>(c));
      sc.last_byte_ms = MonotonicNowMs();
      break;
    case Message::kResize: {
      int rows = 0, columns = 0;
      // A malformed or non-positive size is ignored whole and the old one stays.
      if (std::sscanf(payload.c_str(), "%d %d", &rows, &columns) == 2 && rows > 0 && columns > 0) {
        sc.rows = std::min(rows, 500);
        sc.columns = std::min(columns, 500);
        sc.frame.valid = false;
        resized_ = true;
      }
      break;
    }
    case Message::kDetach:
      gone_ = true;
      break;
    case Message::kStatus:
      // Calling an empty std::function would throw, so without one the reply is an empty line.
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

bool AttachedTerminal::Read() {
  char buf[4096];
  // One call takes at most 16 reads of 4096 bytes, 64 KiB; the rest waits in the socket.
  for (int round = 0; round < kReadsPerPass && !gone_; ++round) {
    ssize_t n = Receive(fd_.get(), buf, sizeof buf);
    // Must come before the test below, which would take a socket with nothing to read for a client
    // that left.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      gone_ = true;
      break;
    }
    reader_.Feed(buf, static_cast<std::size_t>(n));
    // The result can be ignored because gone_ carries it to the loop condition and the return.
    TakeBuffered();
    if (reader_.Broken()) gone_ = true;
    // A short read means the socket is most likely empty, which saves another call.
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
  return !gone_;
}

void AttachedTerminal::TakeOver(const std::string& by) {
  screen_->FinishStarted();
  screen_->QueueMessage(Message::kTakenOver, by);
  screen_->queue.DrainTo(fd_.get(), true);
}

// Reading clears the flag, so several dropped bursts between two calls are reported once.
bool AttachedTerminal::TakeDroppedKeys() {
  const bool dropped = dropped_keys_;
  dropped_keys_ = false;
  return dropped;
}

void AttachedTerminal::Suspend() {
  ConsoleScreen& sc = *screen_;
  // A second call does nothing, so the leave codes are not sent twice.
  if (sc.suspended) return;
  sc.FinishStarted();
  sc.Queue(sc.leave);
  sc.Flush();
  sc.suspended = true;
}

void AttachedTerminal::Resume() {
  ConsoleScreen& sc = *screen_;
  if (!sc.suspended) return;
  sc.suspended = false;
  sc.need_enter = true;
  // The terminal no longer shows the last frame, so the next drawing cannot build on it.
  sc.frame.valid = false;
}

void AttachedTerminal::BeginRelay() {
  Suspend();
  relaying_ = true;
  // Keys left from an earlier relay must not reach the new interpreter.
  relay_input_.clear();
  resized_ = true;  // the pty takes the size the client has now
}

// Keys the pty has not taken are discarded, and later ones go to the decoder again.
void AttachedTerminal::EndRelay() {
  relaying_ = false;
  relay_input_.clear();
  Resume();
}

bool AttachedTerminal::TakeResized() {
  const bool resized = resized_;
  resized_ = false;
  return resized;
}

}  // namespace natter
