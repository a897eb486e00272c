// What a NATTER_COMn setting names, and the lines on this machine's own
// descriptors: a terminal device, an inherited descriptor, standard input/output.
// The network's lines are in network_lines.cpp, the line type in linux_line.cpp.
#include "door/line/serial_lines.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "door/line/linux_line.h"

namespace natter {
namespace {

using namespace line_open;

// The descriptors open at the start, sorted; unset until they were noted.
bool g_inherited_noted = false;
std::vector<int> g_inherited;

// The flag decides, not the list: once the descriptors were noted, an empty list refuses every
// number.
bool Inherited(int fd) {
  return !g_inherited_noted || std::binary_search(g_inherited.begin(), g_inherited.end(), fd);
}

// The reverse of the choice OpenLinuxConnection makes from a setting's kind, so that a descriptor
// line opened by a direct call gets the same kind as one a setting named.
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

// "[HOST:]PORT", with an IPv6 address in brackets; false when no port is given.
bool ParseAddress(std::string_view rest, LineSetting* s) {
  std::string_view host;
  std::string_view service = rest;
  // The brackets keep the address's own colons apart from the port's: "[::1]:2323" has its bracket
  // at 4, so the host is the three characters from 1, "::1", and the port starts at 6. For "[::1]"
  // the substr starts right at the end, which is allowed and gives an empty view, so the missing
  // port is refused.
  if (rest.starts_with('[')) {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") return false;
    host = rest.substr(1, close - 1);
    service = rest.substr(close + 2);
  } else if (std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    // The split is at the last colon, so "::1:2323" without brackets still gives "::1" and "2323".
    // With no colon at all the whole text is the port.
    host = rest.substr(0, colon);
    service = rest.substr(colon + 1);
  }
  // Nothing is written to *s before this check, so a refused address leaves it as it was. That the
  // port is a number is not checked here.
  if (service.empty()) return false;
  // An empty host is the same as none: "2323", ":2323" and "[]:2323" all mean loopback.
  s->host = host.empty() ? "127.0.0.1" : std::string(host);
  s->service = service;
  return true;
}

}  // namespace

// The kind starts as kInvalid and is set only when a form parses whole. A known prefix with a bad
// rest returns at once, so "fd:x" stays invalid and is not tried as a device path.
LineSetting ParseLineSetting(const std::string& text) {
  using K = LineSetting::Kind;
  LineSetting s;
  std::string_view t = text;
  // The forms with a descriptor or an address; each prefix names one kind.
  struct Prefix {
    std::string_view text;
    K kind;
  };
  // No prefix is the beginning of another, so the order within the tables does not matter.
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
  // Only the bare "sd:" is a line; "sd:3" is invalid instead of falling through to the device
  // path.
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
  // Whatever is left is taken as a path unchecked, so a misspelt prefix shows up only when
  // OpenDeviceLine tries to open it.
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

CallerCharset LineCharset(LineSetting::Kind kind) {
  // A serial caller is a BBS terminal; every other line may be anything, and the
  // ANSI query finds out.
  CallerCharset charset =
      kind == LineSetting::Kind::kDevice ? CallerCharset::kCp437 : CallerCharset::kAuto;
  const char* value = std::getenv("NATTER_CHARSET");
  // charset goes in holding the line's default, which is the answer when the variable is unset or
  // empty.
  if (value == nullptr || *value == '\0' || ParseCallerCharset(value, &charset)) return charset;
  Note("NATTER_CHARSET=" + std::string(value) + " is not cp437, utf8 or auto; it is ignored");
  return charset;
}

CallerOutput LineOutput() {
  CallerOutput output = CallerOutput::kExact;
  const char* value = std::getenv("NATTER_CALLER_OUTPUT");
  if (value != nullptr && *value != '\0' && !ParseCallerOutput(value, &output))
    Note("NATTER_CALLER_OUTPUT=" + std::string(value) + " is not exact or lean; it is ignored");
  lean::Terminal terminal = lean::Terminal::kAnsiBbs;
  value = std::getenv("NATTER_CALLER_TERMINAL");
  if (value != nullptr && *value != '\0' && !ParseCallerTerminal(value, &terminal))
    Note("NATTER_CALLER_TERMINAL=" + std::string(value) + " is not ansi or vt; it is ignored");
  // The terminal matters only to lean output: exact stays exact even when the terminal is vt.
  if (output == CallerOutput::kLean && terminal == lean::Terminal::kVt)
    output = CallerOutput::kLeanVt;
  return output;
}

std::unique_ptr<Connection> OpenDeviceLine(const std::string& path, int* error, std::string* why) {
  LineOptions o;
  // O_NOCTTY keeps the line from becoming the door's controlling terminal, O_NONBLOCK keeps the
  // open from waiting for a carrier, and O_CLOEXEC keeps programs the door starts from inheriting
  // the line.
  o.fd.reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!o.fd) return Fail(error, why, path + ": " + SystemError(errno));
  if (!isatty(o.fd.get())) return Fail(error, why, path + ": not a terminal device");
  return Line(std::move(o), LineSetting::Kind::kDevice);
}

void NoteInheritedDescriptors() {
  g_inherited.clear();
  g_inherited_noted = true;
  if (DIR* dir = opendir("/proc/self/fd")) {
    // The listing shows the descriptor that reads it. Closed again below, its number could go to a
    // file the door opens later, which would then count as inherited.
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      int fd = -1;
      if (ParseDescriptor(entry->d_name, &fd) && fd != own) g_inherited.push_back(fd);
    }
    closedir(dir);
  } else {
    // Without /proc: the descriptors a board could reasonably pass.
    for (int fd = 0; fd < 1024; ++fd)
      if (fcntl(fd, F_GETFD) != -1) g_inherited.push_back(fd);
  }
  // readdir promises no order, and the binary search in Inherited needs one.
  std::sort(g_inherited.begin(), g_inherited.end());
}

std::unique_ptr<Connection> OpenDescriptorLine(int fd, DescriptorTelnet telnet, int* error,
                                               std::string* why) {
  // F_GETFD only reads a flag, so it tests for an open descriptor without disturbing it. Coming
  // first, it gives a closed number its own message.
  if (fd < 0 || fcntl(fd, F_GETFD) == -1)
    return Fail(error, why, "descriptor " + std::to_string(fd) + " is not open");
  if (!Inherited(fd))
    return Fail(error, why, "descriptor " + std::to_string(fd) + " was not passed to the door");
  LineOptions o;
  // Handed over only after both checks, so a refused descriptor is left alone. Of the two options
  // below, kNegotiated sets telnet alone, kFresh sets both and kNone neither.
  o.fd.reset(fd);
  o.telnet = telnet != DescriptorTelnet::kNone;
  o.offer_modes = telnet == DescriptorTelnet::kFresh;
  return Line(std::move(o), KindOfTelnet(telnet));
}

std::unique_ptr<Connection> OpenStdioLine(int* error, std::string* why) {
  if (fcntl(STDIN_FILENO, F_GETFD) == -1 || fcntl(STDOUT_FILENO, F_GETFD) == -1)
    return Fail(error, why, "standard input or output is not open");
  // o.fd stays unset; the stdio flag stands for the pair of descriptors.
  LineOptions o;
  o.stdio = true;
  return Line(std::move(o), LineSetting::Kind::kStdio);
}

// The opener Door gives to the SerialKit. The setting is read anew at each call, and each opener
// reports its own failure through error and why.
std::unique_ptr<Connection> OpenLinuxConnection(int port, int* error, std::string* why) {
  const std::string text = LineSettingText(port);
  LineSetting s = ParseLineSetting(text);
  switch (s.kind) {
    case LineSetting::Kind::kDevice:
      return OpenDeviceLine(s.path, error, why);
    case LineSetting::Kind::kFd:
      return OpenDescriptorLine(s.fd, DescriptorTelnet::kNone, error, why);
    case LineSetting::Kind::kTelnetFd:
      return OpenDescriptorLine(s.fd, DescriptorTelnet::kNegotiated, error, why);
    case LineSetting::Kind::kTelnetNewFd:
      return OpenDescriptorLine(s.fd, DescriptorTelnet::kFresh, error, why);
    case LineSetting::Kind::kStdio:
      return OpenStdioLine(error, why);
    case LineSetting::Kind::kListen: {
      const std::vector<int> listen_fds = ListenForCaller(s.host, s.service, error, why);
      // ListenForCaller has already set the error and the reason, so they are not overwritten
      // here.
      if (listen_fds.empty()) return nullptr;
      return AcceptTelnetCaller(listen_fds, error, why);
    }
    case LineSetting::Kind::kSystemd:
      return OpenSystemdLine(error, why);
    case LineSetting::Kind::kConnect:
    case LineSetting::Kind::kTelnetConnect:
      return ConnectToBoard(s.host, s.service, s.kind == LineSetting::Kind::kTelnetConnect, error,
                            why);
    // An unset variable ends here too, since its text is empty: port 0 then reports "NATTER_COM1=
    // is not a line".
    case LineSetting::Kind::kInvalid:
      break;
  }
  return Fail(error, why,
              "NATTER_COM" + std::to_string(port + 1) + "=" + text +
                  " is not a line: a device, fd:N, telnet-fd:N, telnet-new-fd:N, stdio, "
                  "listen:[HOST:]PORT, sd:, connect:HOST:PORT or telnet-connect:HOST:PORT");
}

}  // namespace natter
