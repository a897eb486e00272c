// The lean caller stream in a whole chat: the same script run with the exact and
// with the lean stream leaves the same caller's screen, on a VT-class terminal, at
// every moment the door waits for input, through words wrapped at the box's edge,
// boxes filled and scrolled, backspaces, F7, F6 and ANSI switched off and on by F2.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "door/line/caller_terminal.h"
#include "door/session/chat_screen.h"
#include "door/session/main_loop.h"
#include "tests/door/session/chat_fixture.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_connection.h"
#include "tests/vt_model.h"

namespace natter {
namespace {

// The fixture's clock, with a call each time the door waits.
class WaitingClock final : public Clock {
 public:
  WaitingClock(FakeClock& clock, std::function<void()> on_wait)
      : clock_(clock), on_wait_(std::move(on_wait)) {}
  LocalTime Now() const override { return clock_.Now(); }
  std::int64_t MonotonicMs() const override { return clock_.MonotonicMs(); }
  void DelayMs(int ms) override {
    on_wait_();
    clock_.DelayMs(ms);
  }
  void GiveWay() override { clock_.GiveWay(); }

 private:
  FakeClock& clock_;
  std::function<void()> on_wait_;
};

// One thing that happens while the door waits: the sysop's keys or the caller's bytes.
struct Step {
  enum Who { kSysop, kCaller, kSysopKey } who;
  std::string text;  // keys or bytes; for kSysopKey one scan code
};

const std::string kWords =
    "well hello there sysop, I wanted to ask about the files section and whether "
    "the new uploads are in yet because ";

std::vector<Step> Script() {
  std::vector<Step> steps;
  auto caller = [&](std::string text) { steps.push_back({Step::kCaller, std::move(text)}); };
  auto sysop = [&](std::string text) { steps.push_back({Step::kSysop, std::move(text)}); };
  auto key = [&](std::uint8_t scan) {
    steps.push_back({Step::kSysopKey, std::string(1, static_cast<char>(scan))});
  };
  // Typed a character at a time, past the right edge: the last word wraps.
  for (char c : kWords + "thanks") caller(std::string(1, c));
  caller("\r");
  // Enough lines to fill both boxes and scroll them several times; some as bursts.
  for (int line = 0; line < 9; ++line) {
    sysop("sure, line " + std::to_string(line) + " from the sysop\r");
    caller("and line " + std::to_string(line) + " from me, typed fast\r");
  }
  for (char c : std::string("oops")) caller(std::string(1, c));
  caller("\b\b");
  caller("ps\r");
  key(scan::kF7);
  sysop("after F7\r");
  key(scan::kF6);
  caller("after F6 " + kWords + "\r");
  key(scan::kF2);  // ANSI off
  caller("plain now\r");
  sysop("plain too\b\bo\r");
  key(scan::kF2);  // ANSI on again
  for (int line = 0; line < 7; ++line) caller("back in colour " + std::to_string(line) + "\r");
  sysop("bye");
  return steps;
}

struct Picture {
  std::vector<VtModel> screens;  // the caller's screen at each wait
  std::size_t bytes = 0;
};

class ChatRun final : public ChatFixture {
 public:
  explicit ChatRun(CallerOutput output) {
    wrap_line = [output](std::unique_ptr<FakeConnection> fake) -> std::unique_ptr<Connection> {
      return std::make_unique<CallerTerminal>(std::move(fake), CallerCharset::kCp437, nullptr,
                                              output);
    };
    kit.SioRelease(0);
    kit.SioReset(0, 255);
    Configuration& c = s.config;
    c.SysopBoxRect = BoxRect{3, 1, 7, 80};
    c.UserBoxRect = BoxRect{10, 1, 15, 80};
    c.Scrolling = true;
    c.WelcomeMessage = "Welcome!";
    c.StatusLinePos = SignedScreenPos{22, -40};
    c.StatusLineColor = 15;
    c.TimeEnteredPos = ScreenPos{1, 3};
    c.CurrentTimePos = ScreenPos{1, 71};
    c.TimeColor = 14;
    c.UserNamePos = SignedScreenPos{1, 35};
    c.UserNameColor = 11;
    c.AnsiScreen = "NATTER.ANS";
    std::ofstream("NATTER.ANS", std::ios::binary)
        << "\x1b[2J\x1b[1;1H\x1b[0;1;34m" + std::string(80, '\xCD') +
               "\x1b[0;36m  Board chat\r\n\x1b[9;1H\x1b[1;30m" + std::string(80, '\xC4');
    TakeBoxRects(s);
    for (ChatBox* box : {&s.SysopBox, &s.UserBox}) {
      box->Row = box->Rect.Top;
      box->Column = box->Rect.Left;
    }
    s.TimeEntered = "12:00pm";
  }
  void TestBody() override {}

  Picture Run() {
    Picture picture;
    const std::vector<Step> script = Script();
    std::deque<Step> steps(script.begin(), script.end());
    VtModel vt;
    std::size_t played = 0;
    WaitingClock waiting(clock, [&] {
      vt.Play(std::string_view(line->written).substr(played));
      played = line->written.size();
      picture.screens.push_back(vt);
      if (steps.empty()) {
        keyboard.Push(27);  // the sysop leaves
        return;
      }
      const Step step = steps.front();
      steps.pop_front();
      if (step.who == Step::kCaller) line->Feed(step.text);
      if (step.who == Step::kSysop) keyboard.PushText(step.text);
      if (step.who == Step::kSysopKey)
        keyboard.PushExtended(static_cast<std::uint8_t>(step.text[0]));
    });
    s.clock = &waiting;
    RedrawScreen(s);
    RunMainLoop(s);
    kit.Flush();
    vt.Play(std::string_view(line->written).substr(played));
    picture.screens.push_back(vt);
    picture.bytes = line->written.size();
    s.clock = &clock;
    return picture;
  }
};

Picture Chat(CallerOutput output) {
  ChatRun run(output);
  return run.Run();
}

TEST(LeanChat, LeavesTheCallersScreenAsTheExactStreamDoesAtEveryWait) {
  const Picture exact = Chat(CallerOutput::kExact);
  const Picture lean = Chat(CallerOutput::kLean);
  ASSERT_EQ(lean.screens.size(), exact.screens.size());
  ASSERT_GT(exact.screens.size(), 150u);
  for (std::size_t i = 0; i < exact.screens.size(); ++i)
    ASSERT_EQ(lean.screens[i].DifferenceFrom(exact.screens[i]), "") << "at wait " << i;
  // The script did what it says: the words wrapped, the boxes scrolled, F2 worked.
  const VtModel& last = exact.screens.back();
  EXPECT_NE(last.RowText(22).find("Welcome!"), std::string::npos);
  EXPECT_EQ(last.RowText(14).substr(0, 17), "back in colour 6 ");
  EXPECT_EQ(last.RowText(3).substr(0, 4), "bye ");
  EXPECT_LT(lean.bytes * 3, exact.bytes);
}

}  // namespace
}  // namespace natter
