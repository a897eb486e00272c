// natter, the chat door: builds the door's state over the real seams (the system
// clock, the sysop's terminal or none, the caller's line through the serial kit,
// the speaker, the command interpreter) and runs it. Run-time errors and fatal
// signals give the line and the terminal back before the program ends.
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
    "       natter --console [NODE] | --list [--json]  [--user NAME] [--run-dir DIR]\n"
    "       natter --help | --version\n"
    "A split-screen chat between the sysop and the caller on line.\n"
    "  --config FILE, /C:FILE  the configuration (default NATTER1.CFG, any case)\n"
    "  --doorfile FILE  the door file's whole path; /D:TYPE its type: C CHAIN.TXT,\n"
    "              D DORINFOn.DEF, G DOOR.SYS, S SFDOORS.DAT, W CALLINFO.BBS,\n"
    "              3 DOOR32.SYS (which names the caller's line too)\n"
    "  /N:NODE  the node   /P:N  COM port 1-4, 0 local   /T:MIN  minutes left\n"
    "  /F:NAME  the caller's name   /G:Y  the caller has ANSI   /PAGE  page first\n"
    "Settings:\n"
    "  NATTER_COM1=LINE  the caller's line: a device, fd:N, telnet-fd:N,\n"
    "      telnet-new-fd:N, stdio, listen:[HOST:]PORT, sd:, connect:HOST:PORT\n"
    "  NATTER_CONSOLE=tty|DEVICE|attach|none   where the sysop's screen is\n"
    "  NATTER_CONFIG, NATTER_DOORFILE   as --config and --doorfile\n"
    "  NATTER_NODES=FIRST-LAST   the nodes a door without /N: may take (1-32)\n"
    "  NATTER_SYSOP_GROUP=GROUP  the sysops who may attach   NATTER_RUN_DIR=DIR\n"
    "  NATTER_BOARD_USERS=USER[,USER]  whose group doors a sysop trusts\n"
    "  NATTER_CHARSET=cp437|utf8|auto   NATTER_CALLER_OUTPUT=exact|lean\n"
    "  NATTER_CALLER_TERMINAL=ansi|vt  what lean may send   NATTER_PAGE_WAIT=SECONDS\n"
    "  NATTER_LOG_STAMP=1  date, time and node on each line  NATTER_LOG_LIMIT=BYTES\n"
    "Sysop keys during the chat:\n"
    "  F1 help  F2 ANSI  F3 configuration  F4 shell  F5 text file  F6 redraw\n"
    "  Shift-F10 hang up  Alt-1..9 NATTER1..9.BAT  ESC leave the chat\n"
    "  Ctrl-\\ then d detach an attached console (natter --console [--watch])\n"
    "\n"
    "Example: a local try in the samples' directory:  natter /P:0 /T:30 /F:Jane\n"
    "Exit status: 0, or a run-time error's number (2, 3, 5, 101, 106), or 1, 64,\n"
    "69, 74, 75, 78, 128+N.  See natter(1) for every option, variable and status,\n"
    "and docs/boards.md for a board's recipes.\n";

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
    // The command line's node, else the door file's (a board that writes one
    // DOOR32.SYS per node names no /N:), else the first free one of the range.
    const int own_node = given.NodeNumber > 0 ? given.NodeNumber : d.session.NodeNumber;
    terminal = TakeConsole(
        d, port, own_node, GatherConsoleFacts(port),
        [](const PcConsole& console, const ConsoleOptions& options, std::string* error,
           ConsoleOpenNotes* notes) { return Terminal::Open(console, options, error, notes); });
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
  natter::Diagnose(std::string(argv[1]) + ": " + error);
  return false;
}

// --console [NODE]: NODE is a number; without one the only door running is meant.
int ConsoleClient(int argc, char** argv) {
  natter::DoorSearch search = natter::SearchFromEnvironment();
  std::vector<std::string> words;
  // --watch: read-only, beside the console that types.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i)
    if (i < 2 || std::strcmp(argv[i], "--watch") != 0) args.push_back(argv[i]);
  const bool watching = static_cast<int>(args.size()) != argc;
  if (!ClientOptions(static_cast<int>(args.size()), args.data(), &search, &words))
    return natter::door_exit::kBadUsage;
  int node = -1;
  if (!words.empty()) {
    const char* word = words[0].c_str();
    char* end = nullptr;
    const long value = std::strtol(word, &end, 10);
    if (end == word || *end != '\0' || value < 1 || value > natter::kMaxNode) {
      natter::Diagnose(std::string("--console: no such node: ") + word);
      return natter::door_exit::kBadUsage;
    }
    node = static_cast<int>(value);
  }
  return natter::RunConsoleClient(node, &search, watching);
}

// --list [--json]
int ListDoors(int argc, char** argv) {
  natter::DoorSearch search = natter::SearchFromEnvironment();
  std::vector<char*> args(argv, argv + argc);
  const auto json = std::remove_if(args.begin() + 2, args.end(),
                                   [](const char* a) { return std::strcmp(a, "--json") == 0; });
  const bool as_json = json != args.end();
  args.erase(json, args.end());
  std::vector<std::string> words;
  if (!ClientOptions(static_cast<int>(args.size()), args.data(), &search, &words))
    return natter::door_exit::kBadUsage;
  return natter::ListDoors(stdout, &search, as_json);
}

}  // namespace

int main(int argc, char** argv) {
  natter::SetProgramName("natter");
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
