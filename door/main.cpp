// natter, the chat door: builds the door's state over the real seams (the system
// clock, the sysop's terminal or none, the caller's line through the serial kit,
// the speaker, the command interpreter) and runs it. Run-time errors and fatal
// signals give the line and the terminal back before the program ends.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "door/intake/command_line.h"
#include "door/session/door.h"
#include "door/session/door_state.h"
#include "door/terminal/serial_kit.h"
#include "door/terminal/serial_lines.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/run_error.h"
#include "platform/shell.h"
#include "platform/speaker.h"
#include "platform/terminal.h"

namespace {

constexpr const char* kVersion = "natter 2.2\n";

constexpr const char* kUsage =
    "Usage: natter [--config FILE] [--doorfile FILE] [/C:config] [/N:node]\n"
    "              [/D:type] [/F:first [last]] [/G:Y|N] [/P:port] [/T:minutes]\n"
    "              [/B:speed] [/PAGE]\n"
    "       natter --help | -h | -? | /? | --version\n"
    "\n"
    "A split-screen chat between the sysop at this terminal and the caller on line.\n"
    "Options may be typed in either case; unknown ones are ignored. The help and\n"
    "version forms are seen anywhere among the options up to the first word that\n"
    "is none of the door's.\n"
    "  --config FILE    the configuration file as a Linux path, kept as typed\n"
    "  --doorfile FILE  the door file's whole path, in place of the configured\n"
    "                   path and name (the type still comes from /D: or the\n"
    "                   configuration); both go before the / options, also as\n"
    "                   --config=FILE, for boards whose lines break on \":\"\n"
    "  /C:FILE     configuration file (default NATTER1.CFG; wildcards pick one)\n"
    "  /N:NODE     node; part of the door file's name (DOOR2.SYS)\n"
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
    "Settings:\n"
    "  NATTER_COM1 .. NATTER_COM4   the caller's line for COM1 .. COM4 (default\n"
    "      /dev/ttyS0 .. /dev/ttyS3): a device path (serial port or pty), fd:N (a\n"
    "      descriptor from the board, a clean byte stream), telnet-fd:N (the board's\n"
    "      raw telnet socket), telnet-new-fd:N (a telnet socket nobody negotiated\n"
    "      yet), stdio, listen:[HOST:]PORT (waits for one telnet caller, on the\n"
    "      loopback address unless HOST is given), sd: (systemd's socket),\n"
    "      connect:HOST:PORT or telnet-connect:HOST:PORT (connects to the board)\n"
    "  NATTER_CHARSET=cp437|utf8|auto   the caller's character set (default auto,\n"
    "      found by the ANSI question; cp437 on a serial device)\n"
    "  NATTER_CONFIG=FILE           the configuration file, as --config\n"
    "  NATTER_DOORFILE=FILE         the door file's whole path, as --doorfile\n"
    "  NATTER_CONSOLE=/dev/pts/N    the sysop's terminal, when it is not the one on\n"
    "      standard input/output; with neither the door runs without a local screen\n"
    "  NATTER_SPEAKER=none|bell|pcspkr|audio|wav:FILE   how paging sounds\n"
    "  NATTER_AWAY=1                the sysop is away (stands for Scroll Lock)\n"
    "  COMSPEC, SHELL               the command interpreter of F4 and Alt-1..9\n"
    "\n"
    "Sysop keys during the chat:\n"
    "  F1 help            F2 ANSI on/off        F3 load a configuration\n"
    "  F4 shell           F5 show a text file   F6 redraw the screen\n"
    "  F7 redraw the Sysop Box                  F8 redraw the User Box\n"
    "  F9 scrolling on/off                      Shift-F7/F8 clear a box\n"
    "  Shift-F10 hang up the caller             Alt-1..9 run NATTER1..9.BAT\n"
    "  Ctrl-V load the backup configuration     ESC leave the chat\n"
    "\n"
    "Exit status: 0; 1 when ESC or Ctrl-C ended the wait for the line; or the\n"
    "run-time error number (2 file not found, 3 path not found, 5 access denied,\n"
    "101 disk write error, 106 invalid numeric format).\n";

// Whether a line setting puts the caller on standard input or output: a board's
// pty there is the caller's terminal, never the sysop's.
bool CallerOnStandardIo() {
  using Kind = natter::LineSetting::Kind;
  for (int port = 1; port <= 4; ++port) {
    const char* text = std::getenv(("NATTER_COM" + std::to_string(port)).c_str());
    if (text == nullptr) continue;
    const natter::LineSetting line = natter::ParseLineSetting(text);
    if (line.kind == Kind::kStdio) return true;
    const bool descriptor =
        line.kind == Kind::kFd || line.kind == Kind::kTelnetFd || line.kind == Kind::kTelnetNewFd;
    if (descriptor && (line.fd == 0 || line.fd == 1)) return true;
  }
  return false;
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
  const char* console_device = std::getenv("NATTER_CONSOLE");
  const bool console_named = console_device != nullptr && *console_device != '\0';
  std::unique_ptr<Terminal> terminal =
      console_named || !CallerOnStandardIo() ? Terminal::Open(s.console) : nullptr;
  // The start-up's row-30 test then finds what the sysop's screen can show.
  if (terminal != nullptr && terminal->TerminalRows() >= 50) s.console.SetRows(50);

  s.clock = &clock;
  s.keyboard = terminal != nullptr ? static_cast<Keyboard*>(terminal.get()) : &no_keyboard;
  s.kit = &kit;
  s.speaker = speaker.get();
  s.terminal = terminal.get();
  Terminal* shown = terminal.get();
  s.RunInterpreter = [shown](const std::string& command_line) {
    // With no terminal of the sysop's there is nowhere safe to run it.
    return shown != nullptr && shown->RunInterpreter(command_line);
  };

  const int code = RunDoor(s);
  if (terminal != nullptr) terminal->Close();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const natter::FrontRequest request =
      natter::FindFrontRequest(std::vector<std::string>(argv + 1, argv + argc));
  if (request != natter::FrontRequest::kDoor) {
    std::fputs(request == natter::FrontRequest::kHelp ? kUsage : kVersion, stdout);
    return 0;
  }
  natter::InstallSignalHandlers();
  return natter::RunProgram([argc, argv] { return Door(argc, argv); });
}
