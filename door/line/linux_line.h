// What the openers of the caller's Linux lines share: the one line type that
// covers them all, and how they note, wait and fail.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/line/serial_kit.h"
#include "door/line/serial_lines.h"
#include "platform/unique_fd.h"

namespace natter::line_open {

struct LineOptions {
  UniqueFd fd;         // the line's descriptor, both ways; closed with the line
  bool stdio = false;  // standard input/output instead, which "closing" points at /dev/null
  bool telnet = false;
  bool offer_modes = false;
};

// The line on the descriptors, with the caller's terminal layer over it.
std::unique_ptr<Connection> Line(LineOptions o, LineSetting::Kind kind);

// One line for the sysop, through the watch.
void Note(const std::string& text);
// Waits for one of fds through the watch; false when the wait was ended or failed.
bool WaitFor(const std::string& what, const std::vector<int>& fds, short events);
// The kit's result for a line that cannot be had, and why (into *why when given).
std::unique_ptr<Connection> Fail(int* error);
std::unique_ptr<Connection> Fail(int* error, std::string* why, const std::string& text);
void SetFailure(std::string* why, const std::string& text);
std::string SystemError(int err);

bool IsSocket(int fd);
// A descriptor or count in decimal, as settings and the environment give it.
bool ParseDescriptor(std::string_view digits, int* fd);

}  // namespace natter::line_open
