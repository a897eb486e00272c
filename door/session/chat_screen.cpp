// The chat screen: the background screen file drawn line by line on both screens,
// the status line, the time the chat began, the running clock, the caller's name
// and the two boxes; and the copy of the local screen that sub-screens are put over.
#include "door/session/chat_screen.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "door/screens/color_codes.h"
#include "door/screens/line_input.h"
#include "door/screens/output.h"
#include "door/screens/screen.h"
#include "door/screens/text_helpers.h"
#include "door/session/chat_boxes.h"
#include "platform/diagnostics.h"
#include "platform/pc/clock.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/run_error.h"

namespace natter {
namespace {

// The rows of the console's normal text mode, before a tall screen switches it.
constexpr int kNormalRows = 25;
// A status line column that is neither a start nor a centre.
constexpr int kNoColumn = -128;

std::uint8_t Port(const DoorState& s) { return s.session.ComPort; }

std::string LogTroubleText(const std::string& trouble) {
  return "|12Chat log not written: " + trouble;
}

// Art taller than 25 rows gets the 50-row mode on the local screen, with what was
// drawn and where the cursor stood kept, so the rest of the file lands below.
void SwitchToFiftyRows(DoorState& s) {
  const int row = s.console.CursorRow();
  const int column = s.console.CursorColumn();
  SaveScreen(s);
  s.console.SetMode(PcConsole::kModeRows50);
  s.console.SetWindow(1, 1, PcConsole::kColumns, PcConsole::kMaxRows);
  RestoreScreen(s);
  s.console.SetCursor(row, column);
}

}  // namespace

void SaveScreen(DoorState& s) { s.console.SaveVideo(s.SavedScreen.data(), s.SavedScreen.size()); }

void RestoreScreen(DoorState& s) {
  s.console.RestoreVideo(s.SavedScreen.data(), s.SavedScreen.size());
}

void RedrawScreen(DoorState& s) {
  ClearScreen(s, Port(s));
  if (!s.session.AnsiMode) {
    WriteBoth(s, Port(s), s.config.WelcomeMessage + "\r\n");
    return;
  }

  if (s.config.AnsiScreen.empty())
    RaiseRunError(run_error::kFileNotFound, "no screen file name in the configuration");
  DosTextReader screen = DosTextReader::Open(s.config.AnsiScreen, false);
  ScreenFileWriter out = ScreenWriter(s, Port(s));
  out.fifty_rows = [&s] {
    // Already 50 rows: switching again would only clear what was drawn.
    if (s.console.Rows() == kNormalRows) SwitchToFiftyRows(s);
  };
  DrawScreenFile(screen, s.console, out);

  ShowChatStatus(s);
  const Configuration& c = s.config;
  WriteAt(s, Port(s), c.TimeEnteredPos.Row, c.TimeEnteredPos.Column, c.TimeColor, s.TimeEntered);
  WriteAt(s, Port(s), c.CurrentTimePos.Row, c.CurrentTimePos.Column, c.TimeColor,
          ClockText(*s.clock));
  // A centring that came out at or below column 0 (a long name near the left edge)
  // starts at the edge rather than sending the caller a negative column.
  WriteAt(s, Port(s), c.UserNamePos.Row, std::max<int>(1, c.UserNamePos.Column), c.UserNameColor,
          s.session.UserName);
  RedrawBox(s, 'B');
  PrepareLine(s, 'B');
}

namespace {

void ShowStatusOn(DoorState& s, std::uint8_t port, std::string_view message) {
  const SignedScreenPos pos = s.config.StatusLinePos;
  if (pos.Row == 0) return;
  std::string text(message);
  int column = pos.Column;
  if (pos.Column == kNoColumn) {
    // Outside both ranges: shown from the left edge rather than off the screen.
    column = 1;
  } else if (pos.Column < 0) {
    const int length = static_cast<int>(ExpandMacros(s, message).size());
    const int centre = std::abs(pos.Column);
    if (length <= s.StatusWidth) {
      const std::string pad((s.StatusWidth - length) / 2, ' ');
      text = pad + text + pad;
      column = centre - s.StatusWidth / 2;
    } else {
      // Wider than the status area: centred on its own width, unpadded, which
      // still covers every column a narrower message used.
      column = centre - length / 2;
    }
    if (column < 1) column = 1;
  }
  WriteAt(s, port, pos.Row, column, s.config.StatusLineColor, text);
}

// The log's state is the sysop's business: only the sysop's status line shows
// it, over the welcome message the caller keeps.
void ShowLogTroubleLocally(DoorState& s, const std::string& before, const std::string& now) {
  // A message of another width than the one it replaces would leave some of it.
  const std::size_t width = std::max<std::size_t>(ExpandMacros(s, before).size(),
                                                  static_cast<std::size_t>(s.StatusWidth));
  ShowStatusOn(s, kLocalMode, std::string(width, ' '));
  ShowStatusOn(s, kLocalMode, now);
}

}  // namespace

void ShowStatus(DoorState& s, std::string_view message) { ShowStatusOn(s, Port(s), message); }

void ShowChatStatus(DoorState& s) {
  const std::string& trouble = s.Log.trouble;
  s.LogTroubleShown = trouble;
  ShowStatus(s, s.config.WelcomeMessage);
  if (s.session.AnsiMode && !trouble.empty())
    ShowLogTroubleLocally(s, s.config.WelcomeMessage, LogTroubleText(trouble));
}

void ShowLogState(DoorState& s) {
  const std::string& trouble = s.Log.trouble;
  if (trouble == s.LogTroubleShown) return;
  // Standard error may be the very terminal the sysop's screen is drawn on.
  if (s.terminal == nullptr || isatty(STDERR_FILENO) == 0)
    Diagnose(trouble.empty() ? "the chat log " + s.Log.name + " is written again"
                             : "the chat log " + s.Log.name + " cannot be written (" + trouble +
                                   "); its lines wait");
  if (s.session.AnsiMode) {
    // Back where the typing was, so the cursor does not wait on the status line.
    const int row = s.console.CursorRow(), column = s.console.CursorColumn();
    ShowLogTroubleLocally(
        s, s.LogTroubleShown.empty() ? s.config.WelcomeMessage : LogTroubleText(s.LogTroubleShown),
        trouble.empty() ? s.config.WelcomeMessage : LogTroubleText(trouble));
    s.LogTroubleShown = trouble;
    GotoRowCol(s, kLocalMode, row, column);
    return;
  }
  // Plain text has no status line, and the caller's stream is no place for it.
  if (!trouble.empty())
    WriteConsoleDevice(s, "\r\n" + ExpandColorCodes(s, LogTroubleText(trouble)) + "\r\n");
  s.LogTroubleShown = trouble;
}

void UpdateClock(DoorState& s) {
  if (!s.session.AnsiMode) return;
  // The text shows hours and minutes only: within the minute it was last made for,
  // it cannot have changed, and every pass of the chat asks.
  const LocalTime time = s.clock->Now();
  const int minute = time.hour * 60 + time.minute;
  if (minute == s.LastClockMinute) return;
  s.LastClockMinute = minute;
  std::string now = ClockText(*s.clock);
  if (now == s.LastClockDrawn) return;
  WriteAt(s, Port(s), s.config.CurrentTimePos.Row, s.config.CurrentTimePos.Column,
          s.config.TimeColor, now);
  s.LastClockDrawn = std::move(now);
}

}  // namespace natter
