// The console socket's places, checks and messages. Nothing here keeps state
// beyond a message reader; the door's terminal and the console client use it.
#include "platform/console/socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace natter {

namespace console_wire {

std::string Encode(Message type, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderBytes + payload.size());
  out += static_cast<char>(type);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  out.append(payload);
  return out;
}

void Reader::Feed(const void* data, std::size_t size) {
  if (head_ > 0 && head_ == buffer_.size()) {
    buffer_.clear();
    head_ = 0;
  }
  buffer_.append(static_cast<const char*>(data), size);
}

bool Reader::Next(Message* type, std::string* payload) {
  if (broken_ || buffer_.size() - head_ < kHeaderBytes) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + head_);
  const std::size_t n = (std::size_t{p[1]} << 24) | (std::size_t{p[2]} << 16) |
                        (std::size_t{p[3]} << 8) | std::size_t{p[4]};
  if (n > max_payload_) {
    broken_ = true;
    return false;
  }
  if (buffer_.size() - head_ < kHeaderBytes + n) return false;
  *type = static_cast<Message>(p[0]);
  payload->assign(buffer_, head_ + kHeaderBytes, n);
  head_ += kHeaderBytes + n;
  if (head_ > 4096 && head_ * 2 > buffer_.size()) {
    buffer_.erase(0, head_);
    head_ = 0;
  }
  return true;
}

std::string EncodeHello(const Hello& hello) {
  return hello.term + "\n" + std::to_string(hello.rows) + "\n" + std::to_string(hello.columns) +
         "\n" + (hello.utf8 ? "1" : "0") + "\n";
}

namespace {

bool SmallNumber(const std::string& text, int* value) {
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

std::string RunDirectoryFor(const char* xdg_runtime_dir, bool run_writable, uid_t uid) {
  if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/')
    return std::string(xdg_runtime_dir) + "/natter";
  if (run_writable) return "/run/natter";
  return "/tmp/natter-" + std::to_string(uid);
}

namespace {

// /run/natter can be used when it is there and ours, or can be made.
bool RunWritable() {
  struct stat st {};
  if (::lstat("/run/natter", &st) == 0)
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && ::access("/run/natter", W_OK) == 0;
  return ::access("/run", W_OK) == 0;
}

}  // namespace

std::string RunDirectory() {
  return RunDirectoryFor(std::getenv("XDG_RUNTIME_DIR"), RunWritable(), ::geteuid());
}

std::vector<std::string> RunDirectoryCandidates() {
  std::vector<std::string> dirs{RunDirectory()};
  for (const std::string& d :
       {RunDirectoryFor(std::getenv("XDG_RUNTIME_DIR"), false, ::geteuid()),
        RunDirectoryFor(nullptr, true, ::geteuid()), RunDirectoryFor(nullptr, false, ::geteuid())})
    if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
  return dirs;
}

bool PrepareRunDirectory(const std::string& dir, std::string* error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make the run directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    *error = "cannot use the run directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = "the run directory " + dir + " is not private to this user (owner " +
             std::to_string(st.st_uid) + ", mode " + mode +
             (S_ISDIR(st.st_mode) ? "" : ", no directory") + "); remove it or set XDG_RUNTIME_DIR";
    return false;
  }
  return true;
}

std::string NodeSocketPath(const std::string& dir, int node) {
  return dir + "/node" + std::to_string(node) + ".sock";
}

std::vector<int> NodesIn(const std::string& dir) {
  std::vector<int> nodes;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return nodes;
  while (dirent* entry = ::readdir(d)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "node", 4) != 0) continue;
    char* end = nullptr;
    long n = std::strtol(name + 4, &end, 10);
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
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

int ConnectToNode(const std::string& dir, int node) {
  sockaddr_un address;
  if (!SocketAddress(NodeSocketPath(dir, node), &address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int ListenOnNode(const std::string& dir, int node, std::string* error) {
  if (!PrepareRunDirectory(dir, error)) return -1;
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
    const mode_t old_mask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int err = errno;
    ::umask(old_mask);
    if (bound == 0) break;
    struct stat st {};
    if (err == EADDRINUSE && attempt == 0 && ::lstat(path.c_str(), &st) == 0 &&
        S_ISSOCK(st.st_mode)) {
      int probe = ConnectToNode(dir, node);
      if (probe >= 0) {
        ::close(probe);
        ::close(fd);
        *error = "node " + std::to_string(node) + " already has a running door (" + path + ")";
        errno = EADDRINUSE;
        return -1;
      }
      if (errno == ECONNREFUSED && ::unlink(path.c_str()) == 0) continue;  // a door that died
    }
    ::close(fd);
    *error = "cannot offer the console on " + path + ": " + std::strerror(err);
    errno = err;
    return -1;
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(fd, 4) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

bool PeerUid(int fd, uid_t* uid) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
    return false;
  *uid = cred.uid;
  return true;
}

bool PeerAdmitted(uid_t peer, uid_t own) { return peer == own || peer == 0; }

bool SendMessage(int socket, const std::string& bytes, int fd) {
  std::size_t done = 0;
  bool fd_sent = fd < 0;
  while (done < bytes.size()) {
    iovec iov{const_cast<char*>(bytes.data() + done), bytes.size() - done};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (!fd_sent) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    fd_sent = true;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

ssize_t ReceiveWithDescriptor(int socket, void* buffer, std::size_t size, int* fd) {
  iovec iov{buffer, size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int got;
      std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
      if (fd != nullptr && *fd < 0) {
        *fd = got;
      } else {
        ::close(got);
      }
    }
  }
  return n;
}

}  // namespace natter
