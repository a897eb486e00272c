// Fuzzes the configuration editor's whole run: a configuration file's text (or
// none, for the new-file values) and then keys for the start-up prompt, the menu
// bar, the prompts, the box and position editors and the color picker, until the
// keys run out. At every key read the screen, window and cursor must lie within the
// text mode; the run ends only when the keys run out or by a command that ends the
// program, places boxes and positions only on the screen, and a saved file must
// read back as the record the editor held.
//
// Input: byte 0 holds flags (bit 0: a configuration file exists, bit 1: its name is
// typed at the prompt instead of given as the argument, bit 2: the prompt's name is
// followed by the keys, not fixed). With bit 0, the file's text runs up to the first
// 0x1A byte. The rest are keys, the first 1024 of them read; 0xF0 to 0xFF stand for
// extended keys (arrows, Home, End, PgUp, PgDn, F-keys) so that the fuzzer reaches
// them often, and a raw 0 followed by any byte is an extended key too.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/configuration.h"
#include "editor/editor_state.h"
#include "editor/main_flow.h"
#include "fuzz/fuzz_support.h"
#include "platform/pc/clock.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pc_console.h"
#include "platform/pc/run_error.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_keyboard.h"

namespace {

using namespace natter;

constexpr const char* kConfigName = "fuzz.cfg";
constexpr const char* kTallScreen = "NATTER.ANS";  // the new-file values name it
constexpr const char* kShortScreen = "SHORT.ANS";
constexpr const char* kEmptyKeysMessage = "FakeKeyboard: ReadKey with no key queued";

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "editor_loop_fuzz: invariant broken: %s\n", what);
    std::abort();
  }
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Lines go out without a line end, so each row is a full 80 columns wide and the
// wrap carries the picture down past row 25 into the 50-line mode.
std::string TallScreenText() {
  std::string text = "\x1b[2J\x1b[1;33m";
  for (int row = 1; row <= 34; ++row) {
    std::string line = "Row " + std::to_string(row) + " of the picture \xc4\xc4\xc4\xc4";
    line.resize(80, row % 2 ? '.' : ' ');
    text += "\x1b[" + std::to_string(30 + row % 8) + "m" + line + "\r\n";
  }
  text += "\x1b[45;70HEnd\x1b[0m\r\n";
  return text;
}

std::string ShortScreenText() {
  return "\x1b[2J\x1b[44;37m\xc9\xcd\xcd\xcd\xbb\x1b[0m\r\n\x1b[5;10HBoxed\x1b[K\r\n"
         "\x1b[s\x1b[20;70H*\x1b[u\x1b[1;31mend\x1b[0m\r\n";
}

// Keeps every name the input can form to one part in the current directory: no
// separator and no drive, so neither the file names nor the screen names reach out.
std::uint8_t Confined(std::uint8_t byte) {
  return byte == '/' || byte == '\\' || byte == ':' ? '_' : byte;
}

constexpr std::uint8_t kExtended[16] = {scan::kUp,   scan::kDown, scan::kLeft, scan::kRight,
                                        scan::kHome, scan::kEnd,  scan::kPgUp, scan::kPgDn,
                                        scan::kIns,  scan::kDel,  scan::kF1,   scan::kF2,
                                        scan::kF3,   scan::kF10,  scan::kUp,   scan::kDown};

void CheckScreen(const PcConsole& console) {
  const int rows = console.Rows();
  Check(rows == 25 || rows == 50, "text mode of 25 or 50 rows");
  Check(console.CursorRow() >= 1 && console.CursorRow() <= rows, "cursor row on the screen");
  Check(console.CursorColumn() >= 1 && console.CursorColumn() <= PcConsole::kColumns,
        "cursor column on the screen");
  Check(console.WindowLeft() >= 1 && console.WindowLeft() <= console.WindowRight() &&
            console.WindowRight() <= PcConsole::kColumns,
        "window columns on the screen");
  Check(console.WindowTop() >= 1 && console.WindowTop() <= console.WindowBottom() &&
            console.WindowBottom() <= rows,
        "window rows on the screen");
  Check(console.CursorRow() >= console.WindowTop() &&
            console.CursorRow() <= console.WindowBottom() &&
            console.CursorColumn() >= console.WindowLeft() &&
            console.CursorColumn() <= console.WindowRight(),
        "cursor inside the window");
}

// The editor holds and writes up to 255 characters of every text field.
void CheckTexts(const Configuration& c) {
  for (const std::string* text :
       {&c.DoorfilePath, &c.Doortype, &c.WelcomeMessage, &c.DropToDosMessage, &c.ExitMessage,
        &c.AnsiScreen, &c.BackupConfig, &c.ReservedFlag, &c.Logfile}) {
    Check(text->size() <= 255, "text field within 255 characters");
  }
}

// A box or position the sysop placed lies on rows 1 to 49 and columns 1 to 80, the
// box's second corner below and right of the first; only a first corner on the
// last row or column pushes the second one a step beyond, where it starts. Values
// read from the file may be anything and stay as they were.
void CheckPlaced(const Configuration& before, const Configuration& after) {
  for (auto box : {&Configuration::SysopBoxRect, &Configuration::UserBoxRect}) {
    const BoxRect& b = after.*box;
    if (b == before.*box) continue;
    Check(b.Top >= 1 && b.Top < b.Bottom && (b.Bottom <= 49 || b.Bottom == b.Top + 1) &&
              b.Bottom <= 50,
          "placed box rows on the screen");
    Check(b.Left >= 1 && b.Left < b.Right && (b.Right <= 80 || b.Right == b.Left + 1) &&
              b.Right <= 81,
          "placed box columns on the screen");
  }
  for (auto pos : {&Configuration::TimeEnteredPos, &Configuration::CurrentTimePos}) {
    const ScreenPos& p = after.*pos;
    if (p.Row == (before.*pos).Row && p.Column == (before.*pos).Column) continue;
    Check(p.Row >= 1 && p.Row <= 49 && p.Column >= 1 && p.Column <= 80,
          "placed position on the screen");
  }
  for (auto pos : {&Configuration::StatusLinePos, &Configuration::UserNamePos}) {
    const SignedScreenPos& p = after.*pos;
    if (p.Row == (before.*pos).Row && p.Column == (before.*pos).Column) continue;
    const int column = p.Column < 0 ? -p.Column : p.Column;
    Check(p.Row >= 1 && p.Row <= 49 && column >= 1 && column <= 80,
          "placed aligned position on the screen");
  }
}

// Looks at the screen before every key the editor waits for, then hands it the
// next scripted key; an empty queue ends the run as FakeKeyboard does.
class CheckingKeyboard final : public Keyboard {
 public:
  CheckingKeyboard(FakeKeyboard& keys, const PcConsole& console, const EditorState& state,
                   FakeClock& clock)
      : keys_(keys), console_(console), state_(state), clock_(clock) {}
  bool KeyPressed() override { return keys_.KeyPressed(); }
  std::uint8_t ReadKey() override {
    CheckScreen(console_);
    Check(state_.screen_height == 25 || state_.screen_height == 50, "screen height 25 or 50");
    Check(state_.menu >= 1 && state_.menu <= 5, "menu bar on one of its menus");
    CheckTexts(state_.config);
    clock_.Advance(7);
    return keys_.ReadKey();
  }

 private:
  FakeKeyboard& keys_;
  const PcConsole& console_;
  const EditorState& state_;
  FakeClock& clock_;
};

std::string Slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsScreenFile(const std::string& path) { return path == kTallScreen || path == kShortScreen; }

// A background screen, written once and again only after an input may have saved
// over it or removed it.
class ScreenFile {
 public:
  ScreenFile(const char* name, std::string text) : name_(name), text_(std::move(text)) {}
  void Spoil() { spoiled_ = true; }
  void Restore() {
    struct stat now {};
    if (!spoiled_ && ::stat(name_, &now) == 0 && now.st_ino == written_.st_ino &&
        now.st_size == written_.st_size && now.st_mtim.tv_sec == written_.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == written_.st_mtim.tv_nsec) {
      return;
    }
    ::unlink(name_);
    WriteFile(name_, text_);
    Check(::stat(name_, &written_) == 0, "screen file written");
    spoiled_ = false;
  }

 private:
  const char* name_;
  std::string text_;
  struct stat written_ {};
  bool spoiled_ = true;
};

// Every key redraws part of the screen, so the keys past this many are left
// unread: room for a text field typed past its 255 characters, with keys to spare.
constexpr std::size_t kMaxKeys = 1024;

}  // namespace

// The target works in a directory of its own, so the fuzzer's relative corpus and
// artifact paths are made absolute before it reads them, and its artifacts still
// land where it was started.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  const std::string start = std::filesystem::current_path().string() + "/";
  auto absolute = [&start](std::string_view path) {
    return !path.empty() && path.front() == '/' ? std::string(path) : start + std::string(path);
  };
  bool artifact_prefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string argument = (*argv)[i];
    if (i > 0 && !argument.empty() && argument.front() != '-') {
      argument = absolute(argument);
    } else {
      for (std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path=", "-dict="}) {
        if (argument.starts_with(flag)) {
          artifact_prefix = artifact_prefix || flag == "-artifact_prefix=";
          argument = std::string(flag) + absolute(argument.substr(flag.size()));
        }
      }
    }
    arguments.push_back(argument);
  }
  if (!artifact_prefix) arguments.push_back("-artifact_prefix=" + start);
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(arguments.size());
  *argv = pointers.data();

  if (::chdir(natter::fuzz::MakeScratchDirectory("editor_loop_fuzz").c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::size_t at = 1;

  static ScreenFile tall(kTallScreen, TallScreenText());
  static ScreenFile short_screen(kShortScreen, ShortScreenText());
  tall.Restore();
  short_screen.Restore();
  ::unlink(kConfigName);
  if (flags & 1) {
    std::string text;
    while (at < size && data[at] != 0x1A) text += static_cast<char>(Confined(data[at++]));
    if (at < size) ++at;
    WriteFile(kConfigName, text);
  }

  FakeKeyboard keys;
  const bool prompted = flags & 2;
  if (prompted && !(flags & 4)) keys.PushText(std::string(kConfigName) + "\r");
  for (std::size_t keys_taken = 0; at < size && keys_taken < kMaxKeys; ++at, ++keys_taken) {
    const std::uint8_t byte = data[at];
    if (byte >= 0xF0) {
      keys.PushExtended(kExtended[byte - 0xF0]);
    } else {
      keys.Push(Confined(byte));
    }
  }

  PcConsole console(25);
  FakeClock clock;
  EditorState state;
  CheckingKeyboard keyboard(keys, console, state, clock);
  const std::optional<std::string> argument =
      prompted ? std::nullopt : std::optional<std::string>(kConfigName);

  bool ended = false;
  std::string path;
  auto spoil = [](const std::string& name) {
    if (name == kTallScreen) tall.Spoil();
    if (name == kShortScreen) short_screen.Spoil();
  };
  Configuration loaded;
  try {
    StartEditor(state, console, keyboard, clock, argument);
    loaded = state.config;
    // Only a save may leave the file behind, so its presence afterwards says one
    // happened; a screen file it names is written again before the next input.
    path = LinuxPath(state.file_name);
    spoil(path);
    if (!IsScreenFile(path)) ::unlink(path.c_str());
    RunMainLoop(state, console, keyboard);
    ended = true;
  } catch (const std::logic_error& e) {
    Check(std::strcmp(e.what(), kEmptyKeysMessage) == 0, "only the empty key queue ends a run");
  } catch (const RunError&) {
    // A file the editor cannot read or write is the sysop's error, reported as such.
  }
  CheckScreen(console);
  CheckTexts(state.config);
  if (!path.empty()) CheckPlaced(loaded, state.config);

  // The save may have made the file under another spelling of the name.
  if (!path.empty()) {
    path = LinuxPath(state.file_name);
    spoil(path);
  }
  if (ended) {
    Check(state.last_command == command::kSaveConfig || state.last_command == command::kAbort ||
              state.last_command == command::kEscape,
          "only Save, Abort or ESC end the editor");
    Check(console.Rows() == 25, "editor leaves the 25-line mode");
    std::error_code error;
    const bool saved_file = !IsScreenFile(path) && std::filesystem::is_regular_file(path, error);
    if (state.last_command == command::kSaveConfig) Check(saved_file, "Save wrote the file");
    if (saved_file) {
      Configuration again;
      ReadConfigFile(again, state.file_name);
      Check(again == state.config, "saved file reads back as the edited record");
      Check(Slurp(path) == FormatConfigFile(state.config), "saved bytes as formatted");
    }
  }
  if (!path.empty() && !IsScreenFile(path)) ::unlink(path.c_str());
  return 0;
}
