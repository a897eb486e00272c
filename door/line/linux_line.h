// What the openers of the caller's Linux lines share: the one line type that
// covers them all, and how they note, wait and fail.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/line/serial_kit.h"
#include "door/line/serial_lines.h"

namespace natter::line_open {

struct LineOptions {
  int in_fd = -1;
  int out_fd = -1;
  bool owns = true;    // the descriptors are ours to close
  bool stdio = false;  // "closing" puts /dev/null in place of stdin/stdout
  bool telnet = false;
  bool offer_modes = false;
};

// The line on the descriptors, with the caller's terminal layer over it.
std::unique_ptr<Connection> Line(const LineOptions& o, LineSetting::Kind kind);

// One line for the sysop, through the watch.
void Note(const std::string& text);
// Waits for one of fds through the watch; false when the wait was ended or failed.
bool WaitFor(const std::string& what, const std::vector<int>& fds, short events);
// The kit's result for a line that cannot be had, and why, for LastLineFailure.
std::unique_ptr<Connection> Fail(int* error);
std::unique_ptr<Connection> Fail(int* error, const std::string& why);
void SetFailure(const std::string& why);
std::string SystemError(int err);

bool IsSocket(int fd);
// A descriptor or count in decimal, as settings and the environment give it.
bool ParseDescriptor(std::string_view digits, int* fd);

}  // namespace natter::line_open
