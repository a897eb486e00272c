// The caller's lines over the network: a telnet socket listening for one caller,
// the socket of systemd's socket activation, and a connection to the board.
#include "door/line/serial_lines.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "door/line/linux_line.h"

namespace natter {
namespace {

using namespace line_open;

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
    SetFailure("listen:" + host + ":" + service + ": " + gai_strerror(failed));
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
    SetFailure("listen:" + host + ":" + service + ": " + SystemError(last_error));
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
  LineOptions o;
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
  LineOptions o;
  o.in_fd = o.out_fd = fd;
  o.telnet = telnet;
  return Line(o, telnet ? LineSetting::Kind::kTelnetConnect : LineSetting::Kind::kConnect);
}

}  // namespace natter
