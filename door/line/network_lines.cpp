// The caller's lines over the network: a telnet socket listening for one caller,
// the socket of systemd's socket activation, and a connection to the board.
#include <arpa/inet.h>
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
#include <utility>
#include <vector>

#include "door/line/linux_line.h"
#include "door/line/serial_lines.h"
#include "platform/ascii.h"
#include "platform/unique_fd.h"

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

// A caller on this very machine (a loopback listener) is told how to call: with
// telnet, or with bash alone in raw mode, each key sent as it is typed.
std::string HowToCall(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_family != AF_INET || (ntohl(address.sin_addr.s_addr) >> 24) != 127)
    return {};
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  const std::string port = std::to_string(ntohs(address.sin_port));
  return std::string("\r\nCall it with: telnet ") + host + " " + port +
         "\r\nor, without telnet: bash -c 's=$(stty -g); stty raw -echo; exec 3<>/dev/tcp/" + host +
         "/" + port + " && { cat </dev/tty >&3 & cat <&3; kill $!; }; stty \"$s\"'";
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

// Tries at a port the kernel picks for a listener with several addresses.
constexpr int kPortTries = 8;

// One address to listen on.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

std::uint16_t PortOf(const Address& a) {
  return ntohs(a.storage.ss_family == AF_INET
                   ? reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_port
                   : reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_port);
}

void SetPort(Address* a, std::uint16_t port) {
  if (a->storage.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(&a->storage)->sin_port = htons(port);
  else
    reinterpret_cast<sockaddr_in6*>(&a->storage)->sin6_port = htons(port);
}

std::uint16_t BoundPort(int fd) {
  Address a;
  a.length = sizeof a.storage;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.length);
  return PortOf(a);
}

// Adds the addresses of host to *out, each once; false with *why when it has none.
bool Resolve(const std::string& host, const std::string& service, std::vector<Address>* out,
             std::string* why) {
  auto add = [out](const sockaddr* address, socklen_t length) {
    if (length > sizeof(sockaddr_storage) ||
        (address->sa_family != AF_INET && address->sa_family != AF_INET6))
      return;
    Address a;
    std::memcpy(&a.storage, address, length);
    a.length = length;
    for (const Address& b : *out)
      if (b.length == a.length && std::memcmp(&b.storage, &a.storage, a.length) == 0) return;
    out->push_back(a);
  };
  sockaddr_in numeric{};
  if (NumericIpv4(host, service, &numeric)) {
    add(reinterpret_cast<const sockaddr*>(&numeric), sizeof numeric);
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (int failed = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0) {
    *why = gai_strerror(failed);
    return false;
  }
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) add(a->ai_addr, a->ai_addrlen);
  freeaddrinfo(found);
  return true;
}

// What a listen: line listens on: every address the host gives, and for localhost
// both loopbacks, whichever of them the hosts file names first or alone (a stock
// /etc/hosts names ::1 too, and a caller may dial either).
bool ListenAddresses(const std::string& host, const std::string& service, std::vector<Address>* out,
                     std::string* why) {
  if (!AsciiSameIgnoringCase(host, "localhost")) {
    if (!Resolve(host, service, out, why)) return false;
    if (out->empty()) *why = "no IPv4 or IPv6 address";
    return !out->empty();
  }
  for (const char* loopback : {"127.0.0.1", "::1"})
    if (!Resolve(loopback, service, out, why)) return false;
  return true;
}

// A socket listening on a, or -1 with *err set. With several sockets an IPv6 one
// takes only its own address, which would otherwise hold IPv4's port too.
UniqueFd ListenOn(const Address& a, bool v6_only, int* err) {
  UniqueFd fd(socket(a.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    *err = errno;
    return fd;
  }
  int one = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (v6_only && a.storage.ss_family == AF_INET6)
    setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0 ||
      listen(fd.get(), 1) != 0) {
    *err = errno;
    fd.reset();
  }
  return fd;
}

}  // namespace

std::vector<int> ListenForCaller(const std::string& host, const std::string& service, int* error,
                                 std::string* why) {
  std::vector<Address> addresses;
  std::string reason;
  if (!ListenAddresses(host, service, &addresses, &reason)) {
    SetFailure(why, "listen:" + host + ":" + service + ": " + reason);
    if (error != nullptr) *error = sio::kNoDevice;
    return {};
  }
  // Several sockets each take their own address, an IPv6 one no IPv4 beside it.
  const bool several = addresses.size() > 1;
  const bool kernel_picks = PortOf(addresses.front()) == 0;
  int last_error = EADDRNOTAVAIL;
  for (int tries = 0; tries < kPortTries; ++tries) {
    std::vector<UniqueFd> fds;
    std::uint16_t port = PortOf(addresses.front());
    int failed = 0;
    for (Address a : addresses) {
      SetPort(&a, port);
      int err = 0;
      UniqueFd fd = ListenOn(a, several, &err);
      if (!fd) {
        last_error = err;
        // An address family this machine lacks (no IPv6) is left out.
        if (err == EAFNOSUPPORT || err == EADDRNOTAVAIL) continue;
        failed = err;
        break;
      }
      if (port == 0) port = BoundPort(fd.get());  // the kernel's pick, for the others too
      fds.push_back(std::move(fd));
    }
    if (failed == 0 && !fds.empty()) {
      std::vector<int> listening;
      for (UniqueFd& fd : fds) listening.push_back(fd.release());
      return listening;
    }
    // The port the kernel gave the first address may be taken on another.
    if (!(kernel_picks && failed == EADDRINUSE && !fds.empty())) break;
  }
  SetFailure(why, "listen:" + host + ":" + service + ": " + SystemError(last_error));
  if (error != nullptr) *error = sio::kNoDevice;
  return {};
}

std::unique_ptr<Connection> AcceptTelnetCaller(const std::vector<int>& listen_fds, int* error,
                                               std::string* /*why*/) {
  std::vector<UniqueFd> listeners;
  for (int fd : listen_fds) listeners.emplace_back(fd);
  std::string where;
  for (int fd : listen_fds) where += (where.empty() ? "" : " and ") + LocalAddress(fd);
  const std::string what =
      "Waiting for a caller on " + where + (listen_fds.empty() ? "" : HowToCall(listen_fds[0]));
  // The listening sockets never block, so a wake without a caller waits again.
  for (int fd : listen_fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  LineOptions o;
  bool failed = false;
  while (!o.fd && !failed) {
    if (!WaitFor(what, listen_fds, POLLIN)) break;
    for (int listener : listen_fds) {
      o.fd.reset(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (o.fd) break;
      failed = errno != EINTR && errno != EAGAIN && errno != ECONNABORTED;
      if (failed) break;
    }
  }
  listeners.clear();
  if (!o.fd) return Fail(error);
  o.telnet = true;
  o.offer_modes = true;
  return Line(std::move(o), LineSetting::Kind::kListen);
}

std::unique_ptr<Connection> OpenSystemdLine(int* error, std::string* why) {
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
    return Fail(error, why,
                pid == nullptr ? "sd: no socket from systemd (LISTEN_PID is not set)"
                : !ours        ? "sd: the socket from systemd is for another process"
                               : "sd: no socket from systemd (LISTEN_FDS)");
  if (!IsSocket(kFirstSocket)) return Fail(error, why, "sd: descriptor 3 is not a socket");
  fcntl(kFirstSocket, F_SETFD, FD_CLOEXEC);
  if (Listening(kFirstSocket)) return AcceptTelnetCaller({kFirstSocket}, error, why);
  return OpenDescriptorLine(kFirstSocket, DescriptorTelnet::kFresh, error, why);
}

std::unique_ptr<Connection> ConnectToBoard(const std::string& host, const std::string& service,
                                           bool telnet, int* error, std::string* why) {
  const std::string name = host + ":" + service;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int failed = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0)
    return Fail(error, why, "connect to " + name + ": " + gai_strerror(failed));
  LineOptions o;
  int last_error = ECONNREFUSED;
  bool ended = false;
  for (addrinfo* a = found; a != nullptr && !o.fd && !ended; a = a->ai_next) {
    o.fd.reset(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!o.fd) continue;
    const int fd = o.fd.get();
    int result = connect(fd, a->ai_addr, a->ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
      ended = !WaitFor("Connecting to the board at " + name, {fd}, POLLOUT);
      socklen_t length = sizeof last_error;
      result = !ended && getsockopt(fd, SOL_SOCKET, SO_ERROR, &last_error, &length) == 0 &&
                       last_error == 0
                   ? 0
                   : -1;
    } else if (result != 0) {
      last_error = errno;
    }
    if (result != 0) o.fd.reset();
  }
  freeaddrinfo(found);
  if (ended) return Fail(error);
  if (!o.fd) return Fail(error, why, "connect to " + name + ": " + SystemError(last_error));
  SetBlocking(o.fd.get());
  o.telnet = telnet;
  return Line(std::move(o),
              telnet ? LineSetting::Kind::kTelnetConnect : LineSetting::Kind::kConnect);
}

}  // namespace natter
