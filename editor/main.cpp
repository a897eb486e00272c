// nattercfg: the full-screen editor of the door's configuration file, on the
// sysop's terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "editor/main_flow.h"
#include "platform/console/terminal.h"
#include "platform/diagnostics.h"
#include "platform/pc/clock.h"
#include "platform/pc/own_files.h"
#include "platform/pc/pc_console.h"
#include "platform/pc/run_error.h"

namespace {

// Answers --help and --version before signal handlers are installed or a terminal is opened, then
// runs the editor inside RunProgram. The editor draws into a PcConsole and takes its keys from the
// Terminal opened on that console. RunEditor is handed the console, the keyboard and a clock, not
// the terminal, so RenderingClock brings the screen up to date during a timed pause.
constexpr const char* kUsage =
    "Usage: nattercfg [FILE]\n"
    "Edits the configuration file of the natter chat door (default natter1.cfg;\n"
    "without FILE the name is asked for, and Enter alone takes the default).\n"
    "A file that does not exist is started from the new-file values.\n"
    "\n"
    "Keys: Left/Right choose a menu, Up/Down an item, Enter runs it, ESC leaves\n"
    "(with the question whether to save). Quit > Save Config saves, Quit > Abort\n"
    "leaves without saving. On the placement screens the arrows move the cursor,\n"
    "Enter takes the position and ESC aborts; in the colour grid the arrows move\n"
    "the frame and Enter takes the colour.\n"
    "\n"
    "Environment: NATTER_CONSOLE=/dev/pts/N draws on that terminal instead of the\n"
    "one on standard input/output.\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

// The pause after "Configuring a NEW file." must show the message first.
class RenderingClock final : public natter::Clock {
 public:
  explicit RenderingClock(natter::Terminal& terminal) : terminal_(terminal) {}
  natter::LocalTime Now() const override { return system_.Now(); }
  std::int64_t MonotonicMs() const override { return system_.MonotonicMs(); }
  void DelayMs(int ms) override {
    terminal_.Render();
    system_.DelayMs(ms);
  }
  void GiveWay() override { system_.GiveWay(); }

 private:
  // Borrowed, not owned: the clock must not outlive the terminal. main declares it after the
  // terminal's owner, so it is destroyed first.
  natter::Terminal& terminal_;
  natter::SystemClock system_;
};

}  // namespace

int main(int argc, char** argv) {
  natter::SetProgramName("nattercfg");
  // Stays without a value when no argument is given, which makes StartEditor ask for the name. An
  // empty string still counts as an argument: it skips the question and ends as the default name.
  std::optional<std::string> argument;
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
      std::puts("nattercfg " NATTER_VERSION);
      return 0;
    }
    // Any other first argument is taken as the file name, even one that starts with a dash.
    argument = argv[1];
  }
  natter::InstallSignalHandlers();
  natter::EditForFileOwnersAsRoot();
  return natter::RunProgram([&argument]() -> int {
    natter::PcConsole console(25);
    std::unique_ptr<natter::Terminal> terminal = natter::Terminal::Open(console);
    if (!terminal) {
      natter::Diagnose(
          "no terminal to draw on: standard input/output is not a terminal and NATTER_CONSOLE "
          "names none");
      return EXIT_FAILURE;
    }
    RenderingClock clock(*terminal);
    natter::EditorState state;
    natter::RunEditor(state, console, terminal->keyboard(), clock, argument);
    // Shows the screen as RunMainLoop's last reset left it, before the terminal is closed.
    terminal->Render();
    terminal->Close();
    return 0;
  });
}
