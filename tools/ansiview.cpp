// ansiview: shows a screen file through the emulated console exactly as the door
// draws its background (each line sent as CR + line, no line feed; the switch to
// 50 rows once the cursor reaches row 25), then waits for a key. With --keys it
// shows the PC key codes the terminal's keys become, for checking a terminal.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ansi_sys.h"
#include "platform/dos_files.h"
#include "platform/pc_console.h"
#include "platform/run_error.h"
#include "platform/terminal.h"

namespace natter {
namespace {

constexpr const char* kUsage =
    "Usage: ansiview FILE\n"
    "       ansiview --keys\n"
    "\n"
    "Shows a DOS screen file (ANSI art, code page 437) on the emulated PC console\n"
    "the way natter draws its background screen: each line of the file is sent as\n"
    "a carriage return and the line, without a line feed, and the console switches\n"
    "to 50 rows once the cursor reaches row 25. Any key ends.\n"
    "\n"
    "  --keys      show the PC key code of every key pressed, each followed by a\n"
    "              comma (0+N for an extended key with scan code N); q ends\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "NATTER_CONSOLE=/dev/pts/N draws on that terminal instead of this one.\n";

std::unique_ptr<Terminal> OpenTerminal(PcConsole& console) {
  std::unique_ptr<Terminal> terminal = Terminal::Open(console);
  if (terminal == nullptr) {
    std::fputs("ansiview: no terminal to draw on\n", stderr);
    return nullptr;
  }
  if (terminal->TerminalRows() >= 50) console.SetRows(50);
  return terminal;
}

int ShowKeys() {
  PcConsole console;
  std::unique_ptr<Terminal> terminal = OpenTerminal(console);
  if (terminal == nullptr) return 1;
  console.Write("Press keys; q ends.\r\n");
  for (;;) {
    std::uint8_t key = terminal->ReadKey();
    if (key == 'q') break;
    std::string text = std::to_string(key);
    if (key == 0) text += "+" + std::to_string(terminal->ReadKey());
    console.Write(text + ",");
  }
  return 0;
}

int ShowFile(const char* name) {
  // The file is read before the terminal is taken, so a missing file is
  // reported on the normal screen.
  DosTextReader reader = DosTextReader::Open(name, /*lone_lf_ends_line=*/false);
  PcConsole console;
  std::unique_ptr<Terminal> terminal = OpenTerminal(console);
  if (terminal == nullptr) return 1;
  AnsiSys device(console);
  bool switched = false;
  std::vector<std::uint8_t> saved(PcConsole::kVideoBytes);
  while (!reader.AtEnd()) {
    // Each line is drawn whole, however long, a part at a time.
    std::string line = "\r";
    while (reader.ReadLinePart(line, 4096)) {
      device.Write(line);
      line.clear();
    }
    device.Write(line);
    if (!switched && console.CursorRow() == 25) {
      switched = true;
      int column = console.CursorColumn();
      console.SaveVideo(saved.data(), saved.size());
      console.SetRows(50);
      console.SetWindow(1, 1, PcConsole::kColumns, 50);
      console.RestoreVideo(saved.data(), saved.size());
      // The mode switch homed the cursor; the drawing goes on where it was, so
      // that lines placed by relative moves do not overwrite the top rows.
      console.SetCursor(25, column);
    }
  }
  terminal->ReadKey();
  return 0;
}

}  // namespace
}  // namespace natter

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(natter::kUsage, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("ansiview (natter) 2.2");
    return 0;
  }
  if (argc < 2) {
    std::fputs(natter::kUsage, stderr);
    return 1;
  }
  natter::InstallSignalHandlers();
  return natter::RunProgram([&] {
    if (std::strcmp(argv[1], "--keys") == 0) return natter::ShowKeys();
    return natter::ShowFile(argv[1]);
  });
}
