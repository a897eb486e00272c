// ansiview: shows a screen file through the emulated console exactly as the door
// draws its background (each line sent as CR + line, no line feed; the switch to
// 50 rows once the cursor reaches row 25), then waits for a key. With --door-ready
// it rewrites ordinary ANSI art, drawn for a terminal that moves down on line
// feeds, into a file the door draws the same. With --keys it shows the PC key
// codes the terminal's keys become, for checking a terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/console/terminal.h"
#include "platform/diagnostics.h"
#include "platform/pc/ansi_sys.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/pc_console.h"
#include "platform/pc/run_error.h"
#include "platform/pc/screen_file.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace natter {
namespace {

constexpr const char* kUsage =
    "Usage: ansiview FILE\n"
    "       ansiview --door-ready IN OUT\n"
    "       ansiview --keys\n"
    "\n"
    "Shows a DOS screen file (ANSI art, code page 437) on the emulated PC console\n"
    "the way natter draws its background screen: each line of the file is sent as\n"
    "a carriage return and the line, without a line feed, and the console switches\n"
    "to 50 rows once the cursor reaches row 25. Any key ends.\n"
    "\n"
    "  --door-ready IN OUT\n"
    "              write OUT, a copy of the ANSI art IN (drawn for a terminal that\n"
    "              moves down on line feeds, with CR LF lines) in which every line\n"
    "              starts with its cursor position, so the door draws it as its\n"
    "              artist did; the SAUCE record and Ctrl-Z are left out\n"
    "  --keys      show the PC key code of every key pressed, each followed by a\n"
    "              comma (0+N for an extended key with scan code N); q ends\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "NATTER_CONSOLE=/dev/pts/N draws on that terminal instead of this one.\n";

std::unique_ptr<Terminal> OpenTerminal(PcConsole& console) {
  std::unique_ptr<Terminal> terminal = Terminal::Open(console);
  if (terminal == nullptr) {
    Diagnose("no terminal to draw on");
    return nullptr;
  }
  if (terminal->TerminalRows() >= 50) console.SetRows(50);
  return terminal;
}

int ShowKeys() {
  PcConsole console;
  std::unique_ptr<Terminal> terminal = OpenTerminal(console);
  if (terminal == nullptr) return EXIT_FAILURE;
  console.Write("Press keys; q ends.\r\n");
  for (;;) {
    std::uint8_t key = terminal->keyboard().ReadKey();
    if (key == 'q') break;
    std::string text = std::to_string(key);
    if (key == 0) text += "+" + std::to_string(terminal->keyboard().ReadKey());
    console.Write(text + ",");
  }
  return 0;
}

std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

int ShowFile(const char* name) {
  // The file is read before the terminal is taken, so a missing file and the
  // note on art drawn for line feeds are left on the normal screen.
  DosTextReader reader = DosTextReader::Open(name, /*lone_lf_ends_line=*/false);
  std::optional<std::string> bytes = ReadBytes(LinuxPath(name));
  if (bytes && CollapsesUnderDoorRule(*bytes)) {
    Diagnose(std::string(name) +
             " moves down on line feeds, which the door does not send, so its lines are drawn "
             "over each other; fix it with: ansiview --door-ready " +
             name + " NEW-FILE");
  }
  PcConsole console;
  std::unique_ptr<Terminal> terminal = OpenTerminal(console);
  if (terminal == nullptr) return EXIT_FAILURE;
  AnsiSys device(console);
  DrawScreenFile(reader, console, device);
  terminal->keyboard().ReadKey();
  return 0;
}

// Written beside the target and renamed over it, so a failed run leaves no half
// file and never harms the input.
int DoorReady(const std::string& in_name, const std::string& out_name) {
  std::optional<std::string> bytes = ReadBytes(in_name);
  if (!bytes) {
    const int failed = errno;
    Diagnose("cannot read " + in_name + ": " + std::strerror(failed));
    return EXIT_FAILURE;
  }
  DoorReadyArt ready = MakeDoorReady(*bytes);
  const std::string temp = out_name + ".tmp";
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  int failed = out ? WriteAll(out.get(), ready.text) : errno;
  // A file system may report a lost write only when the file is closed.
  if (out && ::close(out.release()) != 0 && failed == 0) failed = errno;
  if (failed != 0) {
    Diagnose("cannot write " + temp + ": " + std::strerror(failed));
    std::remove(temp.c_str());
    return EXIT_FAILURE;
  }
  if (std::rename(temp.c_str(), out_name.c_str()) != 0) {
    failed = errno;
    Diagnose("cannot write " + out_name + ": " + std::strerror(failed));
    std::remove(temp.c_str());
    return EXIT_FAILURE;
  }
  if (ready.cut_off) {
    Diagnose(in_name +
             " goes on below row 50, which the door cannot show; the lines from there are left "
             "out of " +
             out_name);
  }
  std::printf("%s: %d rows, each line positioned for the door\n", out_name.c_str(), ready.rows);
  return 0;
}

}  // namespace
}  // namespace natter

int main(int argc, char** argv) {
  natter::SetProgramName("ansiview");
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(natter::kUsage, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("ansiview (natter) " NATTER_VERSION);
    return 0;
  }
  if (argc < 2) {
    std::fputs(natter::kUsage, stderr);
    return EXIT_FAILURE;
  }
  if (std::strcmp(argv[1], "--door-ready") == 0) {
    if (argc != 4) {
      std::fputs(natter::kUsage, stderr);
      return EXIT_FAILURE;
    }
    return natter::DoorReady(argv[2], argv[3]);
  }
  natter::InstallSignalHandlers();
  return natter::RunProgram([&] {
    if (std::strcmp(argv[1], "--keys") == 0) return natter::ShowKeys();
    return natter::ShowFile(argv[1]);
  });
}
