// The door's program-wide state: one record created at start-up and released at
// shutdown. The operations of the door are free functions over it. The platform
// seams (keyboard, clock, line, speaker, terminal, interpreter) are pointers so
// that tests fill them with fakes.
#pragma once

#include <sys/types.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "platform/pc/ansi_sys.h"
#include "platform/pc/clock.h"
#include "platform/pc/pc_console.h"
#include "platform/unique_fd.h"

namespace natter {

class Clock;
class Keyboard;
class SerialKit;
class Speaker;
class Terminal;

constexpr std::size_t kMaxText = 255;
constexpr std::uint8_t kLocalMode = 255;
// The highest node number a door takes as a whole number (/N:150).
constexpr int kMaxNode = 9999;

// The caller and session facts for the whole run.
struct SessionInfo {
  std::string UserName;  // at most 25
  std::string Node;      // at most 1
  // The node as the whole number /N: or the door file gives (12 where Node keeps
  // "1"), 0 when none did; the node's console socket and its page go by it.
  int NodeNumber = 0;
  std::uint8_t ComPort = 0;  // COM number during intake, then the port index
  std::int32_t BaudRate = 0;
  std::string Location;  // at most 40
  std::int32_t SecondsLeft = 0;
  bool AnsiMode = false;
  // Wider than the seconds left, so that the largest time a door file gives still
  // adds to the time of day.
  std::int64_t SessionEnd = 0;
  bool PageRequested = false;
};

// One chat box: its rectangle (from the configuration), its cursor and its rows,
// indexed by screen row 1 to 50 (index 51 stands for the row below a box whose
// Bottom is 50). A row in use starts with the marker, code 0.
struct ChatBox {
  char Selector = 'S';  // 'S' the Sysop Box, 'U' the User Box
  BoxRect Rect;
  std::uint8_t Row = 1, Column = 1;
  std::array<std::string, 52> Rows;
};

// The chat log: opened for appending, every line one write. Lines that cannot be
// written (a full disk, a log that cannot be made again) wait in order, bounded,
// and go out before the next line once they can.
struct ChatLog {
  int fd = -1;       // -1 while no file is open (the disk had no room for it)
  std::string name;  // the name it was given, for reports
  std::string path;  // the Linux path, opened again when it no longer names fd's file
  std::deque<std::string> waiting;  // whole lines with their line ends, oldest first
  std::size_t waiting_bytes = 0;
  std::uint64_t dropped_lines = 0;  // lines the bound on waiting let go
  std::string trouble;              // why lines wait ("disk full"); empty while they do not
  // What this chat may put in the log (NATTER_LOG_LIMIT), what it has, and whether
  // it reached that: one chat cannot fill the log's disk for every other node.
  std::uint64_t limit = 0;  // 0: none
  std::uint64_t logged_bytes = 0;
  bool limited = false;
  // Set while the waiting lines or the descriptor change, when a signal that ends
  // the door must not write them; and the release handler that writes them then.
  volatile std::sig_atomic_t changing = 0;
  int release_id = -1;
  // The write of one piece of a line; unset, write(2). Tests put a full disk here.
  std::function<ssize_t(int fd, const char* data, std::size_t size)> write;
};

// The session clock's memory: the lowest remaining time read for a SessionEnd, so
// that an end which passed while no loop was reading the clock is still noticed.
// An end a day or more away is counted from the date it was set on instead, since
// the time of day alone cannot tell one day from the next.
struct SessionWatch {
  std::int64_t SessionEnd = 0;
  std::int64_t LowestRemaining = INT32_MAX;  // nothing read yet
  bool DaysCounted = false;
  std::int64_t StartDay = 0;  // days since 1970-01-01 of the day SessionEnd counts from
  // The first reading for a SessionEnd, on the monotonic clock: later readings
  // count on from it, so a step of the wall clock neither ends nor lengthens a chat.
  bool Anchored = false;
  std::int64_t AnchorRemaining = 0;
  std::int64_t AnchorMonoMs = 0;
  int AnchorMillisecond = 0;  // of the time of day read then
};

// A program the door started and does not wait for: its pid, until it is reaped,
// and the pipe on which its exec failure would arrive, until it is read.
struct StartedCommand {
  pid_t pid = -1;
  UniqueFd exec_report;  // until the child has said whether its exec worked
  std::string name;      // for notes: the command as it was run
};

struct DoorState {
  // What the command line gave (program name not included).
  std::vector<std::string> Args;

  Configuration config;
  SessionInfo session;
  std::string ConfigFileName = "NATTER1.CFG";  // at most 60
  // The door file's whole path when the board gives it (NATTER_DOORFILE,
  // --doorfile); it then stands for the configured path and name.
  std::string DoorFileGiven;
  std::uint8_t StatusWidth = 0;

  ChatBox SysopBox{'S'};
  ChatBox UserBox{'U'};
  ChatLog Log;

  // The local screen and the console device ("CON") that interprets ANSI on it.
  PcConsole console;
  AnsiSys ConsoleDevice{console};
  bool ConsoleDeviceOpen = false;

  // Platform seams; never null while the door runs (terminal and speaker may be).
  Keyboard* keyboard = nullptr;
  Clock* clock = nullptr;
  SerialKit* kit = nullptr;
  Speaker* speaker = nullptr;
  Terminal* terminal = nullptr;
  // Runs the command interpreter ("" or "/c natter3.bat"); the default is the
  // real one around the terminal's suspend and resume.
  std::function<bool(const std::string&)> RunInterpreter;
  // Takes the sysop's console once the start-up knows the caller's port (which
  // decides where the console may be shown); fills terminal and keyboard. Empty
  // in tests, whose seams are filled beforehand.
  std::function<void(DoorState&)> OpenConsole;
  // Page commands started and not yet seen to end well (door/intake/page_command).
  std::vector<StartedCommand> PageCommands;

  std::string TimeEntered;
  LocalTime EnteredAt;  // when TimeEntered was read, for the list of running doors
  // The caller's line could not be had: the door ends as without a carrier, but
  // with a status that says so, and the line for standard error that says why.
  bool LineFailed = false;
  std::string LineFailure;
  // The speaker is paging the sysop (for the list of running doors), since when
  // and why (the reason as the caller typed it).
  bool Paging = false;
  LocalTime PagingSince;
  std::string PagingReason;
  // The node whose console socket the door offers, 0 when it offers none.
  int ConsoleNode = 0;
  // The box typed in last, which a sysop's terminal smaller than the screen keeps
  // in view: 'S' or 'U'.
  char TypedBox = 'S';
  int StartMode = PcConsole::kModeRows25;
  std::string PausePrompt;

  // Main loop state.
  bool QuitChat = false;
  bool ChatEndLogged = false;  // with NATTER_LOG_STAMP, each end is logged once
  std::uint8_t SysopKey = 0;
  std::uint8_t CallerChar = 0;
  bool CallerSentCr = false;  // the caller's last byte was a CR: an LF after it is dropped
  // Set for the pass of a single keystroke: the first text it shows is sent to the
  // caller at once, before the sysop's copy is drawn.
  bool SendFirstAtOnce = false;
  bool HangUpSeen = false;  // a wait has returned at once for the caller's hang-up
  static constexpr std::size_t kSavedScreenBytes = 6882;
  std::array<std::uint8_t, kSavedScreenBytes> SavedScreen{};
  std::array<std::uint8_t, kSavedScreenBytes> HelpScreen{};
  bool HelpScreenTaken = false;
  std::string LastClockDrawn;
  // The chat log's trouble the status line last showed (empty: none).
  std::string LogTroubleShown;
  int LastClockMinute = -1;  // the hour and minute LastClockDrawn was last checked in

  SessionWatch Watch;

  // The wait for the line before the chat (a caller to accept, a board to reach):
  // what the local screen says it waits for, and whether the sysop ended it.
  std::string LineWaitShown;
  bool LineWaitEnded = false;
};

}  // namespace natter
