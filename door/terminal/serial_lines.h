// The Linux connections behind the serial kit's ports: what a NATTER_COMn setting
// names, and the lines it opens (a terminal device, an inherited descriptor with or
// without telnet, standard input/output, a listening telnet socket).
#pragma once

#include <memory>
#include <string>

#include "door/terminal/serial_kit.h"

namespace natter {

struct LineSetting {
  enum class Kind { kDevice, kFd, kTelnetFd, kStdio, kListen, kInvalid };
  Kind kind = Kind::kInvalid;
  std::string path;     // kDevice
  int fd = -1;          // kFd, kTelnetFd
  std::string host;     // kListen: the address to bind, 127.0.0.1 unless given
  std::string service;  // kListen: the port
};

LineSetting ParseLineSetting(const std::string& text);
// NATTER_COM1 to NATTER_COM4 for port 0 to 3; empty when it is not set (there is
// no default line).
std::string LineSettingText(int port);
// Why the last line that could not be had failed ("No such file or directory").
std::string LastLineFailure();

// Each gives null with *error set to a kit result (-13) when the line cannot be had.
std::unique_ptr<Connection> OpenDeviceLine(const std::string& path, int* error);
std::unique_ptr<Connection> OpenDescriptorLine(int fd, bool telnet, int* error);
std::unique_ptr<Connection> OpenStdioLine(int* error);
// A socket listening for one caller; -1 with *error set when it cannot be bound.
int ListenForCaller(const std::string& host, const std::string& service, int* error);
// Waits for the caller, closes the listening socket and speaks telnet to the caller.
std::unique_ptr<Connection> AcceptTelnetCaller(int listen_fd, int* error);

}  // namespace natter
