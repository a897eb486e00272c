// natter, the chat door: builds the door's state over the real seams (the system
// clock, the sysop's terminal or none, the caller's line through the serial kit,
// the speaker, the command interpreter) and runs it. Run-time errors and fatal
// signals give the line and the terminal back before the program ends.
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "door/chat_log.h"
#include "door/door_state.h"
#include "door/intake/command_line.h"
#include "door/line/serial_kit.h"
#include "door/line/serial_lines.h"
#include "door/screens/session_clock.h"
#include "door/session/console_choice.h"
#include "door/session/door.h"
#include "platform/console/door_search.h"
#include "platform/console/terminal.h"
#include "platform/diagnostics.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/run_error.h"
#include "platform/pc/shell.h"
#include "platform/sound/speaker.h"

namespace {

constexpr const char* kVersion = "natter " NATTER_VERSION "\n";

constexpr const char* kUsage =
    "Usage: natter [--config FILE] [--doorfile FILE] [/C:config] [/N:node]\n"
    "              [/D:type] [/F:first [last]] [/G:Y|N] [/P:port] [/T:minutes]\n"
    "              [/B:speed] [/PAGE]\n"
    "       natter --console [NODE]     attach this terminal as the sysop's console\n"
    "       natter --list               the running doors this user can attach to\n"
    "         (both also take --user NAME, a door user to trust, and --run-dir DIR)\n"
    "       natter --help | -h | -? | /? | --version\n"
    "\n"
    "A split-screen chat between the sysop and the caller on line.\n"
    "Options may be typed in either case; unknown ones are ignored. The help and\n"
    "version forms are seen anywhere among the options up to the first word that\n"
    "is none of the door's.\n"
    "  --config FILE    the configuration file as a Linux path, kept as typed\n"
    "  --doorfile FILE  the door file's whole path, in place of the configured\n"
    "                   path and name (the type still comes from /D: or the\n"
    "                   configuration); both go before the / options, also as\n"
    "                   --config=FILE, for boards whose lines break on \":\"\n"
    "  /C:FILE     configuration file (default NATTER1.CFG; wildcards pick one)\n"
    "  /N:NODE     node: its first character is part of the door file's name\n"
    "              (DOOR2.SYS); the console's socket and --console use the whole\n"
    "              number (1 to 9999); without it, the door file's node line, else\n"
    "              the first free node of NATTER_NODES\n"
    "  /D:TYPE     door file type: C CHAIN.TXT, D DORINFOn.DEF, G DOOR.SYS,\n"
    "              S SFDOORS.DAT, W CALLINFO.BBS, 3 DOOR32.SYS; any other\n"
    "              letter reads none. DOOR32.SYS names the caller's line:\n"
    "              comm type 2 with handle H is telnet-fd:H, 1 is fd:H, 0 a\n"
    "              local chat; a NATTER_COM1 already set wins\n"
    "  /F:NAME     the caller's first name; a following word without \"/\" is the\n"
    "              last name\n"
    "  /G:Y        the caller has ANSI (Y or 1); otherwise the terminal is asked\n"
    "  /P:N        COM port 1 to 4; 0 is a local chat without a caller\n"
    "  /T:MIN      minutes the caller has left\n"
    "  /B:SPEED    connection speed, only shown\n"
    "  /PAGE       let the caller page the sysop first\n"
    "\n"
    "Where the sysop's console is:\n"
    "  On the terminal that started the door when that is a terminal and the\n"
    "  caller's line is named and is not standard input/output; otherwise wherever\n"
    "  the sysop runs `natter --console NODE` (SSH included); Ctrl-\\ then d detaches.\n"
    "\n"
    "Settings:\n"
    "  NATTER_COM1 .. NATTER_COM4   the caller's line for COM1 .. COM4, required\n"
    "      for a remote port: a device path (serial port or pty), fd:N (a\n"
    "      descriptor from the board, a clean byte stream), telnet-fd:N (the board's\n"
    "      raw telnet socket), telnet-new-fd:N (a telnet socket nobody negotiated\n"
    "      yet), stdio, listen:[HOST:]PORT (waits for one telnet caller, on the\n"
    "      loopback address unless HOST is given), sd: (systemd's socket),\n"
    "      connect:HOST:PORT or telnet-connect:HOST:PORT (connects to the board)\n"
    "  NATTER_CHARSET=cp437|utf8|auto   the caller's character set (default auto,\n"
    "      found by the ANSI question; cp437 on a serial device)\n"
    "  NATTER_CALLER_OUTPUT=exact|lean   exact (the default) sends every cursor\n"
    "      address and colour as drawn; lean sends only what changes the caller's\n"
    "      screen (VT-class terminals of 80x24 or more)\n"
    "  NATTER_CONFIG=FILE           the configuration file, as --config\n"
    "  NATTER_DOORFILE=FILE         the door file's whole path, as --doorfile\n"
    "  NATTER_CONSOLE=tty|DEVICE|attach|none   the sysop's console: the terminal on\n"
    "      standard input/output, a terminal device, only `natter --console`, or\n"
    "      none at all; never the caller's own terminal\n"
    "  NATTER_NODES=FIRST-LAST      the nodes a door that names none may take, the\n"
    "      first free one (default 1-32): each caller of a super-server its own\n"
    "  NATTER_SYSOP_GROUP=GROUP     the board's sysops: they may attach to the\n"
    "      door, and a console client reaches the doors shared with them\n"
    "  NATTER_BOARD_USERS=USER[,USER]   the board's users: a console client trusts\n"
    "      their doors shared with the sysop group, and no other member's\n"
    "  NATTER_RUN_DIR=DIR           a fixed directory for the console's sockets\n"
    "  NATTER_PAGE_COMMAND='PROGRAM ARGS'   run (no shell, not waited for) when the\n"
    "      caller pages and no console is attached; NATTER_PAGE_NAME,\n"
    "      NATTER_PAGE_NODE and NATTER_PAGE_REASON tell it who, where and why\n"
    "  NATTER_SPEAKER=none|bell|pcspkr|audio|wav:FILE   how paging sounds\n"
    "  NATTER_AWAY=1                the sysop is away (stands for Scroll Lock)\n"
    "  NATTER_KEEPALIVE=SECONDS     how soon a TCP caller who vanished is noticed\n"
    "      (default 120; 0 leaves the socket's keepalive as the board set it)\n"
    "  COMSPEC, SHELL               the command interpreter of F4 and Alt-1..9\n"
    "\n"
    "Sysop keys during the chat:\n"
    "  F1 help            F2 ANSI on/off        F3 load a configuration\n"
    "  F4 shell           F5 show a text file   F6 redraw the screen\n"
    "  F7 redraw the Sysop Box                  F8 redraw the User Box\n"
    "  F9 scrolling on/off                      Shift-F7/F8 clear a box\n"
    "  Shift-F10 hang up the caller             Alt-1..9 run NATTER1..9.BAT\n"
    "  Ctrl-V load the backup configuration     ESC leave the chat\n"
    "  Ctrl-\\ then d detach an attached console (natter --console)\n"
    "\n"
    "Exit status: 0; 1 the sysop ended the wait for the line with ESC or Ctrl-C;\n"
    "the run-time error number (2 file not found, 3 path not found, 5 access\n"
    "denied, 101 disk write error, 106 invalid numeric format); 64 a bad --console\n"
    "node or option; 69 the caller's line could not be opened; 74 the chat ran but\n"
    "the chat log is short (its disk stayed full); 75 no console to show (the\n"
    "node's socket is another door's, or every node's of NATTER_NODES, and the door\n"
    "has no terminal of its own; the caller was told the chat is busy); 78 a remote\n"
    "port whose NATTER_COMn is not set; 128 + N after signal N.\n";

// Copies the start-up lines across the switch to 50 rows, which clears the screen.
void TakeTallScreen(natter::PcConsole& console) {
  constexpr std::size_t kShownBytes = natter::PcConsole::kColumns * 25 * 2;
  std::uint8_t shown[kShownBytes];
  console.SaveVideo(shown, kShownBytes);
  const int row = console.CursorRow(), column = console.CursorColumn();
  console.SetRows(50);
  console.RestoreVideo(shown, kShownBytes);
  console.SetCursor(row, column);
}

// A door that cannot run tells its caller so in one plain sentence, rather than
// closing a line that was just opened. A door that waits for its caller to
// connect has nobody to tell.
void TellCallerNoChat(natter::DoorState& s, int port, const std::string& line, bool busy) {
  using namespace natter;
  if (port < 0 || port >= sio::kPorts || line.empty()) return;
  const LineSetting::Kind kind = ParseLineSetting(line).kind;
  if (kind == LineSetting::Kind::kListen || kind == LineSetting::Kind::kInvalid) return;
  if (s.kit->SioRxBuf(port, 1) < 0 || s.kit->SioReset(port, 255) < 0) return;
  s.kit->SioSendBytes(port, busy ? "\r\nThe sysop's chat is busy on this node; please try again "
                                   "later.\r\n"
                                 : "\r\nThe sysop's chat cannot be started on this node; "
                                   "please try again later.\r\n");
  s.kit->SioRelease(port);
}

// What the sysop should know of the console (it runs without its socket) stays
// on their screen until a key, or a few seconds, before the chat screen covers it.
void ShowConsoleNote(natter::DoorState& s, natter::Terminal& terminal, const std::string& note) {
  constexpr std::int64_t kReadMs = 5000;
  s.console.Write(note + "\r\n");
  if (!terminal.Attached()) return;  // nobody sees this screen yet
  s.console.Write("(any key goes on)\r\n");
  const std::int64_t end = natter::MonotonicNowMs() + kReadMs;
  terminal.Render();
  while (!terminal.KeyPressed()) {
    const std::int64_t left = end - natter::MonotonicNowMs();
    if (left <= 0) return;
    pollfd p{terminal.PollFd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, terminal.PollTimeoutMs())));
  }
  if (terminal.ReadKey() == 0 && terminal.KeyPressed()) terminal.ReadKey();
}

int Door(int argc, char** argv) {
  using namespace natter;
  auto state = std::make_unique<DoorState>();
  DoorState& s = *state;
  for (int i = 1; i < argc; ++i) s.Args.emplace_back(argv[i]);

  SystemClock clock;
  NoKeyboard no_keyboard;
  SerialKit kit(OpenLinuxConnection);
  // Before the terminal: whatever a sound library says while it looks for a device
  // lands on the normal screen, not inside the drawn one.
  const char* speaker_setting = std::getenv("NATTER_SPEAKER");
  std::unique_ptr<Speaker> speaker =
      OpenSpeaker(speaker_setting != nullptr ? speaker_setting : "", clock, &s.console);

  s.clock = &clock;
  s.keyboard = &no_keyboard;
  s.kit = &kit;
  s.speaker = speaker.get();
  s.RunInterpreter = [](const std::string&) { return false; };

  // The node names the console's socket: the command line's, as the board's own
  // tools know it.
  const GivenOnCommandLine given = PeekCommandLine(s.Args);
  std::unique_ptr<Terminal> terminal;
  bool taken = false;
  auto take_console = [&terminal, &taken, &given](DoorState& d, int port) {
    taken = true;
    // No note of the door's may reach a caller who is on standard error too.
    if (StderrIsCallers(port)) SendDiagnosticsToSyslog(true);
    const ConsoleFacts facts = GatherConsoleFacts(port);
    ConsoleChoice choice = ChooseConsole(facts);
    // Decided: what the setting asked must not be read again elsewhere.
    unsetenv("NATTER_CONSOLE");
    using Where = ConsoleOptions::Where;
    const bool device = choice.options.where == Where::kDevice;
    // Nor may a note land on another door's chat, as it would where a super-server
    // started from the sysop's terminal names that terminal as the console.
    if (device && facts.device_is_stderr && TerminalHeldByADoor(choice.options.device))
      SendDiagnosticsToSyslog(true);
    if (!choice.note.empty()) Diagnose(choice.note);
    // The command line's node, else the door file's (a board that writes one
    // DOOR32.SYS per node names no /N:), else the first free one of the range.
    std::string note;
    const NodeRange nodes =
        ConsoleNodes(given.NodeNumber > 0 ? given.NodeNumber : d.session.NodeNumber,
                     std::getenv("NATTER_NODES"), &note);
    if (!note.empty()) Diagnose(note);
    choice.options.node = nodes.first;
    choice.options.last_node = nodes.last;
    std::string error;
    ConsoleOpenNotes notes;
    terminal = Terminal::Open(d.console, choice.options, &error, &notes);
    if (terminal == nullptr && !error.empty()) {
      Diagnose(error);
      TellCallerNoChat(d, port, facts.line, notes.node_taken);
      throw DoorStop{door_exit::kNoConsole};
    }
    if (terminal == nullptr) {
      if (!notes.note.empty()) Diagnose(notes.note);
      return;
    }
    d.ConsoleNode = terminal->Node();
    if (!notes.note.empty()) {
      Diagnose(notes.note);
      ShowConsoleNote(d, *terminal, notes.note);
    }
    // The start-up's row-30 test then finds what the sysop's screen can show.
    if (terminal->TerminalRows() >= 50 && d.console.Rows() < 50) TakeTallScreen(d.console);
    const std::string kind = LineKindName(facts.line);
    terminal->SetStatusSource([&d, kind] { return DoorStatus(d, kind); });
    Terminal* shown = terminal.get();
    d.terminal = shown;
    d.keyboard = shown;
    d.RunInterpreter = [shown](const std::string& command_line) {
      return shown->RunInterpreter(command_line);
    };
  };
  // A port named on the command line is the session's port whatever the door file
  // says, so the console can be shown from the first start-up line on. Otherwise
  // (and for a remote port without its line, which the start-up refuses) the
  // start-up takes it once the door file has named the port.
  // Without /N: a remote session's node may come from the door file, so its
  // console waits for it.
  if (given.HasPort) {
    const int port = static_cast<std::uint8_t>(given.ComPort - 1);
    if (port == kLocalMode ||
        (given.NodeNumber > 0 && port < sio::kPorts && !LineSettingText(port).empty())) {
      try {
        take_console(s, port);
      } catch (const DoorStop& stop) {
        return stop.status;
      }
    }
  }
  s.OpenConsole = [&taken, take_console](DoorState& d) {
    if (!taken) take_console(d, static_cast<std::uint8_t>(d.session.ComPort - 1));
  };

  const int code = RunDoor(s);
  if (terminal != nullptr) terminal->Close();
  // Said once the terminal is back, so that it is seen.
  const std::string note = LogLossNote(s.Log);
  if (!note.empty()) Diagnose(note);
  return code;
}

// --console and --list take --user NAME and --run-dir DIR.
bool ClientOptions(int argc, char** argv, natter::DoorSearch* search,
                   std::vector<std::string>* words) {
  std::string error;
  if (natter::TakeClientOptions(std::vector<std::string>(argv + 2, argv + argc), search, words,
                                &error))
    return true;
  std::fprintf(stderr, "natter: %s: %s\n", argv[1], error.c_str());
  return false;
}

// --console [NODE]: NODE is a number; without one the only door running is meant.
int ConsoleClient(int argc, char** argv) {
  natter::DoorSearch search = natter::SearchFromEnvironment();
  std::vector<std::string> words;
  if (!ClientOptions(argc, argv, &search, &words)) return 64;
  int node = -1;
  if (!words.empty()) {
    const char* word = words[0].c_str();
    char* end = nullptr;
    const long value = std::strtol(word, &end, 10);
    if (end == word || *end != '\0' || value < 1 || value > natter::kMaxNode) {
      std::fprintf(stderr, "natter: --console: no such node: %s\n", word);
      return 64;
    }
    node = static_cast<int>(value);
  }
  return natter::RunConsoleClient(node, &search);
}

int ListDoors(int argc, char** argv) {
  natter::DoorSearch search = natter::SearchFromEnvironment();
  std::vector<std::string> words;
  if (!ClientOptions(argc, argv, &search, &words)) return 64;
  return natter::ListDoors(stdout, &search);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything of the door's own is open: only these may be the caller's line.
  natter::NoteInheritedDescriptors();
  const natter::FrontRequest request =
      natter::FindFrontRequest(std::vector<std::string>(argv + 1, argv + argc));
  if (request != natter::FrontRequest::kDoor) {
    std::fputs(request == natter::FrontRequest::kHelp ? kUsage : kVersion, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--console") == 0) return ConsoleClient(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--list") == 0) return ListDoors(argc, argv);
  natter::InstallSignalHandlers();
  return natter::RunProgram([argc, argv] { return Door(argc, argv); });
}
