// The node's console socket as the door listens on it.
#include "platform/console/listener.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/console/door_search.h"
#include "platform/diagnostics.h"

namespace natter {
namespace {

using console_wire::Message;

// Connections that have not said who they are yet.
constexpr std::size_t kMaxPending = 4;

// The socket's path, in storage a signal handler may touch.
char g_socket_path[sizeof(sockaddr_un::sun_path)] = {};
// One flag and one path serve the whole process, so only one listening socket at a time can be
// cleaned up through them.
volatile std::sig_atomic_t g_socket_active = 0;

}  // namespace

void ReleaseNodeSocket() {
  if (!g_socket_active) return;
  // Cleared before the unlink, so a signal handler that interrupts from here on returns at once
  // and does not remove the name a second time.
  g_socket_active = 0;
  ::unlink(g_socket_path);
}

bool ConsoleListener::Listen(int node, int epoll_fd, std::function<std::string()> status,
                             std::string* error, bool* taken, bool free_only) {
  node_ = node;
  epoll_fd_ = epoll_fd;
  status_ = std::move(status);
  if (taken != nullptr) *taken = false;
  // A misspelt group keeps the sysops out, not the callers: the console is then
  // offered privately, and the sysop is told.
  if (!SysopGroupFromEnvironment(&group_, &note_)) {
    group_ = kNoGroup;
    note_ += "; the console is offered to the door's own user and root only";
  }
  std::string dir;
  std::string squatted;
  if (!OfferRunDirectory(group_, &dir, error, &squatted)) {
    // Nor does a group the door's user cannot give its directory to.
    if (group_ == kNoGroup) return false;
    // The first failure's text is kept in note_ before the second try, which may write *error
    // again.
    note_ = *error + "; the console is offered to the door's own user and root only";
    group_ = kNoGroup;
    if (!OfferRunDirectory(group_, &dir, error, &squatted)) return false;
  }
  if (!squatted.empty()) note_ += (note_.empty() ? "" : "; ") + squatted;
  // Asked before ListenOnNode, so a node served elsewhere gets no socket here.
  if (std::string where;
      free_only && NodeServedElsewhere(SearchFromEnvironment(), node, dir, &where)) {
    if (taken != nullptr) *taken = true;
    *error = "node " + std::to_string(node) + " already has a running door (" + where + ")";
    return false;
  }
  listen_fd_.reset(ListenOnNode(dir, node, error, group_, taken));
  if (!listen_fd_) return false;
  const std::string path = NodeSocketPath(dir, node);
  // The extra byte is the terminating null unlink() needs. The flag is raised after the copy, once
  // there is a name to remove.
  std::memcpy(g_socket_path, path.c_str(), path.size() + 1);
  g_socket_active = 1;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listen_fd_.get();
  // The descriptor and the flag are already set, so after a failure here Close, run by the
  // destructor at the latest, still removes the socket.
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_.get(), &ev) != 0) {
    *error = std::string("cannot watch the console socket: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool ConsoleListener::Owns(int fd) const {
  if (fd == listen_fd_.get()) return true;
  for (const ConsoleConnection& c : pending_)
    if (c.fd == fd) return true;
  return false;
}

bool ConsoleListener::Handle(int fd, ConsoleConnection* client, console_wire::Hello* hello) {
  if (fd == listen_fd_.get()) {
    // Accepting never yields a hello: what a new client sent is read on a later event for its own
    // descriptor.
    Accept();
    return false;
  }
  for (std::size_t p = 0; p < pending_.size(); ++p)
    if (pending_[p].fd == fd) return ReadPending(p, client, hello);
  return false;
}

void ConsoleListener::Accept() {
  for (;;) {
    UniqueFd connection(
        ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    const int fd = connection.get();
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    PeerCredentials peer;
    // A uid no user has, for the diagnostic below when the credentials cannot be read.
    peer.uid = static_cast<uid_t>(-1);
    if (!GetPeerCredentials(fd, &peer) || !PeerAdmitted(peer, ::geteuid(), group_)) {
      std::string who = "its own user and root";
      if (group_ != kNoGroup)
        who = "its own user, root and the members of group " + GroupName(group_);
      const std::string refusal = console_wire::Encode(
          Message::kRefused, "the door on node " + std::to_string(node_) + " admits only " + who);
      ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      Diagnose("console connection from " + UserName(peer.uid) + " refused");
      continue;
    }
    // New connections go to the back, so index 0 is the oldest. With four waiting, a fifth closes
    // the first, leaving three before it joins.
    if (pending_.size() >= kMaxPending) ClosePending(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    // The connection still belongs to the local UniqueFd here, so skipping it closes it.
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) continue;
    ConsoleConnection c;
    c.fd = connection.release();  // the connection's own from here on
    pending_.push_back(std::move(c));
  }
}

void ConsoleListener::ClosePending(std::size_t index) {
  ConsoleConnection& c = pending_[index];
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  // Later entries move down by one and references into pending_ become invalid, so callers must
  // not use theirs afterwards.
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool ConsoleListener::ReadPending(std::size_t index, ConsoleConnection* client,
                                  console_wire::Hello* hello) {
  char buf[4096];
  ConsoleConnection& c = pending_[index];
  // One read per event is enough: the watch is level-triggered, so unread bytes are reported
  // again, and the reader keeps a partial message between calls.
  ssize_t n = Receive(c.fd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n <= 0) {
    ClosePending(index);
    return false;
  }
  c.reader.Feed(buf, static_cast<std::size_t>(n));
  Message type;
  std::string payload;
  while (c.reader.Next(&type, &payload)) {
    // A status request ends the connection: messages queued behind it are dropped. Without a
    // status function the answer is empty.
    if (type == Message::kStatus) {
      const std::string answer =
          console_wire::Encode(Message::kStatus, status_ ? status_() : std::string());
      ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ClosePending(index);
      return false;
    }
    // A hello that does not decode is passed over like any other message. A good one takes the
    // reader along, with bytes already received after the hello; epoll will not announce those
    // again.
    if (type == Message::kHello && console_wire::DecodeHello(payload, hello)) {
      *client = std::move(c);
      // Erased without ClosePending, which would unwatch and close the descriptor just handed
      // over.
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
      return true;
    }
  }
  // Looked at only after the complete messages, so a good hello ahead of broken bytes still
  // counts.
  if (c.reader.Broken()) ClosePending(index);
  return false;
}

void ConsoleListener::Close() {
  while (!pending_.empty()) ClosePending(pending_.size() - 1);
  // A listener that never got its socket must leave the process-wide path alone. The name goes
  // before the descriptor, so no client finds a name nobody listens on.
  if (listen_fd_) {
    ReleaseNodeSocket();
    listen_fd_.reset();
  }
}

}  // namespace natter
