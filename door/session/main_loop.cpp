// The chat itself: the loop that takes the sysop's keys before the caller's
// characters, one caller character per pass, and the sysop's function keys with
// their sub-screens (help, prompts, shell, batch files, text files). A pass that
// found nothing to do waits in poll() for the next key or character.
#include "door/session/main_loop.h"

#include <algorithm>
#include <string>

#include "door/chat_log.h"
#include "door/line/serial_kit.h"
#include "door/screens/color_codes.h"
#include "door/screens/line_input.h"
#include "door/screens/output.h"
#include "door/screens/screen.h"
#include "door/screens/session_clock.h"
#include "door/screens/text_helpers.h"
#include "door/session/chat_boxes.h"
#include "door/session/chat_screen.h"
#include "platform/ascii.h"
#include "platform/console/terminal.h"
#include "platform/pc/clock.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/keyboard.h"

namespace natter {
namespace {

constexpr std::uint8_t kBackspace = 8, kEnter = 13, kCtrlV = 22, kEscape = 27, kRedraw = 255;
// Long enough to read "File not Found!" before the chat comes back.
constexpr int kAnswerShownMs = 1500;
constexpr std::int64_t kBusyRedrawMs = 100;
// While a burst from the caller is being taken, the keyboard is still asked this
// often, so that a sysop's key is not held until the burst is through.
constexpr std::int64_t kKeysAskedMs = 10;
// The help screen's two frames, a title frame over the frame of the keys.
constexpr int kHelpFrameLeft = 1, kHelpFrameRight = 79;
constexpr int kHelpTitleTop = 1, kHelpTitleBottom = 3;
constexpr int kHelpKeysTop = 3, kHelpKeysBottom = 21;
constexpr std::uint8_t kHelpFrameColor = 7, kHelpFrameStyle = 4;
// The row of the sysop's prompts (F3, F5) and their answers.
constexpr int kPromptRow = 24;

std::uint8_t Port(const DoorState& s) { return s.session.ComPort; }

bool InputLikely(const DoorState& s) { return s.kit != nullptr && s.kit->InputLikely(); }

struct HelpLine {
  int color;
  const char* text;
};

const HelpLine kHelpLines[] = {
    {15, "\n                          Natterly v" NATTER_VERSION " Help Screen"},
    {11, "\n\n                           F1 : Help Screen"},
    {9, "                           F2 : Toggle ANSI/ASCII"},
    {11, "                           F3 : Load New Config File"},
    {9, "                           F4 : Drop to Dos"},
    {11, "                           F5 : Type Textfile"},
    {9, "                           F6 : Redraw Screen"},
    {11, "                           F7 : Redraw Sysop Box"},
    {9, "                          SF7 : Clear Sysop Box"},
    {11, "                           F8 : Redraw User Box"},
    {9, "                          SF8 : Clear User Box"},
    {11, "                           F9 : Change Scroll Method"},
    {9, "                         SF10 : Hang up User Modem"},
    {11, "                       CTRL-V : Load Back-Up Configuration"},
    {9, "                         A1-9 : Execute NATTERx.BAT"},
    {11, "                          ESC : Exit Natterly"},
};

// What the caller should see is sent before the door stops for a sub-screen.
void SendGathered(DoorState& s) {
  if (s.kit != nullptr) s.kit->Flush();
}

// Reads a whole key, an extended one with its scan code; a real keyboard draws
// the screen and waits in poll() inside ReadKey.
void ReadWholeKey(DoorState& s) {
  SendGathered(s);
  if (s.keyboard->ReadKey() == 0) s.keyboard->ReadKey();
}

void ShowHelp(DoorState& s) {
  SaveScreen(s);
  const std::uint8_t attribute = s.console.Attribute();
  if (s.HelpScreenTaken) {
    s.console.RestoreVideo(s.HelpScreen.data(), s.HelpScreen.size());
  } else {
    s.console.ClrScr();
    for (const HelpLine& line : kHelpLines) {
      s.console.SetTextColor(line.color);
      s.console.Write(line.text);
      s.console.Write("\r\n");
    }
    DrawBox(s, kLocalMode, kHelpTitleTop, kHelpFrameLeft, kHelpTitleBottom, kHelpFrameRight,
            kHelpFrameColor, kHelpFrameStyle);
    DrawBox(s, kLocalMode, kHelpKeysTop, kHelpFrameLeft, kHelpKeysBottom, kHelpFrameRight,
            kHelpFrameColor, kHelpFrameStyle);
    s.console.SaveVideo(s.HelpScreen.data(), s.HelpScreen.size());
    s.HelpScreenTaken = true;
  }
  ReadWholeKey(s);
  RestoreScreen(s);
  s.console.SetAttribute(attribute);
}

std::string PromptOnLocalScreen(DoorState& s, std::string_view prompt) {
  s.console.GotoXY(1, kPromptRow);
  s.console.Write(prompt);
  SendGathered(s);
  return ReadConsoleLine(s.console, *s.keyboard);
}

// A prompt's answer on the sysop's screen alone, on one row, left up a while.
void ShowAnswer(DoorState& s, std::string_view answer) {
  s.console.GotoXY(1, kPromptRow);
  s.console.Write(answer.substr(0, PcConsole::kColumns - 1));
  s.console.ClrEol();
  SendGathered(s);
  WaitForInput(s, 0);  // draws the message on the sysop's terminal
  s.clock->DelayMs(kAnswerShownMs);
  RestoreScreen(s);
}

void ShowNotFound(DoorState& s) { ShowAnswer(s, "File not Found!"); }

// A configuration loaded mid-chat gets its background screen picked as at start-up.
bool LoadDuringChat(DoorState& s, const std::string& name) {
  if (!LoadConfiguration(s.config, s.console, name, s.session.UserName, *s.clock)) return false;
  s.config.AnsiScreen = PickRandomFile(s.config.AnsiScreen, *s.clock);
  TakeBoxRects(s);
  return true;
}

void CursorsToTop(DoorState& s) {
  for (ChatBox* box : {&s.SysopBox, &s.UserBox}) {
    box->Row = box->Rect.Top;
    box->Column = box->Rect.Left;
  }
}

void ToggleAnsi(DoorState& s) {
  s.session.AnsiMode = !s.session.AnsiMode;
  // Plain text types into row 1 of each table; whatever a box kept there in ANSI
  // mode must not become the start of the first plain line and its log entry.
  if (!s.session.AnsiMode) {
    s.SysopBox.Rows[1].assign(1, '\0');
    s.UserBox.Rows[1].assign(1, '\0');
  }
  CursorsToTop(s);
  RedrawScreen(s);
}

void LoadNewConfiguration(DoorState& s) {
  SaveScreen(s);
  std::string name = PromptOnLocalScreen(s, "New configuration file : ");
  if (LoadDuringChat(s, name)) {
    CursorsToTop(s);
    RedrawScreen(s);
  } else {
    ShowNotFound(s);
  }
}

void LoadBackupConfiguration(DoorState& s) {
  // The load clears the local screen; without a backup file the chat is put back.
  SaveScreen(s);
  if (LoadDuringChat(s, s.config.BackupConfig))
    RedrawScreen(s);
  else
    RestoreScreen(s);
}

void RunInterpreter(DoorState& s, const std::string& command_line) {
  SendGathered(s);
  if (s.RunInterpreter) s.RunInterpreter(command_line);
}

void DropToDos(DoorState& s) {
  SaveScreen(s);
  ShowStatus(s, s.config.DropToDosMessage);
  RunInterpreter(s, "");
  RestoreScreen(s);
  ShowChatStatus(s);
}

void RunBatchFile(DoorState& s, int digit) {
  SaveScreen(s);
  ShowStatus(s, s.config.DropToDosMessage);
  RunInterpreter(s, "/c natter" + std::to_string(digit) + ".bat");
  ShowChatStatus(s);
  RestoreScreen(s);
}

void TypeTextFile(DoorState& s) {
  SaveScreen(s);
  // The listing's extension rule comes first, so that "HELP" finds HELP.ANS.
  const std::string name = TextFileName(s, PromptOnLocalScreen(s, "Show what file -> "));
  if (FileExists(name)) {
    const std::string refused = ShowTextFile(s, Port(s), 3, name);
    if (refused.empty())
      RedrawScreen(s);
    else
      ShowAnswer(s, "Not shown: " + refused);
  } else {
    ShowNotFound(s);
  }
}

void LeaveChat(DoorState& s) {
  if (!s.session.AnsiMode) WriteBoth(s, Port(s), "\r\n");
  ShowStatus(s, s.config.ExitMessage);
  s.QuitChat = true;
  if (!s.ChatEndLogged) LogChatEnd(s, "ESC");
}

void ExtendedKey(DoorState& s, std::uint8_t scan_code) {
  switch (scan_code) {
    case scan::kF1:
      ShowHelp(s);
      break;
    case scan::kF2:
      ToggleAnsi(s);
      break;
    case scan::kF3:
      LoadNewConfiguration(s);
      break;
    case scan::kF4:
      DropToDos(s);
      break;
    case scan::kF5:
      TypeTextFile(s);
      break;
    case scan::kF6:
      RedrawScreen(s);
      break;
    case scan::kF7:
      RedrawBox(s, 'S');
      break;
    case scan::kF8:
      RedrawBox(s, 'U');
      break;
    case scan::kF9:
      s.config.Scrolling = !s.config.Scrolling;
      break;
    case scan::kShiftF7:
      ClearBox(s, 'S');
      break;
    case scan::kShiftF8:
      ClearBox(s, 'U');
      break;
    case scan::kShiftF10:
      if (LogStamped() && !s.ChatEndLogged) LogChatEnd(s, "the sysop hung up");
      ComDtr(s, Port(s), false);
      break;
    default:
      if (scan_code >= scan::kAlt1 && scan_code <= scan::kAlt9)
        RunBatchFile(s, scan_code - scan::kAlt1 + 1);
      break;
  }
}

void SysopKeyAction(DoorState& s, std::uint8_t key) {
  switch (key) {
    case kBackspace:
      EraseChar(s, s.SysopBox);
      break;
    case kEnter:
      EndLine(s, s.SysopBox);
      break;
    case kCtrlV:
      LoadBackupConfiguration(s);
      break;
    case kEscape:
      LeaveChat(s);
      break;
    case kRedraw:
      RedrawScreen(s);
      break;
    default:
      TypeChar(s, s.SysopBox, key);
      break;
  }
}

void CallerCharAction(DoorState& s, std::uint8_t ch) {
  switch (ch) {
    case kBackspace:
      EraseChar(s, s.UserBox);
      break;
    case kEnter:
      EndLine(s, s.UserBox);
      break;
    case kCtrlV:
      LoadBackupConfiguration(s);
      break;
    default:
      TypeChar(s, s.UserBox, ch);
      break;
  }
}

// A sysop's terminal smaller than the screen shows the box typed in last, not
// whatever the pass drew last (the clock at the top right).
void KeepTypedBoxInView(DoorState& s) {
  if (s.SysopKey != 0) s.TypedBox = 'S';
  if (s.CallerChar != 0) s.TypedBox = 'U';
  if (s.terminal == nullptr) return;
  const ChatBox& box = s.TypedBox == 'U' ? s.UserBox : s.SysopBox;
  if (s.session.AnsiMode)
    s.terminal->KeepInView(box.Row, box.Column);
  else
    s.terminal->KeepInView(0, 0);
}

// An idle chat changes on the screen only when the clock there shows the next
// minute, and ends by itself only when the caller's time is up: the wait lasts
// until the sooner of the two. Keys, the line's bytes and its hang-up end it early.
int IdleWaitMs(DoorState& s) {
  const LocalTime now = s.clock->Now();
  std::int64_t wait = (60 - now.second) * 1000LL - now.millisecond;
  const std::int32_t left = RemainingSeconds(s);
  if (left > 0) wait = std::min<std::int64_t>(wait, left * 1000LL - now.millisecond);
  return static_cast<int>(std::max<std::int64_t>(1, wait));
}

void PrepareEmptyRow(DoorState& s, ChatBox& box) {
  if (!s.session.AnsiMode || box.Column != box.Rect.Left) return;
  const std::string& row = box.Row < box.Rows.size() ? box.Rows[box.Row] : box.Rows[0];
  if (row.empty()) PrepareLine(s, box.Selector);
}

}  // namespace

void RunMainLoop(DoorState& s) {
  std::int64_t last_drawn = s.clock->MonotonicMs();
  std::int64_t keys_asked_at = last_drawn;
  InputWaited waited;
  while (!SessionOver(s) && !s.QuitChat) {
    UpdateClock(s);
    if (!s.session.AnsiMode) {
      s.SysopBox.Row = s.SysopBox.Column = 1;
      s.UserBox.Row = s.UserBox.Column = 1;
    }
    PrepareEmptyRow(s, s.SysopBox);
    PrepareEmptyRow(s, s.UserBox);

    s.SysopKey = 0;
    s.CallerChar = 0;
    bool local_key = false;
    // Right after a wait, what it found quiet is not asked again: nothing can have
    // come in the microseconds since, and what did is seen by the next wait at once.
    // The same holds while the caller's bytes read with that answer are handled.
    const std::int64_t pass_start = s.clock->MonotonicMs();
    const bool keys_asked = !waited.keyboard_quiet || pass_start - keys_asked_at >= kKeysAskedMs;
    const bool keys_were_quiet = !keys_asked;
    if (keys_asked) keys_asked_at = pass_start;
    if (keys_asked && s.keyboard->KeyPressed()) {
      local_key = true;
      std::uint8_t key = s.keyboard->ReadKey();
      if (key == 0)
        ExtendedKey(s, s.keyboard->ReadKey());
      else
        s.SysopKey = key;
    } else if (!waited.line_quiet) {
      s.CallerChar = ComRead(s, Port(s));
    }
    waited = InputWaited{};
    // A lone echo leaves nothing to ask before the wait: the line's last read was
    // short and the keyboard stayed quiet, and whatever comes now ends the wait.
    const bool lone_echo = !local_key && s.CallerChar != 0 && s.kit != nullptr &&
                           !s.kit->HasBuffered() && !InputLikely(s) && keys_were_quiet;
    waited.keyboard_quiet = lone_echo || (!local_key && s.kit != nullptr && s.kit->HasBuffered());
    waited.line_quiet = lone_echo;
    // An echo leaves at once; an Enter's new row (a box scrolled, a split line
    // moved) leaves whole at the end of the pass, as one piece the caller's line
    // can send as the rows' difference.
    s.SendFirstAtOnce = (s.SysopKey != 0 && s.SysopKey != kEnter) ||
                        (s.CallerChar != 0 && s.CallerChar != kEnter && !InputLikely(s));
    if (s.SysopKey != 0) SysopKeyAction(s, s.SysopKey);
    if (s.CallerChar != 0) CallerCharAction(s, s.CallerChar);
    MakeRoom(s);
    WrapLines(s);
    ShowLogState(s);
    s.SendFirstAtOnce = false;
    KeepTypedBoxInView(s);

    if (local_key || s.CallerChar != 0) {
      // A keystroke's echo leaves with the pass that made it; a burst's echoes are
      // gathered and leave a few KiB at a time, or when the door is about to wait.
      const bool burst = InputLikely(s);
      if (local_key || !burst) SendGathered(s);
      // A caller pasting a long text keeps the loop from ever waiting; the sysop's
      // screen is still brought up to date a few times a second, and at once for a
      // key of the sysop's own.
      const std::int64_t now = s.clock->MonotonicMs();
      if (s.terminal != nullptr && ((local_key && burst) || now - last_drawn >= kBusyRedrawMs)) {
        s.terminal->Render();
        last_drawn = now;
      }
    } else {
      waited = WaitForInput(s, IdleWaitMs(s), true);
      last_drawn = keys_asked_at = s.clock->MonotonicMs();
    }
  }
  SendGathered(s);
}

}  // namespace natter
