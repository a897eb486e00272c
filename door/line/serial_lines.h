// The Linux connections behind the serial kit's ports: what a NATTER_COMn setting
// names, and the lines it opens (a terminal device, an inherited descriptor with or
// without telnet, standard input/output, a listening telnet socket, the socket of
// systemd's socket activation, a connection to the board). Every line is wrapped in
// the caller's terminal layer with the character set NATTER_CHARSET chooses.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "door/line/lean_stream.h"
#include "door/line/serial_kit.h"

namespace natter {

struct LineSetting {
  enum class Kind {
    kDevice,
    kFd,
    kTelnetFd,
    kTelnetNewFd,
    kStdio,
    kListen,
    kSystemd,
    kConnect,
    kTelnetConnect,
    kInvalid
  };
  Kind kind = Kind::kInvalid;
  std::string path;     // kDevice
  int fd = -1;          // kFd, kTelnetFd, kTelnetNewFd
  std::string host;     // kListen, kConnect, kTelnetConnect: 127.0.0.1 unless given
  std::string service;  // kListen, kConnect, kTelnetConnect: the port
};

LineSetting ParseLineSetting(const std::string& text);
// NATTER_COM1 to NATTER_COM4 for port 0 to 3; empty when it is not set (there is
// no default line).
std::string LineSettingText(int port);
// The caller's character set of a line: NATTER_CHARSET, else code page 437 for a
// device and auto for the others. An unknown NATTER_CHARSET is noted and ignored.
CallerCharset LineCharset(LineSetting::Kind kind);
// What the caller is sent: NATTER_CALLER_OUTPUT, else the exact stream; lean with a
// scroll region when NATTER_CALLER_TERMINAL is vt. An unknown value is noted and
// ignored.
CallerOutput LineOutput();

// What the openers do while they wait and when they fail; the door puts the sysop's
// screen and keyboard behind it before it opens its port.
struct LineWatch {
  // One line for the sysop on why a line could not be had (standard error when unset).
  std::function<void(const std::string& note)> note;
  // Waits until one of fds is ready for events, showing what the wait is for
  // ("Waiting for a caller on 127.0.0.1:2323"); false when the sysop ended the wait.
  // It may be called again for the same wait. Unset: a plain wait.
  std::function<bool(const std::string& what, const std::vector<int>& fds, short events)> wait;
};
void SetLineWatch(LineWatch watch);

// Notes the descriptors the program was started with, before it opens any of its
// own: only those may be named as the caller's line (fd:N, telnet-fd:N,
// telnet-new-fd:N, a DOOR32.SYS handle), so that no setting or door file can make
// the log, the console's socket or the door's epoll the caller's line. Until it is
// called (tests that make their lines as they go) any open descriptor is taken.
void NoteInheritedDescriptors();

// Whether an inherited descriptor speaks telnet, and who negotiated its modes.
enum class DescriptorTelnet { kNone, kNegotiated, kFresh };

// Each gives null with *error set to a kit result (-13) when the line cannot be had,
// and *why, when given, says why ("/dev/ttyS9: No such file or directory"); it is
// left alone when the sysop ended a wait.
std::unique_ptr<Connection> OpenDeviceLine(const std::string& path, int* error,
                                           std::string* why = nullptr);
std::unique_ptr<Connection> OpenDescriptorLine(int fd, DescriptorTelnet telnet, int* error,
                                               std::string* why = nullptr);
std::unique_ptr<Connection> OpenStdioLine(int* error, std::string* why = nullptr);
// Sockets listening for one caller on every address host gives (both loopbacks for
// localhost), all on one port (the kernel's pick for port 0); none, with *error
// and *why set, when one of them cannot be bound.
std::vector<int> ListenForCaller(const std::string& host, const std::string& service, int* error,
                                 std::string* why = nullptr);
// Waits for the caller on any of the sockets, closes them all and speaks telnet to
// the caller.
std::unique_ptr<Connection> AcceptTelnetCaller(const std::vector<int>& listen_fds, int* error,
                                               std::string* why = nullptr);
// The first socket of systemd's socket activation (LISTEN_PID, LISTEN_FDS, fd 3): a
// connected caller (Accept=yes), or a listening socket whose first caller is taken.
std::unique_ptr<Connection> OpenSystemdLine(int* error, std::string* why = nullptr);
// Connects to the board, raw or speaking telnet (modes left to the board).
std::unique_ptr<Connection> ConnectToBoard(const std::string& host, const std::string& service,
                                           bool telnet, int* error, std::string* why = nullptr);

}  // namespace natter
