// natter, the chat door: builds the door's state over the real seams (the system
// clock, the sysop's terminal or none, the caller's line through the serial kit,
// the speaker, the command interpreter) and runs it. Run-time errors and fatal
// signals give the line and the terminal back before the program ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "door/session/door.h"
#include "door/session/door_state.h"
#include "door/terminal/serial_kit.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/run_error.h"
#include "platform/shell.h"
#include "platform/speaker.h"
#include "platform/terminal.h"

namespace {

constexpr const char* kVersion = "natter 2.2\n";

constexpr const char* kUsage =
    "Usage: natter [/C:config] [/N:node] [/D:type] [/F:first [last]] [/G:Y|N]\n"
    "              [/P:port] [/T:minutes] [/B:speed] [/PAGE]\n"
    "       natter --help | --version\n"
    "\n"
    "A split-screen chat between the sysop at this terminal and the caller on line.\n"
    "Options may be typed in either case; unknown ones are ignored.\n"
    "  /C:FILE     configuration file (default NATTER1.CFG; wildcards pick one)\n"
    "  /N:NODE     node; part of the door file's name (DOOR2.SYS)\n"
    "  /D:TYPE     door file type: C CHAIN.TXT, D DORINFOn.DEF, G DOOR.SYS,\n"
    "              S SFDOORS.DAT, W CALLINFO.BBS; any other letter reads none\n"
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
    "      raw telnet socket), stdio, or listen:[HOST:]PORT (waits for one telnet\n"
    "      caller, on the loopback address unless HOST is given)\n"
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
    "Exit status: 0, or the run-time error number (2 file not found, 3 path not\n"
    "found, 5 access denied, 101 disk write error, 106 invalid numeric format).\n";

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
  // Where the console is shown; the door's own choice of it is made elsewhere.
  ConsoleOptions options;
  const char* where = std::getenv("NATTER_CONSOLE");
  const std::string setting = where != nullptr ? where : "";
  if (setting == "attach") {
    options.where = ConsoleOptions::Where::kAttach;
  } else if (setting == "none") {
    options.where = ConsoleOptions::Where::kNone;
  } else if (!setting.empty() && setting != "tty") {
    options.where = ConsoleOptions::Where::kDevice;
    options.device = setting;
  } else if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    options.where = ConsoleOptions::Where::kTty;
  }
  for (const std::string& arg : s.Args)
    if (arg.size() > 3 && (arg[1] == 'N' || arg[1] == 'n') && arg[2] == ':')
      options.node = std::atoi(arg.c_str() + 3);
  std::string error;
  std::unique_ptr<Terminal> terminal = Terminal::Open(s.console, options, &error);
  if (terminal == nullptr && !error.empty()) {
    std::fprintf(stderr, "natter: %s\n", error.c_str());
    return 1;
  }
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
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(kVersion, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--console") == 0)
    return natter::RunConsoleClient(argc > 2 ? std::atoi(argv[2]) : -1);
  if (argc > 1 && std::strcmp(argv[1], "--list") == 0) return natter::ListDoors(stdout);
  natter::InstallSignalHandlers();
  return natter::RunProgram([argc, argv] { return Door(argc, argv); });
}
