// Where the sysop's console is shown, decided in one place from plain facts: what
// NATTER_CONSOLE asks, whether standard input/output is a terminal, and what the
// caller's line is. The one rule that nothing overrides: the caller's own terminal
// is never the console, so a caller's keys can never be the sysop's.
#pragma once

#include <string>

#include "door/door_state.h"
#include "platform/console/terminal.h"

namespace natter {

struct ConsoleFacts {
  std::string setting;  // NATTER_CONSOLE; empty when not set
  bool stdin_tty = false;
  bool stdout_tty = false;
  // The caller's line setting for the port; "local" for a session without a
  // caller; empty when the port has none.
  std::string line = "local";
  // The line's descriptor or device is the file on standard input or output.
  bool line_is_stdio = false;
  // The device NATTER_CONSOLE names is the caller's line, or the caller's standard
  // input/output.
  bool device_is_callers = false;
  // The device NATTER_CONSOLE names is standard error too (a super-server started
  // from the sysop's terminal): while another door draws its chat there, no note
  // may be written to it.
  bool device_is_stderr = false;
};

struct ConsoleChoice {
  ConsoleOptions options;
  std::string note;  // for standard error when a request was not followed
};

// The node is left to ConsoleNodes.
ConsoleChoice ChooseConsole(const ConsoleFacts& facts);

// The nodes a door may offer its console on: its own node when it has one (the
// whole number of /N: or the door file), else the first free one of the range
// NATTER_NODES names ("FIRST-LAST", or one node), by default 1 to 32, so that
// the doors a super-server starts for its callers each get a node of their own.
struct NodeRange {
  int first = 1, last = 32;
  bool operator==(const NodeRange&) const = default;
};
// setting is NATTER_NODES (null when unset); a setting that names no range
// gives the default and a note for standard error.
NodeRange ConsoleNodes(int own_node, const char* setting, std::string* note);

// Whether the caller is on standard input/output: the line is stdio, fd:0 or fd:1
// (with or without telnet), or the same file as either.
bool CallerOnStdio(const ConsoleFacts& facts);

// The facts of this process for the port index (0 to 3; anything else is local or
// no line at all).
ConsoleFacts GatherConsoleFacts(int port);
// Whether standard error is the caller's line, which must then get no notes.
bool StderrIsCallers(int port);

// The kind of a line setting as --list shows it: device, fd, telnet-fd, stdio,
// listen, local, or none.
std::string LineKindName(const std::string& line);
// This door for --list: the caller's name, the line's kind, the time entered, the
// time left (H:MM) and whether the caller is paging, tab-separated. Cheap, and
// safe at any moment of the run; the name's controls become '?'.
std::string DoorStatus(DoorState& s, const std::string& kind);

}  // namespace natter
