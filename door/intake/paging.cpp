// The sysop paging dialogue of a door started with /PAGE: the caller gives a
// reason, the request goes to the chat log, and the speaker sounds rising tones
// while dots run across both screens, until the sysop answers with Space or the
// twenty cycles run out.
#include "door/intake/paging.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/chat_log.h"
#include "door/intake/page_command.h"
#include "door/screens/color_codes.h"
#include "door/screens/line_input.h"
#include "door/screens/output.h"
#include "door/screens/screen.h"
#include "door/screens/session_clock.h"
#include "door/screens/text_helpers.h"
#include "platform/ascii.h"
#include "platform/console/terminal.h"
#include "platform/diagnostics.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/run_error.h"
#include "platform/pc/scroll_lock.h"
#include "platform/sound/speaker.h"

namespace natter {
namespace {

constexpr int kCycles = 20;
constexpr int kFirstTone = 500;
constexpr int kToneStep = 500;
constexpr int kToneEnd = 3000;
constexpr int kToneMs = 50;
constexpr int kStepMs = 100;
// The second tone of a step is this plus the cycle's number.
constexpr int kSecondToneBase = 1000;
constexpr int kReasonLength = 74;
constexpr std::uint8_t kEnter = 13, kEscape = 27, kSpace = 32;

// The screen of a page: the prompt over the paging frame, the reason typed inside.
constexpr int kPromptRow = 2, kPromptColumn = 14;
constexpr std::uint8_t kPromptColor = 13;
constexpr int kFrameTop = 3, kFrameLeft = 1, kFrameBottom = 5, kFrameRight = 78;
constexpr std::uint8_t kFrameColor = 3, kFrameStyle = 3;  // sides and corners
constexpr int kReasonRow = 4, kReasonColumn = 3;
constexpr std::uint8_t kReasonColor = 7;
// The page's entry in the chat log: the request, the reason, and the rule under it.
constexpr std::uint8_t kRequestLogColor = 10, kReasonLogColor = 14;
constexpr int kPageRuleLength = 79;

// Whatever ends the paging (an answer, the cycles running out, the caller gone, a
// run-time error unwinding, a signal), the speaker is left silent.
class SpeakerOff {
 public:
  explicit SpeakerOff(Speaker* speaker) : speaker_(speaker) {
    if (speaker_ != nullptr) handler_ = AddReleaseHandler([speaker] { speaker->StopFromSignal(); });
  }
  ~SpeakerOff() {
    if (speaker_ == nullptr) return;
    speaker_->NoSound();
    RemoveReleaseHandler(handler_);
  }
  SpeakerOff(const SpeakerOff&) = delete;
  SpeakerOff& operator=(const SpeakerOff&) = delete;

 private:
  Speaker* speaker_;
  int handler_ = -1;
};

// The caller's bytes and the local screen must be out before the door sits in a
// delay, or the dots would only appear once the paging is over.
void Delay(DoorState& s, int ms) {
  WaitForInput(s, 0);
  s.clock->DelayMs(ms);
}

void Tone(DoorState& s, int hertz, int ms) {
  if (s.speaker != nullptr) s.speaker->Sound(hertz);
  Delay(s, ms);
}

void Silence(DoorState& s, int ms) {
  if (s.speaker != nullptr) s.speaker->NoSound();
  Delay(s, ms);
}

// A key from the local keyboard, or 0. An extended key is read whole, so that its
// scan code (Alt-D is 0, 32) is not taken for Space, Enter or ESC.
std::uint8_t LocalKey(DoorState& s) {
  if (s.keyboard == nullptr || !s.keyboard->KeyPressed()) return 0;
  std::uint8_t key = s.keyboard->ReadKey();
  if (key == 0 && s.keyboard->KeyPressed()) s.keyboard->ReadKey();
  return key;
}

// Asked of the console too, so that NATTER_AWAY also holds for a headless door,
// whose keyboard has no Scroll Lock of its own.
bool ScrollLock(DoorState& s) {
  if (s.keyboard == nullptr) return ScrollLockOn(-1);
  return s.keyboard->ScrollLock() || ScrollLockOn(s.keyboard->PollFd());
}

void LogRequest(DoorState& s, const std::string& reason) {
  AppendLogLine(s, ColorToAnsi(s, kRequestLogColor) +
                       "Chat request by : " + VisibleControls(s.session.UserName) + " at " +
                       ClockText(*s.clock) + " on " + DateText(*s.clock));
  AppendLogLine(s, "Reason: " + ColorToAnsi(s, kReasonLogColor) + VisibleControls(reason) + "\r\n" +
                       ColorToAnsi(s, kLogRuleColor) +
                       RepeatChar(static_cast<char>(196), kPageRuleLength));
}

// While the speaker pages, for the list of running doors.
class PagingShown {
 public:
  explicit PagingShown(DoorState& s) : s_(s) {
    s_.Paging = true;
    if (s_.clock != nullptr) s_.PagingSince = s_.clock->Now();
  }
  ~PagingShown() {
    s_.Paging = false;
    s_.PagingReason.clear();
  }
  PagingShown(const PagingShown&) = delete;
  PagingShown& operator=(const PagingShown&) = delete;

 private:
  DoorState& s_;
};

// A speaker nobody is near: with no console shown anywhere, the sysop's own alert
// command tells the sysop instead, once per page; true when it was started.
bool AlertAbsentSysop(DoorState& s, const std::string& reason) {
  if (s.terminal != nullptr && s.terminal->Attached()) return false;
  return RunPageCommand(s, reason);
}

enum class PageEnd { kAnswered, kUnanswered, kDeclined, kCallerGone };

// The cycles of rising tones, twenty unless NATTER_PAGE_WAIT says otherwise. A
// caller who hangs up (or runs out of time) ends them at the next step, so the
// door does not page an empty line. A longer page goes round in the same rhythm:
// each twenty cycles the second tones rise again from 1001 Hz and the row of
// forty dots is rubbed out and starts again, so that it never runs off the row.
PageEnd RingSysop(DoorState& s, std::uint8_t port, int cycles) {
  SpeakerOff speaker_off(s.speaker);
  PagingShown paging(s);
  bool answered = false;
  bool sound_on = true;
  bool over = false;
  bool escaped = false;
  for (int cycle = 1;; ++cycle) {
    if (cycle > kCycles && (cycle - 1) % kCycles == 0) {
      const std::string back(2 * kCycles, '\b');
      WriteBoth(s, port, back + std::string(2 * kCycles, ' ') + back);
    }
    WriteBoth(s, port, "|0.|0.");
    // The cycle's place in its round, which the second tone rises with.
    int round_cycle = (cycle - 1) % kCycles + 1;
    int tone = kFirstTone;
    do {
      if (SessionOver(s)) {
        over = true;
        break;
      }
      switch (LocalKey(s)) {
        case kEnter:
          sound_on = !sound_on;
          break;
        case kSpace:
          answered = true;
          cycle = cycles;
          break;
        case kEscape:
          escaped = true;
          cycle = cycles;
          round_cycle = kCycles;
          break;
        default:
          break;
      }
      if (!answered && sound_on) {
        Tone(s, tone, kToneMs);
        Tone(s, kSecondToneBase + round_cycle, kToneMs);
      } else {
        Silence(s, kStepMs);
      }
      tone += kToneStep;
    } while (tone < kToneEnd && !answered);
    if (s.speaker != nullptr) s.speaker->NoSound();
    if (over || cycle >= cycles) break;
  }
  if (answered) return PageEnd::kAnswered;
  if (over) return PageEnd::kCallerGone;
  return escaped ? PageEnd::kDeclined : PageEnd::kUnanswered;
}

const char* EndName(PageEnd end) {
  switch (end) {
    case PageEnd::kDeclined:
      return "declined";
    case PageEnd::kCallerGone:
      return "left";
    default:
      return "unanswered";
  }
}

// Ends on a key from either side, and also when the call is over: nobody is left
// to press one, and the door must hand the line back.
void WaitForAnyKey(DoorState& s, std::uint8_t port) {
  while (PollKey(s, port) == 0) {
    if (SessionOver(s)) return;
    WaitForInput(s);
  }
}

}  // namespace

int PageCycles(const char* setting, std::string* note) {
  note->clear();
  if (setting == nullptr) return kCycles;
  const std::string_view text(setting);
  int seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (!text.empty() && error == std::errc() && end == text.data() + text.size() &&
      seconds >= kMinPageWait && seconds <= kMaxPageWait) {
    constexpr int kCycleMs = kStepMs * (kToneEnd - kFirstTone) / kToneStep;
    return seconds * 1000 / kCycleMs;
  }
  *note = "NATTER_PAGE_WAIT=" + std::string(text) + " is not a number of seconds from " +
          std::to_string(kMinPageWait) + " to " + std::to_string(kMaxPageWait) +
          "; the page lasts 10 seconds";
  return kCycles;
}

bool PageSysop(DoorState& s) {
  const std::uint8_t port = s.session.ComPort;
  if (ScrollLock(s)) {
    WriteBoth(s, port, "\n\rSysop Not available at this time.\r\n");
    return false;
  }
  ClearScreen(s, port);
  WriteConsoleDevice(
      s, ExpandColorCodes(s, "                       |5Chat Request By : " + s.session.UserName) +
             "\r\n");
  WriteAt(s, port, kPromptRow, kPromptColumn, kPromptColor,
          "Reason to Page Sysop (Enter a blank line to abort)\r\n");
  DrawBox(s, port, kFrameTop, kFrameLeft, kFrameBottom, kFrameRight, kFrameColor, kFrameStyle);
  GotoRowCol(s, port, kReasonRow, kReasonColumn);
  SetColor(s, port, kReasonColor);

  const std::string reason = InputLine(s, port, kReasonLength);
  if (reason.empty()) {
    WriteBoth(s, port, "Aborted.");
    return false;
  }
  LogRequest(s, reason);

  s.console.GotoXY(1, kPromptRow);
  WriteConsoleDevice(s,
                     ExpandColorCodes(s,
                                      "...........[|11Enter|4] toggles sound..........[|11Space|4] "
                                      "enters chat mode............"));
  s.console.GotoXY(1, kReasonRow);
  WriteBoth(s, port, "\n\n\rPaging Sysop....");

  std::string wait_note;
  const int cycles = PageCycles(std::getenv("NATTER_PAGE_WAIT"), &wait_note);
  if (!wait_note.empty()) Diagnose(wait_note);
  const bool alerted = AlertAbsentSysop(s, reason);
  s.PagingReason = reason;
  const PageEnd end = RingSysop(s, port, cycles);
  const bool answered = end == PageEnd::kAnswered;
  CheckPageCommands(s);
  if (!answered && alerted) RunPageCommand(s, reason, EndName(end));
  if (!answered) {
    WriteBoth(s, port, "|4...Sysop Not Available\r\n");
    WriteBoth(s, port, "|10                          Press Any Key to Continue");
    WaitForAnyKey(s, port);
  }
  return answered;
}

}  // namespace natter
