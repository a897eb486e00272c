// The door's frame: the start-up in its fixed order (session set-up, the caller's
// line required, the sysop's console, log, port, ANSI question, paging, chat
// screen), the chat, and the shutdown that hands the line back to the board with
// DTR still up.
//
// Once the port is set up it belongs to the door until the shutdown releases it.
// A run-time error in between releases it the same way (DTR is left alone) and
// closes the chat log, so the board gets its line back as after a normal end and
// no log line is lost.
#include "door/session/door.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include "door/chat_log.h"
#include "door/intake/command_line.h"
#include "door/intake/page_command.h"
#include "door/intake/paging.h"
#include "door/line/serial_kit.h"
#include "door/line/serial_lines.h"
#include "door/screens/color_codes.h"
#include "door/screens/output.h"
#include "door/screens/screen.h"
#include "door/screens/session_clock.h"
#include "door/screens/text_helpers.h"
#include "door/session/chat_boxes.h"
#include "door/session/chat_screen.h"
#include "door/session/main_loop.h"
#include "platform/ascii.h"
#include "platform/console/terminal.h"
#include "platform/diagnostics.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/keyboard.h"

namespace natter {
namespace {

constexpr std::uint8_t kStartUpColor = 11;
constexpr int kReceiveBufferCode = 1;  // 16 bytes
constexpr int kKeepLineSettings = 255;
constexpr int kHandshakeTicks = 90;
constexpr std::uint8_t kRowMarker = 0;

// Results of the port set-up are for the sysop only: the local console, never the
// console device, so they reach no caller.
void ShowResult(DoorState& s, int result) { s.console.Write(std::to_string(result) + "\r\n"); }

void ShowLocal(DoorState& s) {
  if (s.terminal != nullptr) s.terminal->Render();
}

std::string ComName(int com) { return "COM" + std::to_string(com); }

// A remote port with no line named would leave the door to guess one, and a
// guessed line may well be the sysop's own terminal: the door stops before it
// writes anything anywhere.
void RequireLineSetting(const DoorState& s) {
  const int com = s.session.ComPort;
  if (com < 1 || com > sio::kPorts || !LineSettingText(com - 1).empty()) return;
  Diagnose(ComName(com) + " has no line: set NATTER_COM" + std::to_string(com) +
           " to a device path, fd:N, telnet-fd:N, stdio or listen:[HOST:]PORT");
  throw DoorStop{door_exit::kNoLineSetting};
}

// The board's operator learns why the caller got nothing (on standard error once
// the door has given the sysop's terminal back); the door itself goes on as on a
// lost carrier.
void ReportLineFailure(DoorState& s, int result) {
  const int port = s.session.ComPort;
  s.LineFailed = true;
  if (result == sio::kBadPort) {
    s.LineFailure = ComName(port + 1) + " is no port: the ports are COM1 to COM4";
    return;
  }
  std::string reason = s.kit->OpenFailure(port);
  if (reason.empty()) reason = "no such line";
  s.LineFailure = "NATTER_COM" + std::to_string(port + 1) + "=" + LineSettingText(port) +
                  ": the caller's line cannot be opened: " + reason;
  s.console.Write(s.LineFailure + "\r\n");
}

// Written inside the drawn screen, the reason would vanish with it: it comes once
// the sysop's terminal is back, as the door's last word.
void SayWhyTheLineFailed(DoorState& s) {
  if (s.LineFailure.empty()) return;
  if (s.terminal != nullptr) s.terminal->Close();
  Diagnose(s.LineFailure);
  s.LineFailure.clear();
}

// Ends the hold of the port and the log when RunDoor is left by a run-time error.
// (Against fatal signals the kit itself registers the release of an open line.)
class PortHold {
 public:
  explicit PortHold(DoorState& s) : s_(s) {}
  ~PortHold() {
    if (!armed_) return;
    // Before step 8 ComPort still holds the COM number, but then no port was set up
    // and the kit answers "not open" without touching anything.
    if (s_.kit != nullptr) s_.kit->SioRelease(s_.session.ComPort);
    CloseChatLog(s_);
    s_.ConsoleDeviceOpen = false;
    // On the way out of a run-time error the door's main says nothing more; the
    // board's log learns of the loss here.
    const std::string note = LogLossNote(s_.Log);
    if (std::uncaught_exceptions() > 0 && !note.empty()) Diagnose(note);
    SayWhyTheLineFailed(s_);
  }
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;

  void Disarm() { armed_ = false; }

 private:
  DoorState& s_;
  bool armed_ = true;
};

constexpr std::uint8_t kEscape = 27;
constexpr std::uint8_t kCtrlC = 3;

// What the line openers say and wait for goes to the sysop's screen and keyboard.
LineWatch SysopWatch(DoorState& s) {
  LineWatch watch;
  watch.note = [&s](const std::string& note) {
    s.console.Write(note + "\r\n");
    ShowLocal(s);
    if (s.terminal == nullptr) Diagnose(note);
  };
  watch.wait = [&s](const std::string& what, const std::vector<int>& fds, short events) {
    return WaitForLine(s, what, fds, events);
  };
  return watch;
}

}  // namespace

bool WaitForLine(DoorState& s, const std::string& what, const std::vector<int>& fds, short events) {
  if (what != s.LineWaitShown) {
    s.LineWaitShown = what;
    // The first line says how to end the wait; the lines after it, how to call.
    const std::size_t first = std::min(what.find('\r'), what.size());
    s.console.Write(what.substr(0, first) + " (ESC or Ctrl-C ends the door)" + what.substr(first) +
                    "\r\n");
    // A door without a screen of the sysop's still tells the board's log.
    if (s.terminal == nullptr) Diagnose(what.substr(0, first));
  }
  for (;;) {
    ShowLocal(s);
    while (s.keyboard != nullptr && s.keyboard->KeyPressed()) {
      const std::uint8_t key = s.keyboard->ReadKey();
      if (key == 0 && s.keyboard->KeyPressed()) {
        s.keyboard->ReadKey();  // an extended key's scan code
      } else if (key == kEscape || key == kCtrlC) {
        s.LineWaitEnded = true;
        return false;
      }
    }
    std::vector<pollfd> polled;
    for (int fd : fds) polled.push_back({fd, events, 0});
    int timeout = -1;
    if (s.keyboard != nullptr && s.keyboard->PollFd() >= 0) {
      polled.push_back({s.keyboard->PollFd(), POLLIN, 0});
      timeout = s.keyboard->PollTimeoutMs();
    }
    const int ready = poll(polled.data(), polled.size(), timeout);
    if (ready < 0 && errno != EINTR) return false;
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i)
      if (polled[i].revents != 0) return true;
  }
}

void StartUp(DoorState& s) {
  SessionInfo& session = s.session;
  session.UserName.clear();
  session.AnsiMode = false;
  s.LineFailed = false;
  s.LineFailure.clear();

  s.console.Write(SetUpSession(s) ? "TRUE" : "FALSE");
  s.config.AnsiScreen = PickRandomFile(s.config.AnsiScreen, *s.clock);
  if (session.Node == " ") session.Node = "1";
  RequireLineSetting(s);
  if (s.OpenConsole) s.OpenConsole(s);
  s.console.Write(s.config.Logfile + "\r\n");
  // A door that took the first free node says which, for the sysop who attaches.
  if (s.ConsoleNode > 0) {
    const std::string node = std::to_string(s.ConsoleNode);
    s.console.Write("Node " + node + ": natter --console " + node + "\r\n");
  }

  s.ConsoleDeviceOpen = true;
  OpenChatLog(s);
  s.LogTroubleShown.clear();

  session.ComPort = static_cast<std::uint8_t>(session.ComPort - 1);
  const int port = session.ComPort;
  s.console.SetTextColor(kStartUpColor);
  ShowResult(s, s.kit->SioRxBuf(port, kReceiveBufferCode));
  SetLineWatch(SysopWatch(s));
  const int reset = s.kit->SioReset(port, kKeepLineSettings);
  SetLineWatch({});
  if (s.LineWaitEnded) throw DoorStop{door_exit::kWaitEnded};
  ShowResult(s, reset);
  ShowResult(s, s.kit->SioHandshake(port, kHandshakeTicks));
  ShowLocal(s);
  if (reset < 0 && port != kLocalMode) ReportLineFailure(s, reset);

  DetectAnsiIfUndecided(s);
  // A caller said to have ANSI was not asked; the character set is found all the same.
  if (session.AnsiMode) DetectCallerCharset(s, port);
  s.PausePrompt = "Paused, Press any Key";

  TakeBoxRects(s);
  for (ChatBox* box : {&s.SysopBox, &s.UserBox})
    for (std::string& row : box->Rows) row.assign(1, static_cast<char>(kRowMarker));

  s.TimeEntered = ClockText(*s.clock);
  s.EnteredAt = s.clock->Now();
  s.SysopKey = 0;
  s.CallerChar = 0;
  s.HelpScreenTaken = false;
  s.QuitChat = false;
  s.ChatEndLogged = false;

  if (session.PageRequested && !PageSysop(s)) s.QuitChat = true;

  for (ChatBox* box : {&s.SysopBox, &s.UserBox}) {
    box->Row = session.AnsiMode ? box->Rect.Top : 1;
    box->Column = session.AnsiMode ? box->Rect.Left : 1;
  }

  // A go-to outside the screen is ignored, so the cursor reaches row 30 only on a
  // console of 50 rows.
  s.console.GotoXY(1, 30);
  s.StartMode = s.console.WhereY() == 30 ? PcConsole::kModeRows50 : PcConsole::kModeRows25;

  // A caller whose line never opened never entered.
  if (!s.QuitChat) RedrawScreen(s);
  if (!s.QuitChat && !s.LineFailed)
    AppendLogLine(s, ColorToAnsi(s, kLogNameColor) + VisibleControls(session.UserName) +
                         " entered Natterly! at " + ClockText(*s.clock));
}

// The loop itself tests SessionOver and QuitChat before its first pass. A chat
// that a page never began, or whose line never opened, has no end to log.
void RunChat(DoorState& s) {
  const bool began = !s.QuitChat && !s.LineFailed;
  RunMainLoop(s);
  if (!began || s.ChatEndLogged || !LogStamped()) return;
  const bool line_gone = s.session.ComPort != kLocalMode && !ComCarrier(s, s.session.ComPort);
  LogChatEnd(s, line_gone ? "hang-up or lost line" : "time out");
}

int ShutDown(DoorState& s) {
  const std::uint8_t port = s.session.ComPort;
  ClearScreen(s, port);
  // A VT terminal leaves the cursor where it was on a clear; ANSI.SYS homes it.
  if (s.session.AnsiMode) WriteBoth(s, port, "\x1b[H");
  WriteBoth(s, port, "\r\n   |10Natterly! v" NATTER_VERSION "\n\r");
  CloseChatLog(s);
  s.ConsoleDeviceOpen = false;

  s.console.Write(std::to_string(s.kit->SioRelease(port)));
  ShowLocal(s);
  s.console.SetMode(s.StartMode);
  // A page command that failed since the page is still told of.
  CheckPageCommands(s);
  if (s.LineFailed) return door_exit::kLineFailed;
  return LogLinesLost(s.Log) > 0 ? door_exit::kLogShort : 0;
}

int RunDoor(DoorState& s) {
  PortHold hold(s);
  try {
    StartUp(s);
  } catch (const DoorStop& stop) {
    return stop.status;
  }
  RunChat(s);
  const int code = ShutDown(s);
  hold.Disarm();
  SayWhyTheLineFailed(s);
  return code;
}

}  // namespace natter
