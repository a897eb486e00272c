// The console socket's places, checks and messages. Nothing here keeps state
// beyond a message reader; the door's terminal and the console client use it.
#include "platform/console/socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/pc/clock.h"
#include "platform/unique_fd.h"

namespace natter {

namespace console_wire {

// Writes the type byte, then the payload's length in four bytes, then the payload as it is. The
// length must fit 32 bits, and nothing here holds it to kMaxPayload: that bound is applied by the
// Reader at the other end.
std::string Encode(Message type, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderBytes + payload.size());
  out += static_cast<char>(type);
  const auto n = static_cast<std::uint32_t>(payload.size());
  // Highest byte first, in the order Reader::Next puts them together again: a payload of 300 bytes
  // (0x12C) gives 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  out.append(payload);
  return out;
}

// Bytes already handed out stay in front of head_ until the buffer is wholly used up; then it
// starts afresh here, which costs no copying. Otherwise the new bytes join an unfinished message.
void Reader::Feed(const void* data, std::size_t size) {
  if (head_ > 0 && head_ == buffer_.size()) {
    buffer_.clear();
    head_ = 0;
  }
  buffer_.append(static_cast<const char*>(data), size);
}

// False means either that more bytes are needed or that the stream is broken; Broken() tells
// which. In both cases the outputs and head_ are left alone, so call it again after each Feed,
// until it returns false, as one Feed can complete several messages.
bool Reader::Next(Message* type, std::string* payload) {
  if (broken_ || buffer_.size() - head_ < kHeaderBytes) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + head_);
  const std::size_t n = (std::size_t{p[1]} << 24) | (std::size_t{p[2]} << 16) |
                        (std::size_t{p[3]} << 8) | std::size_t{p[4]};
  // Judged from the header alone, before the payload is waited for, so an absurd length does not
  // make the buffer grow towards it. There is no way back from broken_: with the length unusable,
  // the start of the next message cannot be found.
  if (n > max_payload_) {
    broken_ = true;
    return false;
  }
  if (buffer_.size() - head_ < kHeaderBytes + n) return false;
  *type = static_cast<Message>(p[0]);
  payload->assign(buffer_, head_ + kHeaderBytes, n);
  head_ += kHeaderBytes + n;
  // Dropping the used front moves the unread rest, so it waits until the front is both large and
  // more than half of the buffer. With head_ at 5000 of 9000 bytes, 4000 are moved to free 5000;
  // at 5000 of 12000 nothing is moved yet.
  if (head_ > 4096 && head_ * 2 > buffer_.size()) {
    buffer_.erase(0, head_);
    head_ = 0;
  }
  return true;
}

std::string EncodeHello(const Hello& hello) {
  return hello.term + "\n" + std::to_string(hello.rows) + "\n" + std::to_string(hello.columns) +
         "\n" + (hello.utf8 ? "1" : "0") + "\n" + (hello.watch ? "watch" : "type") + "\n" +
         hello.tty + "\n";
}

namespace {

bool SmallNumber(const std::string& text, int* value) {
  // Five digits at most keep n at 99999 or below, so the sum cannot overflow. Signs and spaces are
  // refused by the loop.
  if (text.empty() || text.size() > 5) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = n;
  return true;
}

}  // namespace

bool DecodeHello(std::string_view payload, Hello* hello) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : payload) {
    if (c == '\n') {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  if (fields.size() < 4) return false;
  // A terminal name goes to terminfo as a file name: plain characters only.
  for (char c : fields[0])
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '+' ||
          c == '_'))
      return false;
  if (fields[0].size() > 64) return false;
  Hello h;
  h.term = fields[0];
  if (!SmallNumber(fields[1], &h.rows) || !SmallNumber(fields[2], &h.columns)) return false;
  h.utf8 = fields[3] == "1";
  // An older client says no more.
  if (fields.size() >= 5) h.watch = fields[4] == "watch";
  if (fields.size() >= 6) h.tty = fields[5];
  *hello = h;
  return true;
}

std::string DetachKey::Filter(std::string_view typed, bool* detach) {
  std::string keys;
  *detach = false;
  for (char b : typed) {
    if (prefix_) {
      prefix_ = false;
      if (b == 'd' || b == 'D') {
        *detach = true;
        break;
      }
      keys += kPrefix;
      if (b != kPrefix) keys += b;
    } else if (b == kPrefix) {
      prefix_ = true;
    } else {
      keys += b;
    }
  }
  return keys;
}

}  // namespace console_wire

// Looks at nothing but its arguments. A relative or empty XDG_RUNTIME_DIR counts as not set, since
// its meaning would change with the working directory.
std::string RunDirectoryFor(const char* xdg_runtime_dir, bool run_writable, uid_t uid) {
  if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/')
    return std::string(xdg_runtime_dir) + "/natter";
  if (run_writable) return "/run/natter";
  return "/tmp/natter-" + std::to_string(uid);
}

namespace {

// Four octal digits, written out here rather than with printf's pages of code.
std::string ModeText(mode_t mode) {
  std::string text = "0000";
  // Fills from the right, three bits a digit: 0750 gives 0, 5, 7 and then 0 for the set-id and
  // sticky bits. The file type bits above those are never reached.
  for (int i = 3; i >= 0; --i, mode >>= 3)
    text[static_cast<std::size_t>(i)] = static_cast<char>('0' + (mode & 7));
  return text;
}

// What is wrong with a directory for this door, from its status.
std::string ProblemOf(const struct stat& st, gid_t group) {
  // Only a status from lstat can show a link; the one PrepareRunDirectory takes from its open
  // descriptor is past that question.
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "is no directory";
  const uid_t own = ::geteuid();
  const bool grouped = group != kNoGroup && st.st_gid == group;
  // Names are looked up only for a report: the user and group databases cost a
  // door that has nothing to report pages of the C library.
  const auto seen = [&st] {
    return " (owner " + UserName(st.st_uid) + ", group " + GroupName(st.st_gid) + ", mode " +
           ModeText(st.st_mode) + ")";
  };
  // A directory of root's is accepted only when it carries the sysop group; any other must belong
  // to the effective user.
  if (st.st_uid != own && !(st.st_uid == 0 && grouped))
    return "belongs to " + UserName(st.st_uid) + ", not to " + UserName(own) + seen();
  if ((st.st_mode & S_IWOTH) != 0) return "is writable by every user" + seen();
  if ((st.st_mode & S_IWGRP) != 0 && !grouped)
    return "is writable by group " + GroupName(st.st_gid) + seen();
  // Without a sysop group every group and other bit must be clear: 0700 passes, 0750 does not.
  if (group == kNoGroup && (st.st_mode & 077) != 0) return "is not private to this user" + seen();
  return {};
}

// /run/natter can be used when it is there and fit for this door, or can be made.
bool RunUsable(gid_t group) {
  struct stat st {};
  if (::lstat("/run/natter", &st) == 0)
    return ProblemOf(st, group).empty() && ::access("/run/natter", W_OK) == 0;
  return ::access("/run", W_OK) == 0;
}

}  // namespace

// NATTER_RUN_DIR is taken as it stands, without "/natter" added, and only when absolute. This only
// picks a path; PrepareRunDirectory makes and checks it.
std::string RunDirectory(gid_t group) {
  if (const char* named = std::getenv("NATTER_RUN_DIR"); named != nullptr && named[0] == '/')
    return named;
  return RunDirectoryFor(std::getenv("XDG_RUNTIME_DIR"), RunUsable(group), ::geteuid());
}

bool PrepareRunDirectory(const std::string& dir, std::string* error, gid_t group) {
  const bool made = ::mkdir(dir.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    *error = "cannot make the run directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  // Set through a descriptor of what was checked, never through the path again.
  const UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int fd = dir_fd.get();
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int err = errno;
    struct stat link {};
    *error = "the run directory " + dir + " " +
             (::lstat(dir.c_str(), &link) == 0 && !S_ISDIR(link.st_mode)
                  ? ProblemOf(link, group)
                  : std::string("cannot be used: ") + std::strerror(err));
    return false;
  }
  bool ok = true;
  if (group != kNoGroup && st.st_uid == ::geteuid() && (st.st_mode & S_IWOTH) == 0) {
    // The sysops reach the sockets through the group; nobody else gets in.
    if (st.st_gid != group && ::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
      *error = "cannot give the run directory " + dir + " to group " + GroupName(group) + ": " +
               std::strerror(errno) + " (the door's user must be a member of it)";
      ok = false;
    } else {
      const mode_t mode = (st.st_mode & (S_ISGID | S_IWGRP)) | 0750;
      if ((st.st_mode & 07777) != mode) ::fchmod(fd, mode);
      ::fstat(fd, &st);
    }
  }
  if (ok) {
    const std::string problem = ProblemOf(st, group);
    // Made for the sysops (a tmpfiles.d line, 0750 bbs:sysops): what is missing is
    // the group setting, not the directory.
    const bool for_a_group = group == kNoGroup && st.st_uid == ::geteuid() &&
                             (st.st_mode & 027) == 0 && (st.st_mode & 070) != 0;
    if (!problem.empty() && for_a_group) {
      *error = "the run directory " + dir + " " + problem + "; it is shared with group " +
               GroupName(st.st_gid) + ": set NATTER_SYSOP_GROUP=" + GroupName(st.st_gid) +
               " for the door, or name another directory with NATTER_RUN_DIR";
      ok = false;
    } else if (!problem.empty()) {
      *error = "the run directory " + dir + " " + problem +
               "; remove it, or name another with NATTER_RUN_DIR or XDG_RUNTIME_DIR";
      ok = false;
    }
  }
  return ok;
}

bool OfferRunDirectory(gid_t group, std::string* dir, std::string* error, std::string* note) {
  *dir = RunDirectory(group);
  const std::string own = "/tmp/natter-" + std::to_string(::geteuid());
  if (PrepareRunDirectory(*dir, error, group)) return true;
  if (*dir != own) return false;
  // This user's own directory that failed only for the group is not passed for
  // another: that would leave a new one behind at every start.
  struct stat st {};
  if (::lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & S_IWOTH) == 0)
    return false;
  // Another user made this user's name first. A private directory beside it
  // instead: one left by an earlier door, else a new one nobody can foresee.
  const std::string taken = *error;
  std::vector<std::string> earlier;
  if (DIR* d = ::opendir("/tmp"); d != nullptr) {
    const std::string prefix = "natter-" + std::to_string(::geteuid()) + ".";
    while (dirent* entry = ::readdir(d))
      if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
        earlier.push_back(std::string("/tmp/") + entry->d_name);
    ::closedir(d);
  }
  std::sort(earlier.begin(), earlier.end());
  const auto passed_over = [&] {
    if (note != nullptr) *note = "passed over " + taken + "; the console is offered in " + *dir;
  };
  for (const std::string& candidate : earlier) {
    std::string ignored;
    if (PrepareRunDirectory(candidate, &ignored, group)) {
      *dir = candidate;
      passed_over();
      return true;
    }
  }
  std::string templ = own + ".XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    *error = taken + "; nor can a private one be made beside it: " + std::strerror(errno);
    return false;
  }
  *dir = templ;
  if (PrepareRunDirectory(*dir, error, group)) {
    passed_over();
    return true;
  }
  ::rmdir(templ.c_str());
  return false;
}

std::string NodeSocketPath(const std::string& dir, int node) {
  return dir + "/node" + std::to_string(node) + ".sock";
}

// A directory that cannot be opened gives an empty list, the same as one without sockets.
std::vector<int> NodesIn(const std::string& dir) {
  std::vector<int> nodes;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return nodes;
  while (dirent* entry = ::readdir(d)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "node", 4) != 0) continue;
    char* end = nullptr;
    long n = std::strtol(name + 4, &end, 10);
    // There must be digits, and exactly ".sock" after them: "node12.sock" gives 12, "node.sock"
    // and "node1.sock.old" are passed over. A number too big for long comes back as its largest
    // value and fails the upper bound.
    if (end == name + 4 || std::strcmp(end, ".sock") != 0 || n < 0 || n > 99999) continue;
    nodes.push_back(static_cast<int>(n));
  }
  ::closedir(d);
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

namespace {

bool SocketAddress(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // Equal length is refused too, because the copy below includes the closing zero byte.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// How often a connection the door's backlog has no room for is tried again.
constexpr int kConnectRetryMs = 20;

}  // namespace

// Returns a blocking descriptor that the caller must close, or -1 with errno set.
int ConnectToPath(const std::string& path, int timeout_ms) {
  sockaddr_un address;
  if (!SocketAddress(path, &address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // A Unix socket connects at once or, with the listener's backlog full, says
  // EAGAIN: a door that takes no connections costs the time limit, never more.
  const std::int64_t end = MonotonicNowMs() + timeout_ms;
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    // The limit is checked after each attempt, so a timeout of 0 still tries once. The poll on no
    // descriptors is just a sleep between attempts.
    if (err == EAGAIN && MonotonicNowMs() < end) {
      ::poll(nullptr, 0, kConnectRetryMs);
      continue;
    }
    ::close(fd);
    // Set after close, which may change errno. ETIMEDOUT tells a listener that is there but busy
    // from ECONNREFUSED, where nobody listens; ListenOnNode depends on that difference.
    errno = err == EAGAIN ? ETIMEDOUT : err;
    return -1;
  }
  // Back to blocking, as the users of a connection expect.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int ConnectToNode(const std::string& dir, int node, int timeout_ms) {
  return ConnectToPath(NodeSocketPath(dir, node), timeout_ms);
}

// Prepares the directory, binds, opens the socket to the sysop group and only then listens. *taken
// is set only when a live door holds the node, so a caller can tell that from other failures. The
// descriptor returned is non-blocking.
int ListenOnNode(const std::string& dir, int node, std::string* error, gid_t group, bool* taken) {
  if (taken != nullptr) *taken = false;
  if (!PrepareRunDirectory(dir, error, group)) return -1;
  const std::string path = NodeSocketPath(dir, node);
  sockaddr_un address;
  if (!SocketAddress(path, &address)) {
    *error = "the console socket's path is too long: " + path;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("cannot make the console socket: ") + std::strerror(errno);
    return -1;
  }
  for (int attempt = 0;; ++attempt) {
    // The socket file gets its mode at bind, so the mask makes it 0600 from the first moment (0777
    // without 0177). The mask belongs to the whole process and is put back straight after.
    const mode_t old_mask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int err = errno;
    ::umask(old_mask);
    if (bound == 0) break;
    struct stat st {};
    // Only a socket is probed and perhaps removed; another kind of file under this name is
    // reported and left alone. The test on attempt allows one replacement, so the loop ends at the
    // second bind at the latest.
    if (err == EADDRINUSE && attempt == 0 && ::lstat(path.c_str(), &st) == 0 &&
        S_ISSOCK(st.st_mode)) {
      int probe = ConnectToNode(dir, node, 500);
      const int probe_error = errno;
      // A connection, or a backlog that stayed full for the whole 500 ms, both mean that something
      // is listening.
      if (probe >= 0 || probe_error == ETIMEDOUT) {
        if (probe >= 0) ::close(probe);
        ::close(fd);
        if (taken != nullptr) *taken = true;
        *error = "node " + std::to_string(node) + " already has a running door (" + path + ")";
        return -1;
      }
      if (probe_error == ECONNREFUSED && ::unlink(path.c_str()) == 0) continue;  // a door that died
    }
    ::close(fd);
    *error = "cannot offer the console on " + path + ": " + std::strerror(err);
    return -1;
  }
  // Bound 0600 above; the sysops' access only once the group is the sysops'.
  if (group != kNoGroup && ::chown(path.c_str(), static_cast<uid_t>(-1), group) == 0)
    ::chmod(path.c_str(), 0660);
  // If this fails the socket file is removed along with the descriptor, so no name stays behind
  // that nobody answers.
  if (::listen(fd, 4) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

// Fails only when the uid, gid and pid cannot be had. The supplementary groups are an extra:
// without them the list is empty and the result still true.
bool GetPeerCredentials(int fd, PeerCredentials* peer) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
    return false;
  peer->pid = cred.pid;
  peer->uid = cred.uid;
  peer->gid = cred.gid;
  peer->groups.assign(16, 0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    socklen_t bytes = static_cast<socklen_t>(peer->groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer->groups.data(), &bytes) == 0) {
      peer->groups.resize(bytes / sizeof(gid_t));
      return true;
    }
    if (errno != ERANGE) break;
    // On ERANGE the kernel has put the size it needs into bytes. With four-byte ids, a peer in 40
    // groups reports 160 bytes, and the next try has room for 41.
    peer->groups.resize(bytes / sizeof(gid_t) + 1);
  }
  // Without SO_PEERGROUPS no supplementary group is granted anything.
  peer->groups.clear();
  return true;
}

bool PeerAdmitted(const PeerCredentials& peer, uid_t own, gid_t sysop_group) {
  if (peer.uid == own || peer.uid == 0) return true;
  // Has to come before the comparisons, so that the kNoGroup marker is never matched against a
  // peer's real groups.
  if (sysop_group == kNoGroup) return false;
  return peer.gid == sysop_group ||
         std::find(peer.groups.begin(), peer.groups.end(), sysop_group) != peer.groups.end();
}

// Goes on after partial sends until all is out. After false an unknown part of the message may
// have been sent, so the stream can no longer be relied on to start at a header. MSG_NOSIGNAL
// turns a closed peer into an error instead of a SIGPIPE that would end the process.
bool SendMessage(int socket, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A non-blocking socket that is full is waited for without a time limit, so a peer that stops
    // reading holds the caller here.
    if (n < 0 && errno == EAGAIN) {
      pollfd p{socket, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Does not wait even on a blocking socket: -1 with EAGAIN means nothing has arrived yet, 0 that
// the peer closed. The bytes may begin or end in the middle of a message; Reader joins them.
ssize_t Receive(int socket, void* buffer, std::size_t size) {
  ssize_t n;
  do n = ::recv(socket, buffer, size, MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace natter
