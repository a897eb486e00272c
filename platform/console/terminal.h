// The sysop's real terminal: draws the emulated console on it with the sequences
// its terminfo entry names (in the alternate screen, code page 437 as Unicode
// glyphs, PC colors mapped to the terminal's) and turns its keys into PC keyboard
// codes. Drawing happens only when a program is about to wait (Render, and before
// a blocking ReadKey), so a typed character costs a few bytes, not a screen. Every
// exit gives the terminal back.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/pc/keyboard.h"
#include "platform/pc/pc_console.h"

namespace natter {

// Where the door's console is shown. Every kind but kNone also offers the
// console on the node's socket, for a sysop who attaches with `natter --console`.
struct ConsoleOptions {
  enum class Where { kTty, kDevice, kAttach, kNone };
  Where where = Where::kAttach;
  std::string device;  // kDevice: the terminal device path
  int node = 1;        // names the socket (node1.sock)
  // Above node: the first of node .. last_node whose socket no live door holds
  // is taken, so that doors started with no node of their own each get one.
  int last_node = 0;
  // An attached console that has stopped reading, past its queue's bound, is
  // dropped after this long without taking anything.
  int stalled_console_ms = 5000;
};

// What the door's Open has to say besides the terminal.
struct ConsoleOpenNotes {
  // For the sysop's screen: the console runs, but without its socket (or with
  // less of it than asked), and why.
  std::string note;
  // Another door has the node's socket (the reason for the note, or for Open's
  // failure when there is no terminal of the door's own to show the console on).
  bool node_taken = false;
};

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Opens the local console: the terminal device named by NATTER_CONSOLE, else
  // the terminal on standard input/output. Null when there is none (headless);
  // a NATTER_CONSOLE that is no terminal is reported on standard error. The
  // console shown is the one given; it must outlive the terminal. Only one
  // terminal is open at a time. The editor's form.
  static std::unique_ptr<Terminal> Open(const PcConsole& console);
  // The door's form: the console where the options say, plus its socket. Null
  // with *error set (one line for the sysop) when it cannot be had, such as a live
  // door on the same node with no terminal of this door's to show the console on.
  // With one (the tty or a device), a socket that cannot be had leaves the
  // console there alone, and *notes says so.
  // A device that another door's console is drawn on is left alone: the console
  // is then only offered on the socket (Attached() false, *notes says so), or,
  // with no socket either, not at all.
  static std::unique_ptr<Terminal> Open(const PcConsole& console, const ConsoleOptions& options,
                                        std::string* error, ConsoleOpenNotes* notes = nullptr);
  // The keys typed on the terminals that show the console, as one keyboard:
  // KeyPressed never waits; ReadKey hands over a key already typed at once, else
  // draws the model and waits in poll(); PollFd wakes a program's own poll() for
  // anything the terminals have, and PollTimeoutMs is short while a lone ESC
  // waits to be told from a sequence. It lives as long as the terminal.
  virtual Keyboard& keyboard() = 0;
  // Rows of the real terminal, for choosing the console's start mode.
  virtual int TerminalRows() const = 0;

  // Draws what changed in the model since the last drawing, and sounds the bells
  // rung since. Programs call it just before they wait; it costs nothing when
  // the model did not change. A resize of the terminal is taken here.
  virtual void Render() = 0;
  // Gives the terminal back for a command interpreter, and takes it again
  // afterwards, drawing the whole model anew.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // Gives the terminal back for good (also done by the destructor, and by the
  // release handlers that run on a signal or a run-time error). Closing twice is
  // harmless.
  virtual void Close() = 0;

  // True while a sysop's terminal shows the console (the tty, a device, or an
  // attached `natter --console`).
  virtual bool Attached() const { return true; }
  // The node whose socket offers this console; 0 when none does.
  virtual int Node() const { return 0; }
  // The cell a terminal smaller than the model keeps in view in place of the
  // cursor, for as long as the cursor stays where it is now: a chat names the
  // cursor of the box being typed in, so that a clock drawn elsewhere does not
  // take the view away, and whatever moves the cursor next takes it back. Row 0
  // follows the cursor again at once.
  virtual void KeepInView(int /*row*/, int /*column*/) {}
  // What `natter --list` shows of this door, asked for only when a list is
  // wanted: tab-separated caller's name, line kind, time entered, time left,
  // paging ("yes"/"no"), then NAME=VALUE fields (door_list.h). The node and
  // whether a console is attached are added in front.
  virtual void SetStatusSource(std::function<std::string()> /*source*/) {}
  // The user of the console that types ("" when none does), and how many
  // consoles watch without typing.
  virtual std::string ConsoleUser() const { return ""; }
  virtual int Watchers() const { return 0; }
  // Runs the command interpreter ("" or "/c natter3.bat") on the terminal that
  // shows the console, never on a caller's standard input/output; false when it
  // could not be started or there is no terminal to run it on.
  virtual bool RunInterpreter(const std::string& /*command_line*/) { return false; }
};

// Whether a door's console is drawn on the terminal device now; false when that
// cannot be told (the device cannot be opened).
bool TerminalHeldByADoor(const std::string& device);

struct DoorSearch;
// `natter --console [NODE] --watch` when watch: read-only, beside the console
// that types.
int RunConsoleClient(int node, const DoorSearch* search, bool watch);

// `natter --console [NODE]`: attaches this terminal to the door of the node (node
// -1: the only door running). search says where to look and whom to trust (null:
// as the environment says; door_search.h). Returns the program's exit status.
int RunConsoleClient(int node, const DoorSearch* search = nullptr);
// `natter --list [--json]`: a row per running door this user may attach to, on
// out, sorted by node and place (door_list.h); 0 when a door was listed, else 1.
int ListDoors(std::FILE* out, const DoorSearch* search = nullptr, bool json = false);

}  // namespace natter
