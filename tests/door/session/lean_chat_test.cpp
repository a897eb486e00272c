// The lean caller stream in a whole chat: the same script run with the exact and
// with the lean stream leaves the same caller's screen, on a VT-class terminal and
// on an ANSI-BBS one, at every moment the door waits for input, through words
// wrapped at the box's edge, boxes filled and scrolled, backspaces, F7, F6 and ANSI
// switched off and on by F2; and on three layouts, for code page 437 and UTF-8
// callers, what it costs per character typed. NATTER_LEAN_BYTES=1 prints the
// figures (bench/lean_bytes.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// Lines of chat typed a character at a time by the caller and the sysop in turn,
// 20 to 110 characters long, each ended by Enter: about chars characters in all.
std::vector<Step> TypedScript(std::size_t chars) {
  const std::string words[] = {"well",  "the",  "board",   "is",     "quiet", "tonight", "but",
                               "a",     "few",  "callers", "came",   "by",    "and",     "asked",
                               "about", "new",  "file",    "areas",  "so",    "I",       "told",
                               "them",  "wait", "until",   "weekend"};
  std::vector<Step> steps;
  std::size_t total = 0;
  for (int n = 0; total < chars; ++n) {
    const std::size_t length = 20 + static_cast<std::size_t>(n * 37 % 91);
    std::string text;
    for (int w = 0; text.size() < length; ++w) {
      if (!text.empty()) text += ' ';
      text += words[(n * 7 + w * 3) % 25];
    }
    text += '\r';
    for (char c : text)
      steps.push_back({n % 2 == 0 ? Step::kCaller : Step::kSysop, std::string(1, c)});
    total += text.size();
  }
  return steps;
}

// Where the boxes are and what is drawn around them.
enum class Layout {
  kScript,  // the layout the scripted chat was written for
  kSample,  // samples/natter1.cfg with its NATTER.ANS
  kNarrow,  // boxes of 78 columns in a frame, a split line under the cursor
  kFramed,  // boxes of 58 columns in a frame with art beside them, a split line
  kOneRow,  // boxes of one row each
};

const char* LayoutName(Layout layout) {
  switch (layout) {
    case Layout::kScript:
      return "script";
    case Layout::kSample:
      return "sample";
    case Layout::kNarrow:
      return "narrow";
    case Layout::kFramed:
      return "framed";
    case Layout::kOneRow:
      return "one-row";
  }
  return "";
}

// What the caller's line carried: every byte, and how many had gone at each wait.
struct Picture {
  std::string written;
  std::vector<std::size_t> waits;
  std::size_t typed = 0;  // characters typed in the chat
};

// Copies a file of the source tree into the current directory.
void CopySample(const std::string& name) {
  std::ifstream in(std::string(NATTER_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
  std::ofstream(name, std::ios::binary) << in.rdbuf();
}

class ChatRun final : public ChatFixture {
 public:
  explicit ChatRun(CallerOutput output, Layout layout = Layout::kScript,
                   CallerCharset charset = CallerCharset::kCp437)
      : layout_(layout) {
    wrap_line = [output,
                 charset](std::unique_ptr<FakeConnection> fake) -> std::unique_ptr<Connection> {
      return std::make_unique<CallerTerminal>(std::move(fake), charset, nullptr, output);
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
    if (layout == Layout::kSample) {
      CopySample("natter1.cfg");
      CopySample("NATTER.ANS");
      ReadConfigFile(c, "natter1.cfg");
      c.Logfile = "CHAT.LOG";
    } else if (layout == Layout::kNarrow || layout == Layout::kFramed) {
      // A double frame around each box; beside the framed ones, a column of art.
      const bool art_beside = layout == Layout::kFramed;
      const int right = art_beside ? 60 : 79, left = art_beside ? 3 : 2;
      c.SysopBoxRect =
          BoxRect{3, static_cast<std::uint8_t>(left), 10, static_cast<std::uint8_t>(right)};
      c.UserBoxRect =
          BoxRect{13, static_cast<std::uint8_t>(left), 21, static_cast<std::uint8_t>(right)};
      c.SplitLineChar = 0xC4;
      const std::string width(static_cast<std::size_t>(right - left + 1), '\xCD');
      const std::string at_left = ";" + std::to_string(left - 1) + "H";
      std::string art = "\x1b[0m\x1b[2J\x1b[1;1H\x1b[0;1;34m";
      for (int top : {2, 12}) {
        const int bottom = top == 2 ? 11 : 22;
        art += "\x1b[" + std::to_string(top) + at_left + "\xC9" + width + "\xBB";
        for (int r = top + 1; r < bottom; ++r) {
          art += "\x1b[" + std::to_string(r) + at_left + "\xBA\x1b[" + std::to_string(r) + ";" +
                 std::to_string(right + 1) + "H\xBA";
          if (art_beside) art += "\x1b[0;36m  \xB0\xB1\xB2 natter \xB2\xB1\xB0\x1b[0;1;34m";
        }
        art += "\x1b[" + std::to_string(bottom) + at_left + "\xC8" + width + "\xBC";
      }
      std::ofstream("NATTER.ANS", std::ios::binary) << art;
    } else if (layout == Layout::kOneRow) {
      c.SysopBoxRect = BoxRect{5, 1, 5, 80};
      c.UserBoxRect = BoxRect{15, 1, 15, 80};
    }
    TakeBoxRects(s);
    for (ChatBox* box : {&s.SysopBox, &s.UserBox}) {
      box->Row = box->Rect.Top;
      box->Column = box->Rect.Left;
    }
  }
  void TestBody() override {}

  Picture Run() {
    Picture picture;
    const std::vector<Step> script = layout_ == Layout::kScript ? Script() : TypedScript(1500);
    for (const Step& step : script)
      if (step.who != Step::kSysopKey) picture.typed += step.text.size();
    std::deque<Step> steps(script.begin(), script.end());
    WaitingClock waiting(clock, [&] {
      picture.waits.push_back(line->written.size());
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
    picture.waits.push_back(line->written.size());
    picture.written = line->written;
    s.clock = &clock;
    return picture;
  }

 private:
  Layout layout_;
};

Picture Chat(CallerOutput output, Layout layout = Layout::kScript,
             CallerCharset charset = CallerCharset::kCp437) {
  ChatRun run(output, layout, charset);
  return run.Run();
}

// A caller's terminal: VT-class (24 rows, deferred wrap, scroll regions), or
// ANSI-BBS (25 rows, no scroll region).
VtModel CallerModel(bool ansi_bbs, bool utf8) {
  VtModel vt(ansi_bbs ? 25 : 24);
  vt.ansi_bbs = ansi_bbs;
  vt.utf8 = utf8;
  return vt;
}

// The first wait at which the two streams leave the terminal differing, or "";
// last: the exact stream's screen at the end.
std::string Compare(const Picture& exact, const Picture& lean, bool ansi_bbs, bool utf8,
                    VtModel* last = nullptr) {
  if (exact.waits.size() != lean.waits.size()) return "the door waited a different number of times";
  VtModel a = CallerModel(ansi_bbs, utf8), b = CallerModel(ansi_bbs, utf8);
  std::size_t from_a = 0, from_b = 0;
  for (std::size_t i = 0; i < exact.waits.size(); ++i) {
    a.Play(std::string_view(exact.written).substr(from_a, exact.waits[i] - from_a));
    b.Play(std::string_view(lean.written).substr(from_b, lean.waits[i] - from_b));
    from_a = exact.waits[i];
    from_b = lean.waits[i];
    const std::string d = b.DifferenceFrom(a);
    if (!d.empty()) return "at wait " + std::to_string(i) + ": " + d;
  }
  for (const std::string& unknown : b.unknown)
    if (std::find(a.unknown.begin(), a.unknown.end(), unknown) == a.unknown.end())
      return "sent " + unknown + ", which an ANSI-BBS terminal does not know";
  if (last != nullptr) *last = a;
  return "";
}

TEST(LeanChat, LeavesTheCallersScreenAsTheExactStreamDoesAtEveryWait) {
  const Picture exact = Chat(CallerOutput::kExact);
  const Picture lean = Chat(CallerOutput::kLean);
  const Picture lean_vt = Chat(CallerOutput::kLeanVt);
  ASSERT_GT(exact.waits.size(), 150u);
  VtModel last;
  EXPECT_EQ(Compare(exact, lean, false, false, &last), "");
  EXPECT_EQ(Compare(exact, lean, true, false), "");
  EXPECT_EQ(Compare(exact, lean_vt, false, false), "");
  // The script did what it says: the words wrapped, the boxes scrolled, F2 worked.
  EXPECT_NE(last.RowText(22).find("Welcome!"), std::string::npos);
  EXPECT_EQ(last.RowText(14).substr(0, 17), "back in colour 6 ");
  EXPECT_EQ(last.RowText(3).substr(0, 4), "bye ");
  EXPECT_LT(lean.written.size() * 3, exact.written.size());
}

// Bytes per character typed, after the start-up screen.
double PerChar(const Picture& p) {
  return static_cast<double>(p.written.size() - p.waits.front()) / static_cast<double>(p.typed);
}

TEST(LeanChat, CostsLittlePerCharacterOnEveryLayout) {
  const bool print = std::getenv("NATTER_LEAN_BYTES") != nullptr;
  if (print)
    std::printf("%-8s %-6s %11s %11s %11s %9s %9s  %s\n", "layout", "chars", "exact/char",
                "lean/char", "leanvt/char", "exact-up", "lean-up", "screens (VT, ANSI-BBS)");
  for (const Layout layout : {Layout::kSample, Layout::kNarrow, Layout::kFramed, Layout::kOneRow}) {
    for (const CallerCharset charset : {CallerCharset::kCp437, CallerCharset::kUtf8}) {
      const bool utf8 = charset == CallerCharset::kUtf8;
      SCOPED_TRACE(std::string(LayoutName(layout)) + (utf8 ? " utf8" : " cp437"));
      const Picture exact = Chat(CallerOutput::kExact, layout, charset);
      const Picture lean = Chat(CallerOutput::kLean, layout, charset);
      const Picture lean_vt = Chat(CallerOutput::kLeanVt, layout, charset);
      const std::string vt = Compare(exact, lean, false, utf8);
      const std::string ansi = Compare(exact, lean, true, utf8);
      const std::string vt_vt = Compare(exact, lean_vt, false, utf8);
      EXPECT_EQ(vt, "");
      EXPECT_EQ(ansi, "");
      EXPECT_EQ(vt_vt, "");
      // The start-up screen costs no more than the exact stream's.
      EXPECT_LE(lean.waits.front(), exact.waits.front());
      if (layout == Layout::kSample) {
        EXPECT_LE(PerChar(lean), 2.0);
      } else if (layout == Layout::kNarrow) {
        EXPECT_LE(PerChar(lean), 3.5);
      } else if (layout == Layout::kFramed) {
        // Each Enter redraws the frame and the art beside the row that insert
        // line opened (about 50 of its 90 bytes).
        EXPECT_LE(PerChar(lean), 4.5);
      }
      if (print)
        std::printf("%-8s %-6s %11.2f %11.2f %11.2f %9zu %9zu  %s, %s\n", LayoutName(layout),
                    utf8 ? "utf8" : "cp437", PerChar(exact), PerChar(lean), PerChar(lean_vt),
                    exact.waits.front(), lean.waits.front(),
                    vt.empty() && vt_vt.empty() ? "same" : "DIFFER",
                    ansi.empty() ? "same" : "DIFFER");
    }
  }
}

}  // namespace
}  // namespace natter
