// Fuzzes the door's chat as a whole: a configuration taken from the first bytes,
// then a script of sysop keys (extended keys included) and caller bytes in the
// order they arrive, run through the chat screen and the main loop, and on some
// inputs the paging dialogue first. A run ends normally when the chat ends or when
// the loop asks for a key the script no longer has. Throughout, the cursor stays on
// the screen, the boxes' cursors and rows stay within their tables, and the loop
// never returns while the chat is still on.
//
// Input: byte 0 flags, bytes 1-8 the two box rectangles, 9 SplitLineChar, 10-13
// colors, 14-15 StatusLinePos, 16 the time left; then the script: 0 X is the
// extended key picked by X, 0xFF X the caller byte X, anything else a sysop key.
// Bytes past the 512th are left unread.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "door/door_state.h"
#include "door/intake/paging.h"
#include "door/line/serial_kit.h"
#include "door/screens/session_clock.h"
#include "door/session/chat_boxes.h"
#include "door/session/chat_screen.h"
#include "door/session/main_loop.h"
#include "fuzz/fuzz_support.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/run_error.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_connection.h"
#include "tests/fakes/fake_keyboard.h"

namespace natter {
namespace {

// The directory the fuzzer was started in and the scratch one the chat works in.
// The chat runs in the scratch one and the fuzzer's own relative paths (corpus,
// crash files) stay valid because every run, and every failure, goes back first.
int home_fd = -1;
int scratch_fd = -1;

void Check(bool ok) {
  if (ok) return;
  if (home_fd >= 0 && fchdir(home_fd) != 0) std::_Exit(1);
  std::abort();
}

constexpr char kEmptyQueue[] = "FakeKeyboard: ReadKey with no key queued";
constexpr std::int64_t kMsPerKey = 200;
constexpr std::int64_t kMsPerCallerByte = 20;

const std::uint8_t kScanCodes[] = {
    scan::kF1,       scan::kF2,       scan::kF3,       scan::kF4,       scan::kF5,
    scan::kF6,       scan::kF7,       scan::kF8,       scan::kF9,       scan::kF10,
    scan::kShiftF7,  scan::kShiftF8,  scan::kShiftF10, scan::kAlt1,     scan::kAlt1 + 1,
    scan::kAlt1 + 2, scan::kAlt1 + 3, scan::kAlt1 + 4, scan::kAlt1 + 5, scan::kAlt1 + 6,
    scan::kAlt1 + 7, scan::kAlt9,     scan::kHome,     scan::kUp,       scan::kDel,
};

constexpr std::uint8_t kCtrlV = 22;
// Loading the backup configuration leaves the box cursors where they were, inside
// the old rectangles; from then on they need not lie in the new ones.
bool cursors_may_stray = false;

// Keeps the door's state checked at every key it reads.
void CheckState(const DoorState& s) {
  const PcConsole& c = s.console;
  Check(c.CursorRow() >= 1 && c.CursorRow() <= c.Rows());
  Check(c.CursorColumn() >= 1 && c.CursorColumn() <= PcConsole::kColumns);
  for (const ChatBox* box : {&s.SysopBox, &s.UserBox}) {
    const BoxRect& r = box->Rect;
    const bool sane = r.Top >= 1 && r.Top <= r.Bottom && r.Bottom <= c.Rows() && r.Left >= 1 &&
                      r.Left <= r.Right && r.Right <= PcConsole::kColumns;
    // A box on the screen keeps its cursor in it or just past its edge.
    if (s.session.AnsiMode && sane && !cursors_may_stray) {
      Check(box->Row >= r.Top && box->Row <= r.Bottom + 1);
      Check(box->Column >= r.Left && box->Column <= r.Right + 1);
    }
    for (const std::string& row : box->Rows) Check(row.size() <= 81);
  }
}

// The sysop's keys from a FakeKeyboard (whose empty-queue throw ends a run), with
// the caller's bytes put on the line at the point of the script they were written
// at. While the caller has something unread no key is offered, so the loop takes
// the bytes in script order. Each key and byte lets some time pass.
class ScriptedKeyboard final : public Keyboard {
 public:
  ScriptedKeyboard(const DoorState& s, FakeClock& clock) : s_(s), clock_(clock) {}

  bool KeyPressed() override {
    Release();
    if (line != nullptr && !line->input.empty()) {
      clock_.Advance(kMsPerCallerByte);
      return false;
    }
    // With the script used up a key is still offered: reading it ends the run.
    return true;
  }
  std::uint8_t ReadKey() override {
    CheckState(s_);
    clock_.Advance(kMsPerKey);
    std::uint8_t key = keys.ReadKey();
    ++read_;
    return key;
  }
  bool ScrollLock() const override { return scroll_lock; }

  FakeKeyboard keys;
  std::vector<std::string> caller_before;  // bytes to put on the line before key i
  FakeConnection* line = nullptr;
  bool scroll_lock = false;

 private:
  void Release() {
    while (released_ <= read_ && released_ < caller_before.size()) {
      if (line != nullptr) line->Feed(caller_before[released_]);
      ++released_;
    }
  }

  const DoorState& s_;
  FakeClock& clock_;
  std::size_t read_ = 0;
  std::size_t released_ = 0;
};

// Typed names stay in the scratch directory: no separator, no parent.
std::uint8_t SafeKey(std::uint8_t key, std::uint8_t previous) {
  if (key == '/' || key == '\\') return '_';
  if (key == '.' && previous == '.') return '_';
  return key;
}

Configuration BaseConfiguration() {
  Configuration c;
  c.WelcomeMessage = "|14Welcome to chat";
  c.DropToDosMessage = "|12Back soon";
  c.ExitMessage = "|10Bye";
  c.SysopLowerColor = 11;
  c.SysopUpperColor = 15;
  c.UserLowerColor = 10;
  c.UserUpperColor = 14;
  c.AnsiScreen = "SCREEN.ANS";
  c.BackupConfig = "B.CFG";
  c.Logfile = "CHAT.LOG";
  c.SplitLineColor = 9;
  c.SplitLineChar = 196;
  c.SysopBoxRect = {2, 2, 11, 79};
  c.UserBoxRect = {13, 2, 22, 79};
  c.TimeEnteredPos = {24, 2};
  c.CurrentTimePos = {24, 70};
  c.TimeColor = 7;
  c.StatusLinePos = {23, 0};
  c.StatusLineColor = 15;
  c.UserNamePos = {1, 0};
  c.UserNameColor = 13;
  return c;
}

void WriteFile(const char* name, const std::string& text) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Check(fd >= 0);
  Check(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  close(fd);
}

// The files the chat's keys can reach, in a directory of their own.
void EnterScratchDirectory() {
  if (scratch_fd >= 0) {
    Check(fchdir(scratch_fd) == 0);
    return;
  }
  home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Check(home_fd >= 0);
  const std::string scratch = fuzz::MakeScratchDirectory("natter-fuzz");
  scratch_fd = open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Check(scratch_fd >= 0 && fchdir(scratch_fd) == 0);
  Configuration a = BaseConfiguration();
  a.AnsiScreen = "*.ANS";
  WriteFile("A.CFG", FormatConfigFile(a));
  Configuration b = BaseConfiguration();
  b.SysopBoxRect = {40, 1, 50, 80};
  b.UserBoxRect = {5, 70, 3, 90};
  b.Scrolling = true;
  b.StatusLinePos = {-3, 100};
  b.UserNamePos = {60, -5};
  b.TimeEnteredPos = {0, 0};
  b.CurrentTimePos = {255, 255};
  b.AnsiScreen = "NOTE.TXT";
  WriteFile("B.CFG", FormatConfigFile(b));
  // One-letter names, so that typed names find files often.
  Configuration z;
  z.SysopBoxRect = {0, 0, 0, 0};
  z.UserBoxRect = {1, 80, 1, 80};
  z.SysopLowerColor = z.UserUpperColor = 255;
  z.StatusLinePos = {127, -128};
  z.UserNamePos = {-1, 127};
  z.Scrolling = true;
  z.BackupConfig = "*";
  z.AnsiScreen = "T";
  WriteFile("C", FormatConfigFile(z));
  WriteFile("T", "\x1b[999;999H\x1b[sX\x1b[u\x1b[2K|00|99|1|0\r\n\x0c\x07\x08\x1a");
  WriteFile("SCREEN.ANS", "\x1b[2J\x1b[1;33mHello\x1b[10;70H\x1b[44m box \x1b[0m\r\n");
  WriteFile("NOTE.TXT", "Line one\r\n|12Line |09two\r\n\x1b[5;5Hmoved\r\n");
}

}  // namespace
}  // namespace natter

// Enough for the boxes to fill, wrap and scroll several times over.
constexpr std::size_t kMaxInput = 512;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  natter::fuzz::DefaultMaxLen(argc, argv, kMaxInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace natter;
  constexpr std::size_t kHeader = 17;
  if (size < kHeader) return 0;
  size = std::min(size, kMaxInput);
  EnterScratchDirectory();

  const std::uint8_t flags = data[0];
  FakeClock clock;
  if ((flags & 0x40) != 0)
    clock.Set(LocalTime{2026, 1, 1, 23, 59, 50, 0});
  else
    clock.Set(LocalTime{2026, 1, 1, 12, 0, 0, 0});
  const LocalTime start = clock.Now();

  FakeConnection* line = nullptr;
  SerialKit kit([&line](int port, int* error, std::string*) -> std::unique_ptr<Connection> {
    if (port != 0) {
      *error = sio::kNoDevice;
      return nullptr;
    }
    auto connection = std::make_unique<FakeConnection>();
    line = connection.get();
    return connection;
  });
  DoorState s;
  ScriptedKeyboard keyboard(s, clock);
  s.keyboard = &keyboard;
  s.clock = &clock;
  s.kit = &kit;
  s.RunInterpreter = [](const std::string&) { return true; };
  kit.SioRxBuf(0, 1);
  kit.SioReset(0, 255);
  keyboard.line = line;
  keyboard.scroll_lock = (flags & 0x08) != 0;
  if ((flags & 0x20) != 0) s.console.SetRows(50);

  Configuration& c = s.config;
  c = BaseConfiguration();
  c.Scrolling = (flags & 0x02) != 0;
  // Raw rectangles as a hand-made file may hold, or ones kept near the screen.
  auto edge = [&](std::size_t i, int limit) {
    return static_cast<std::uint8_t>((flags & 0x10) != 0 ? data[i] : data[i] % (limit + 2));
  };
  c.SysopBoxRect = {edge(1, 50), edge(2, 80), edge(3, 50), edge(4, 80)};
  c.UserBoxRect = {edge(5, 50), edge(6, 80), edge(7, 50), edge(8, 80)};
  c.SplitLineChar = data[9];
  c.SysopLowerColor = data[10];
  c.SysopUpperColor = data[11];
  c.UserLowerColor = data[12];
  c.UserUpperColor = data[13];
  c.StatusLinePos = {static_cast<std::int8_t>(data[14]), static_cast<std::int8_t>(data[15])};
  if ((flags & 0x80) != 0)
    c.WelcomeMessage = "|14Welcome to the chat, |15caller|14: the sysop is here, talk away!";
  // As start-up works it out: the widest of the status messages.
  for (const std::string* message : {&c.WelcomeMessage, &c.ExitMessage, &c.DropToDosMessage})
    s.StatusWidth =
        std::max<std::uint8_t>(s.StatusWidth, static_cast<std::uint8_t>(message->size()));

  s.session.ComPort = 0;
  s.session.AnsiMode = (flags & 0x01) != 0;
  s.session.UserName = "Jane Caller";
  s.session.Node = "1";
  s.session.SecondsLeft = data[16] * 4;
  s.session.SessionEnd = start.hour * 3600 + start.minute * 60 + start.second + data[16] * 4;
  s.session.PageRequested = (flags & 0x04) != 0;
  s.ConsoleDeviceOpen = true;
  s.TimeEntered = "12:00:00";
  s.PausePrompt = "Paused, Press any Key";

  s.Log.fd = open("CHAT.LOG", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Check(s.Log.fd >= 0);
  s.Log.path = "CHAT.LOG";

  cursors_may_stray = false;
  keyboard.caller_before.emplace_back();
  std::uint8_t previous = 0;
  for (std::size_t i = kHeader; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if ((byte == 0 || byte == 0xFF) && i + 1 < size) {
      const std::uint8_t next = data[++i];
      if (byte == 0xFF) {
        if (next == kCtrlV) cursors_may_stray = true;
        keyboard.caller_before.back().push_back(static_cast<char>(next));
        continue;
      }
      const std::size_t n = sizeof kScanCodes;
      keyboard.keys.PushExtended(next < 2 * n ? kScanCodes[next % n] : next);
      keyboard.caller_before.emplace_back();
      keyboard.caller_before.emplace_back();
      previous = 0;
      continue;
    }
    if (byte == kCtrlV) cursors_may_stray = true;
    previous = SafeKey(byte, previous);
    keyboard.keys.Push(previous);
    keyboard.caller_before.emplace_back();
  }

  TakeBoxRects(s);
  for (ChatBox* box : {&s.SysopBox, &s.UserBox}) {
    for (std::string& row : box->Rows) row.assign(1, '\0');
    box->Row = s.session.AnsiMode ? box->Rect.Top : 1;
    box->Column = s.session.AnsiMode ? box->Rect.Left : 1;
  }

  bool ran_out = false;
  try {
    if (s.session.PageRequested && !PageSysop(s)) s.QuitChat = true;
    if (!s.QuitChat) {
      RedrawScreen(s);
      RunMainLoop(s);
      // The loop only gives up on a chat that is over.
      Check(s.QuitChat || SessionOver(s));
    }
  } catch (const std::logic_error& error) {
    Check(std::strcmp(error.what(), kEmptyQueue) == 0);
    ran_out = true;
  } catch (const RunError&) {
  }
  if (!ran_out) CheckState(s);
  close(s.Log.fd);
  s.Log.fd = -1;
  Check(fchdir(home_fd) == 0);
  return 0;
}
