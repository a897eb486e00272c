// Where the sysop's console is shown, decided in one place from plain facts: what
// NATTER_CONSOLE asks, whether standard input/output is a terminal, and what the
// caller's line is. The one rule that nothing overrides: the caller's own terminal
// is never the console, so a caller's keys can never be the sysop's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
  // Another door's console is drawn on that device now (only looked at when it is
  // standard error and not the caller's).
  bool device_held_by_a_door = false;
  // Standard error is the caller's line.
  bool stderr_is_callers = false;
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

// All the door decides before it opens its console: where it goes and on which
// nodes, whether the door's notes must go to syslog (standard error is the
// caller's line, or the terminal another door draws its chat on), and the notes
// for standard error, in order.
struct ConsolePlan {
  ConsoleOptions options;
  bool notes_to_syslog = false;
  std::vector<std::string> notes;
};
// own_node is the command line's node, else the door file's, else 0;
// nodes_setting is NATTER_NODES (null when unset).
ConsolePlan PlanConsole(const ConsoleFacts& facts, int own_node, const char* nodes_setting);

// Opens the sysop's terminal with what Terminal::Open takes; tests put a fake here.
using TerminalOpener =
    std::function<std::unique_ptr<Terminal>(const PcConsole& console, const ConsoleOptions& options,
                                            std::string* error, ConsoleOpenNotes* notes)>;

// Takes the door's console for the port index (255 a local chat): plans it from
// the facts, gives the plan's notes, opens the terminal and makes it the door's
// screen, keyboard and interpreter. Null when the door runs without a console.
// A console that cannot be offered at all (another door holds the node and the
// door has no terminal of its own) tells the caller the chat is busy, or cannot
// be started, and stops the door with door_exit::kNoConsole. A note from the
// opening stays on the sysop's screen until a key, or five seconds.
std::unique_ptr<Terminal> TakeConsole(DoorState& s, int port, int own_node,
                                      const ConsoleFacts& facts, const TerminalOpener& open);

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
// time left (H:MM) and whether the caller is paging, tab-separated, then the
// named fields of door_list.h: the line's peer (device, when the line is one:
// its path), the times entered and paging since, the page's reason, the typing
// console's user and the watchers. Cheap, and safe at any moment of the run;
// the caller's controls become '?'.
std::string DoorStatus(DoorState& s, const std::string& kind, const std::string& device = {});
// The address and port of a socket's peer ("[::1]:23" for IPv6); "" for
// anything that is not an IP socket.
std::string LinePeer(int fd);

}  // namespace natter
