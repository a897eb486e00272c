// The sysop paging dialogue: what the caller and the sysop see, what the log
// holds, what the speaker plays and when, and how each way out ends it.
#include "door/intake/paging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "door/chat_log.h"
#include "door/intake/page_command.h"
#include "door/screens/session_clock.h"
#include "platform/console/terminal.h"
#include "platform/pc/run_error.h"
#include "platform/sound/speaker.h"
#include "tests/door/door_fixture.h"
#include "tests/fakes/fake_speaker.h"
#include "tests/platform/sound/wav_probe.h"

namespace natter {
namespace {

// The sysop's keyboard during a paging run: the reason's keys at once, then keys
// (and a hang-up) at given times after the reason was entered, so that a test can
// press Space in the third step of the first cycle.
class PagingKeyboard final : public Keyboard {
 public:
  explicit PagingKeyboard(const Clock& clock) : clock_(clock) {}

  void Reason(std::string_view keys) {
    for (char c : keys) reason_.push_back(static_cast<std::uint8_t>(c));
  }
  void At(std::int64_t ms, std::uint8_t key) { timed_.push_back({ms, key}); }
  void HangUpAt(std::int64_t ms, std::function<void()> hang_up) {
    hang_up_ms_ = ms;
    hang_up_ = std::move(hang_up);
  }
  // When the last key of the reason was read: the paging starts then.
  std::int64_t Start() const { return start_; }

  bool KeyPressed() override {
    if (!reason_.empty()) return true;
    if (hang_up_ && clock_.MonotonicMs() >= start_ + hang_up_ms_) {
      hang_up_();
      hang_up_ = nullptr;
    }
    return !timed_.empty() && clock_.MonotonicMs() >= start_ + timed_.front().first;
  }
  std::uint8_t ReadKey() override {
    if (!reason_.empty()) {
      std::uint8_t key = reason_.front();
      reason_.pop_front();
      if (reason_.empty()) start_ = clock_.MonotonicMs();
      return key;
    }
    if (!KeyPressed()) throw std::logic_error("PagingKeyboard: no key due");
    std::uint8_t key = timed_.front().second;
    timed_.pop_front();
    return key;
  }
  bool ScrollLock() const override { return scroll_lock; }
  std::size_t TimedLeft() const { return timed_.size(); }

  bool scroll_lock = false;

 private:
  const Clock& clock_;
  std::deque<std::uint8_t> reason_;
  std::deque<std::pair<std::int64_t, std::uint8_t>> timed_;
  std::int64_t start_ = 0;
  std::int64_t hang_up_ms_ = 0;
  std::function<void()> hang_up_;
};

// A tone as heard: when it started (ms after the reason), its pitch and length.
struct Heard {
  std::int64_t at;
  int hertz;
  std::int64_t ms;
  bool operator==(const Heard&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Heard& h) {
  return os << "{" << h.at << ", " << h.hertz << " Hz, " << h.ms << " ms}";
}

const std::string kEsc = "\x1b";
const std::string kRed = kEsc + "[0;31m" + kEsc + "[40m";
const std::string kLightGreen = kEsc + "[1;32m" + kEsc + "[40m";

class PagingTest : public DoorFixture {
 protected:
  PagingTest() {
    unsetenv("NATTER_AWAY");
    unsetenv("NATTER_PAGE_COMMAND");
    ScratchDir();
    clock.Set(LocalTime{2026, 3, 7, 13, 15, 0, 0});
    s.session.SessionEnd = 13 * 3600 + 15 * 60 + 3600;
    s.config.Logfile = "NATTER.LOG";
    OpenChatLog(s);
    s.keyboard = &keys;
    s.speaker = &speaker;
  }
  ~PagingTest() override {
    CloseChatLog(s);
    unsetenv("NATTER_AWAY");
    unsetenv("NATTER_PAGE_COMMAND");
  }

  std::string Log() {
    std::ifstream in("NATTER.LOG", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The speaker's events as tones with their lengths; silences left out.
  std::vector<Heard> Tones() const {
    std::vector<Heard> tones;
    const auto& e = speaker.events;
    for (std::size_t i = 0; i + 1 < e.size(); ++i) {
      if (e[i].second == 0 || e[i + 1].first == e[i].first) continue;
      tones.push_back({e[i].first - keys.Start(), e[i].second, e[i + 1].first - e[i].first});
    }
    return tones;
  }
  // When the speaker fell silent for good, in ms after the reason; it must be off.
  std::int64_t SilentFrom() const {
    const auto& e = speaker.events;
    EXPECT_FALSE(e.empty());
    if (e.empty()) return -1;
    EXPECT_EQ(e.back().second, 0) << "the speaker was left on";
    std::size_t first_off = e.size() - 1;
    while (first_off > 0 && e[first_off - 1].second == 0) --first_off;
    return e[first_off].first - keys.Start();
  }

  // The dots written after "Paging Sysop....".
  long Dots() {
    const std::string sent = Sent();
    const std::string mark = "Paging Sysop....";
    auto at = sent.find(mark);
    if (at == std::string::npos) return -1;
    auto end = sent.find("...Sysop Not Available", at);
    return std::count(sent.begin() + static_cast<long>(at + mark.size()),
                      end == std::string::npos ? sent.end() : sent.begin() + static_cast<long>(end),
                      '.');
  }

  PagingKeyboard keys{clock};
  FakeSpeaker speaker{clock};
};

// Cycle c of an unanswered run, its second tone at second_hz.
void AddCycle(std::vector<Heard>& tones, int cycle, int second_hz, int from_step = 0) {
  const std::int64_t start = (cycle - 1) * 500;
  for (int step = from_step; step < 5; ++step) {
    tones.push_back({start + step * 100, 500 * (step + 1), 50});
    tones.push_back({start + step * 100 + 50, second_hz, 50});
  }
}

TEST_F(PagingTest, SpaceInTheThirdStepOfTheFirstCycleAnswersAtOnce) {
  keys.Reason("Hi\r");
  keys.At(150, ' ');
  EXPECT_TRUE(PageSysop(s));
  const std::vector<Heard> expected = {
      {0, 500, 50}, {50, 1001, 50}, {100, 1000, 50}, {150, 1001, 50}};
  EXPECT_EQ(Tones(), expected);
  EXPECT_EQ(SilentFrom(), 200);
  EXPECT_EQ(clock.MonotonicMs() - keys.Start(), 300);  // the third step, silent
  EXPECT_EQ(Dots(), 2);
  EXPECT_EQ(Sent().find("Sysop Not Available"), std::string::npos);
  EXPECT_EQ(Sent().find("Press Any Key"), std::string::npos);
}

// While the speaker pages, the door's state tells the list since when and why;
// once the page is over, nothing.
TEST_F(PagingTest, ThePageTellsTheListSinceWhenAndWhyWhileItRuns) {
  keys.Reason("Hi \x01there\r");
  bool paging = false;
  LocalTime since{};
  std::string reason;
  keys.HangUpAt(1000, [&] {
    paging = s.Paging;
    since = s.PagingSince;
    reason = s.PagingReason;
  });
  keys.At(1500, ' ');
  EXPECT_TRUE(PageSysop(s));
  EXPECT_TRUE(paging);
  EXPECT_EQ(reason.substr(0, 3), "Hi ");
  EXPECT_EQ(reason.substr(reason.size() - 5), "there");
  EXPECT_EQ(std::vector<int>({since.year, since.month, since.day, since.hour, since.minute}),
            std::vector<int>({2026, 3, 7, 13, 15}));
  EXPECT_FALSE(s.Paging);
  EXPECT_EQ(s.PagingReason, "");
}

TEST_F(PagingTest, EscInTheFirstStepOfCycleFiveFinishesItAt1020Hz) {
  keys.Reason("Hi\r");
  keys.At(1950, 27);
  line->Feed("x");  // the caller's key ends the final wait
  EXPECT_FALSE(PageSysop(s));

  std::vector<Heard> expected;
  for (int cycle = 1; cycle <= 4; ++cycle) AddCycle(expected, cycle, 1000 + cycle);
  AddCycle(expected, 5, 1020);
  EXPECT_EQ(Tones(), expected);
  EXPECT_EQ(SilentFrom(), 2500);
  EXPECT_EQ(Dots(), 10);
  const std::string sent = Sent();
  const std::string tail = kRed + "...Sysop Not Available\r\n" + kLightGreen +
                           std::string(26, ' ') + "Press Any Key to Continue";
  ASSERT_GE(sent.size(), tail.size());
  EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
  EXPECT_TRUE(line->input.empty()) << "the wait did not take the caller's key";
  EXPECT_LT(clock.MonotonicMs() - keys.Start(), 2600);
}

struct KeysCase {
  const char* name;
  std::vector<std::pair<std::int64_t, std::uint8_t>> keys;
  std::int64_t silent_from, silent_to;  // no tones in between
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class PagingKeysTest : public PagingTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(PagingKeysTest, KeysThatDoNotAnswerLeaveTheLengthAlone) {
  const KeysCase& c = GetParam();
  keys.Reason("Hi\r");
  for (auto [ms, key] : c.keys) keys.At(ms, key);
  line->Feed("x");
  EXPECT_FALSE(PageSysop(s));

  std::vector<Heard> expected;
  for (int cycle = 1; cycle <= 20; ++cycle) AddCycle(expected, cycle, 1000 + cycle);
  std::erase_if(expected,
                [&](const Heard& h) { return h.at >= c.silent_from && h.at < c.silent_to; });
  EXPECT_EQ(Tones(), expected);
  EXPECT_EQ(SilentFrom(), c.silent_to == 10000 ? c.silent_from : 10000);
  EXPECT_EQ(clock.MonotonicMs() - keys.Start(), 10000);  // the caller's key ends the wait
  EXPECT_EQ(Dots(), 40);
  EXPECT_EQ(keys.TimedLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PagingKeysTest,
    ::testing::Values(KeysCase{"EnterTwice", {{2050, 13}, {6050, 13}}, 2100, 6100},
                      KeysCase{"EnterOnce", {{2050, 13}}, 2100, 10000},
                      // Alt-D arrives as 0, 32: its scan code is not Space.
                      KeysCase{"OtherKeysAndAltD", {{50, 'x'}, {2050, 0}, {2050, 32}}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PagingTest, UnansweredRunRecordedInAWavFileLastsTenSeconds) {
  const std::string wav = (ScratchDir() / "page.wav").string();
  auto file_speaker = OpenSpeaker("wav:" + wav, clock);
  s.speaker = file_speaker.get();
  // Nobody answers and nobody presses a key: the wait ends when the time is up.
  s.session.SessionEnd = 13 * 3600 + 15 * 60 + 30;
  keys.Reason("Are you there?\r");
  EXPECT_FALSE(PageSysop(s));
  EXPECT_TRUE(SessionOver(s));
  EXPECT_LT(clock.MonotonicMs(), 31000);
  file_speaker.reset();

  wav_probe::Wav w = wav_probe::Read(wav);
  ASSERT_EQ(w.error, "");
  EXPECT_NEAR(w.Seconds(), 10.0, 0.01);
  const std::vector<double> heard = wav_probe::Windows(w, 50);
  ASSERT_EQ(heard.size(), 200u);
  for (int cycle = 1; cycle <= 20; ++cycle) {
    for (int step = 0; step < 5; ++step) {
      const std::size_t at = static_cast<std::size_t>((cycle - 1) * 10 + step * 2);
      const double rising = 500.0 * (step + 1), second = 1000.0 + cycle;
      EXPECT_NEAR(heard[at], rising, wav_probe::Tolerance(rising)) << "cycle " << cycle;
      EXPECT_NEAR(heard[at + 1], second, wav_probe::Tolerance(second)) << "cycle " << cycle;
    }
  }
  EXPECT_EQ(Dots(), 40);
}

TEST_F(PagingTest, LogHoldsTheRequestTheReasonAsTypedAndASeparator) {
  // Color codes and macros are kept as typed; the 75th character on is dropped.
  std::string typed = "Help |12me @H, please";
  typed += std::string(74 - typed.size(), '#');
  keys.Reason(typed + "TOO LONG\r");
  keys.At(0, ' ');
  EXPECT_TRUE(PageSysop(s));
  const std::string expected = kLightGreen +
                               "Chat request by : Jane Caller at 01:15pm on 3-7-2026\r\n" +
                               "Reason: " + kEsc + "[1;33m" + kEsc + "[40m" + typed + "\r\n" +
                               kEsc + "[1;34m" + kEsc + "[40m" + std::string(79, '\xC4') + "\r\n";
  EXPECT_EQ(Log(), expected);
}

// A sysop's console that is or is not shown anywhere.
class ShownTerminal final : public Terminal, public Keyboard {
 public:
  Keyboard& keyboard() override { return *this; }
  int TerminalRows() const override { return 25; }
  void Render() override {}
  void Suspend() override {}
  void Resume() override {}
  void Close() override {}
  bool KeyPressed() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
  bool Attached() const override { return attached; }
  bool attached = false;
};

// What the test's alert command recorded: it appends its arguments, the three
// settings, its standard output and its session to a file, then tells the test
// through a fifo, so the test waits for the command and not for a time.
class PageCommandTest : public PagingTest {
 protected:
  PageCommandTest() {
    record_ = std::filesystem::absolute("record").string();
    fifo_ = std::filesystem::absolute("done").string();
    mkfifo(fifo_.c_str(), 0600);
    const std::string script = std::filesystem::absolute("alert").string();
    std::ofstream(script)
        << "#!/bin/sh\n"
        << "out=$(readlink /proc/$$/fd/1)\n"
        << "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
        // One write for the whole record: two commands of one test
        // may run at once, and their lines must not interleave.
        << "rec=$(printf 'argv:'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done\n"
        << "  printf '\\nname=%s node=%s reason=%s end=%s out=%s sid=%s' "
        << "\"$NATTER_PAGE_NAME\" \"$NATTER_PAGE_NODE\" \"$NATTER_PAGE_REASON\" "
        << "\"$NATTER_PAGE_END\" \"$out\" \"$sid\")\n"
        << "printf '%s\\n' \"$rec\" >> '" << record_ << "'\n"
        << "echo done > '" << fifo_ << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("NATTER_PAGE_COMMAND", (script + " --urgent 'a page'").c_str(), 1);
    reader_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    s.session.Node = "3";
  }
  ~PageCommandTest() override {
    if (reader_ >= 0) close(reader_);
  }
  // Waits (at most a generous while, against a command that never comes) for the
  // commands to say they are done, `count` of them.
  bool CommandDone(int count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done_ < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{reader_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
      char buffer[64];
      const ssize_t n = read(reader_, buffer, sizeof buffer);
      done_ += static_cast<int>(std::count(buffer, buffer + std::max<ssize_t>(n, 0), '\n'));
    }
    return true;
  }
  std::string Record() {
    std::ifstream in(record_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string record_;
  std::string fifo_;
  int reader_ = -1;
  int done_ = 0;
};

TEST_F(PageCommandTest, RunsOnceWithTheCallerNodeAndReasonWhenNobodyIsAttached) {
  ShownTerminal shown;
  s.terminal = &shown;
  // Attached: the sysop sees the page and answers; no command.
  shown.attached = true;
  keys.Reason("attached\r");
  keys.At(150, ' ');
  EXPECT_TRUE(PageSysop(s));

  // Detached: the twenty cycles run out; the command ran for the page, and once
  // more with --missed when it was over.
  shown.attached = false;
  PagingKeyboard nobody(clock);
  nobody.Reason("need help\r");
  s.keyboard = &nobody;
  EXPECT_FALSE(PageSysop(s));
  ASSERT_TRUE(CommandDone(2));
  // The fake clock's page is over at once: the two may have run in either order.
  std::string record = Record();
  const std::size_t split = record.find("argv:", 1);
  ASSERT_NE(split, std::string::npos) << record;
  if (record.find("--missed") < split) record = record.substr(split) + record.substr(0, split);
  const std::string first =
      record.substr(0, split == std::string::npos ? 0 : record.find("argv:", 1));
  const std::string sid = first.substr(first.rfind("sid=") + 4);
  EXPECT_EQ(first,
            "argv: [--urgent] [a page]\nname=Jane Caller node=3 reason=need help end= "
            "out=/dev/null sid=" +
                sid);
  EXPECT_NE(std::stol(sid), static_cast<long>(getsid(0))) << "the command is in the door's session";
  const std::string second = record.substr(first.size());
  EXPECT_EQ(second.substr(0, second.find(" out=")),
            "argv: [--urgent] [a page] [--missed]\nname=Jane Caller node=3 reason=need help "
            "end=unanswered");
}

TEST_F(PageCommandTest, HeadlessDoorRunsItAndAnAbortedPageDoesNot) {
  PagingKeyboard aborted(clock);
  aborted.Reason("\r");
  s.keyboard = &aborted;
  EXPECT_FALSE(PageSysop(s));
  keys.Reason("hello\r");
  keys.At(150, ' ');
  s.keyboard = &keys;
  EXPECT_TRUE(PageSysop(s));
  ASSERT_TRUE(CommandDone());
  const std::string record = Record();
  EXPECT_NE(record.find("reason=hello end= out="), std::string::npos) << record;
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2) << record;
}

// How a missed page ended, for the sysop's phone: ESC, or the caller gone.
TEST_F(PageCommandTest, TheMissedRunSaysWhetherTheSysopDeclinedOrTheCallerLeft) {
  keys.Reason("declined\r");
  keys.At(1950, 27);
  line->Feed("x");
  EXPECT_FALSE(PageSysop(s));
  PagingKeyboard gone(clock);
  gone.Reason("gone\r");
  gone.HangUpAt(2550, [this] { line->carrier = false; });
  s.keyboard = &gone;
  EXPECT_FALSE(PageSysop(s));
  ASSERT_TRUE(CommandDone(4));
  const std::string record = Record();
  EXPECT_NE(record.find("[--missed]\nname=Jane Caller node=3 reason=declined end=declined out="),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("[--missed]\nname=Jane Caller node=3 reason=gone end=left out="),
            std::string::npos)
      << record;
}

// The node the command is told is the one the sysop attaches to, whole: node 12's
// door keeps "1" in its one-character field. One command a page, each in its own
// fixture (a fifo tells of one command only).
class PageCommandNodeTest
    : public PageCommandTest,
      public ::testing::WithParamInterface<std::tuple<int, int, const char*>> {};

TEST_P(PageCommandNodeTest, TheNodeIsTheConsolesWholeNumber) {
  const auto [console_node, node_number, told] = GetParam();
  s.session.Node = "1";
  s.ConsoleNode = console_node;
  s.session.NodeNumber = node_number;
  keys.Reason("hello\r");
  keys.At(150, ' ');
  EXPECT_TRUE(PageSysop(s));
  ASSERT_TRUE(CommandDone());
  const std::string record = Record();
  EXPECT_NE(record.find(std::string("node=") + told + " "), std::string::npos) << record;
}

INSTANTIATE_TEST_SUITE_P(Nodes, PageCommandNodeTest,
                         ::testing::Values(std::tuple{12, 12, "12"}, std::tuple{150, 0, "150"},
                                           std::tuple{0, 12, "12"}, std::tuple{0, 0, "1"}));

// A name from a door file and a reason typed by the caller, each with sequences
// that would set a terminal's title or clear its screen: the alert command and the
// log get them in caret form, never as raw control bytes.
TEST_F(PageCommandTest, TheCallersControlCharactersReachNeitherTheCommandNorTheLogRaw) {
  s.session.UserName = "Jane\x1b]0;PWNED\x07";
  s.session.Node = "3\x1b";
  PagingKeyboard nobody(clock);
  nobody.Reason("help\x1b[2J now\x7f\r");
  s.keyboard = &nobody;
  EXPECT_FALSE(PageSysop(s));
  ASSERT_TRUE(CommandDone(2));
  const std::string record = Record();
  EXPECT_NE(record.find("name=Jane^[]0;PWNED^G node=3^[ reason=help^[[2J now^? end= out="),
            std::string::npos)
      << record;
  const std::string log = Log();
  EXPECT_NE(log.find("Chat request by : Jane^[]0;PWNED^G at "), std::string::npos) << log;
  EXPECT_NE(log.find("help^[[2J now^?\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\x1b]"), std::string::npos) << log;
  EXPECT_EQ(log.find("\x1b[2J"), std::string::npos) << log;
  EXPECT_EQ(log.find_first_of(std::string("\x07\x7f", 2)), std::string::npos) << log;
}

TEST_F(PagingTest, ScrollLockOnTellsTheCallerAndPagesNobody) {
  for (bool by_setting : {false, true}) {
    SCOPED_TRACE(by_setting ? "NATTER_AWAY=1" : "Scroll Lock");
    PagingKeyboard away(clock);
    away.Reason("Hi\r");
    away.scroll_lock = !by_setting;
    if (by_setting) setenv("NATTER_AWAY", "1", 1);
    s.keyboard = &away;
    s.console.SetCell(20, 1, 'M', 7);
    TakeSent();
    EXPECT_FALSE(PageSysop(s));
    EXPECT_EQ(TakeSent(), "\n\rSysop Not available at this time.\r\n");
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(speaker.events.empty());
    EXPECT_EQ(CharAt(20, 1), 'M') << "the screen was cleared";
    EXPECT_TRUE(away.KeyPressed()) << "a key was awaited";
    unsetenv("NATTER_AWAY");
  }
}

TEST_F(PagingTest, EmptyReasonAborts) {
  for (const char* typed : {"\r", "ab\b\b\r"}) {
    SCOPED_TRACE(typed);
    PagingKeyboard caller_keys(clock);
    caller_keys.Reason(typed);
    s.keyboard = &caller_keys;
    EXPECT_FALSE(PageSysop(s));
    const std::string sent = TakeSent();
    ASSERT_GE(sent.size(), 8u);
    EXPECT_EQ(sent.substr(sent.size() - 8), "Aborted.");
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(speaker.events.empty());
  }
}

TEST_F(PagingTest, AnsiScreenHasTheLabelTheBoxAndTheHelpLine) {
  keys.Reason("Hi\r");
  keys.At(0, ' ');
  EXPECT_TRUE(PageSysop(s));

  EXPECT_EQ(ScreenRow(1, 1, 52), std::string(23, ' ') + "Chat Request By : Jane Caller");
  EXPECT_EQ(AttrAt(1, 24), 5);
  EXPECT_EQ(ScreenRow(2, 1, 79),
            "...........[Enter] toggles sound..........[Space] enters chat mode............ ");
  EXPECT_EQ(AttrAt(2, 13), 11);
  EXPECT_EQ(ScreenRow(3, 1, 78), "\xC9" + std::string(76, '\xCD') + "\xBB");
  EXPECT_EQ(ScreenRow(4, 1, 5), "\xBA Hi_");
  EXPECT_EQ(CharAt(4, 78), 0xBA);
  EXPECT_EQ(ScreenRow(5, 1, 78), "\xC8" + std::string(76, '\xCD') + "\xBC");
  EXPECT_EQ(ScreenRow(6, 1, 16), "Paging Sysop....");
  // Only the caller's view of the prompt and box: the help line is the sysop's.
  const std::string sent = Sent();
  EXPECT_NE(sent.find(kEsc + "[2;14f"), std::string::npos);
  EXPECT_NE(sent.find(kEsc + "[4;3f"), std::string::npos);
  EXPECT_EQ(sent.find("Chat Request By"), std::string::npos);
  EXPECT_EQ(sent.find("toggles sound"), std::string::npos);
}

TEST_F(PagingTest, PlainTextHasNoBoxNoPositionsAndNoColors) {
  s.session.AnsiMode = false;
  keys.Reason("Hi\r");
  keys.At(150, ' ');
  EXPECT_TRUE(PageSysop(s));
  EXPECT_EQ(Sent(), "\fReason to Page Sysop (Enter a blank line to abort)\r\n" +
                        std::string(74, '_') + std::string(74, '\b') + "Hi" +
                        "\n\n\rPaging Sysop......");
  EXPECT_EQ(ScreenRow(1, 1, 52), std::string(23, ' ') + "Chat Request By : Jane Caller");
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(AttrAt(row, column), 7) << row << "," << column;
      const std::uint8_t ch = CharAt(row, column);
      ASSERT_TRUE(ch < 0xB3 || ch > 0xDA) << "box character at " << row << "," << column;
    }
  }
}

TEST_F(PagingTest, SpeakerIsSilencedByAnErrorOrASignalDuringThePaging) {
  keys.Reason("Hi\r");
  int stops_seen = -1;
  keys.HangUpAt(260, [&] {
    RunReleaseHandlers();  // what a signal does
    stops_seen = speaker.stops_from_signal;
    throw RunError{run_error::kDiskWrite, "test"};
  });
  EXPECT_THROW(PageSysop(s), RunError);
  EXPECT_EQ(stops_seen, 1);
  EXPECT_EQ(SilentFrom(), 300);
}

struct HangUpCase {
  const char* name;
  const char* reason;  // typed; without Enter when the hang-up ends it
  std::int64_t hang_up_ms;
  bool logged;
  bool tones;
};

void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

class PagingHangUpTest : public PagingTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(PagingHangUpTest, EndsThePagingWithinASecondWithTheLogWhole) {
  const HangUpCase& c = GetParam();
  keys.Reason(c.reason);
  keys.HangUpAt(c.hang_up_ms, [this] { line->carrier = false; });
  EXPECT_FALSE(PageSysop(s));
  EXPECT_LT(clock.MonotonicMs() - keys.Start(), c.hang_up_ms + 1000);
  const std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.logged ? 3 : 0);
  EXPECT_EQ(!Tones().empty(), c.tones);
  if (c.tones) {
    EXPECT_LE(Tones().back().at, c.hang_up_ms + 100);
    SilentFrom();
  }
}

INSTANTIATE_TEST_SUITE_P(
    HangUp, PagingHangUpTest,
    ::testing::Values(HangUpCase{"DuringThePaging", "Hi\r", 2550, true, true},
                      // The typed part counts as the reason, as if Enter was pressed.
                      HangUpCase{"WhileTypingTheReason", "Hel", 300, true, false},
                      HangUpCase{"BeforeTypingAnything", "", 300, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The page as it was before its length could be set, kept as recordings: the
// caller's bytes, every speaker call with its time, the log and the sysop's top
// rows. Unset, NATTER_PAGE_WAIT must leave each of them exactly as recorded.
class PageRecordingTest : public PagingTest {
 protected:
  static std::string Escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n\n";
      } else if (c >= 0x20 && c < 0x7f) {
        out += static_cast<char>(c);
      } else {
        static const char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  }

  std::string Recording(bool answered) {
    std::string r = std::string("answered: ") + (answered ? "yes" : "no") + "\ncaller:\n";
    r += Escaped(Sent()) + "\nspeaker:\n";
    for (const auto& [ms, hertz] : speaker.events)
      r += std::to_string(ms - keys.Start()) + " " + std::to_string(hertz) + "\n";
    r += "log:\n" + Escaped(Log()) + "\nscreen:\n";
    for (int row = 1; row <= 8; ++row) r += Escaped(ScreenRow(row)) + "\n";
    return r;
  }
};

struct RecordedCase {
  const char* name;
  bool ansi;
  std::vector<std::pair<std::int64_t, std::uint8_t>> keys;
};

void PrintTo(const RecordedCase& c, std::ostream* os) { *os << c.name; }

class PageRecordedTest : public PageRecordingTest,
                         public ::testing::WithParamInterface<RecordedCase> {};

TEST_P(PageRecordedTest, UnsetWaitIsThePageAsRecorded) {
  const RecordedCase& c = GetParam();
  unsetenv("NATTER_PAGE_WAIT");
  s.session.AnsiMode = c.ansi;
  keys.Reason("Need a word\r");
  for (auto [ms, key] : c.keys) keys.At(ms, key);
  line->Feed("x");
  const bool answered = PageSysop(s);
  const std::string got = Recording(answered);
  const std::string path =
      std::string(NATTER_SOURCE_DIR) + "/tests/fixtures/paging/" + c.name + ".txt";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const std::string actual = std::string(NATTER_BINARY_DIR) + "/" + c.name + ".actual";
    std::ofstream(actual, std::ios::binary) << got;
    FAIL() << "no recording " << path << "; this run's is " << actual;
  }
  const std::string recorded(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(got, recorded) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Recorded, PageRecordedTest,
    ::testing::Values(RecordedCase{"unanswered", true, {}},
                      RecordedCase{"unanswered_plain", false, {}},
                      RecordedCase{"space_in_step_three", true, {{150, ' '}}},
                      RecordedCase{"space_in_the_last_step", true, {{9950, ' '}}},
                      RecordedCase{"esc_in_cycle_five", true, {{1950, 27}}},
                      RecordedCase{"enter_twice", true, {{2050, 13}, {6050, 13}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageWaitTest, TheSettingIsWholeSecondsFromOneToSixHundred) {
  const std::pair<const char*, int> good[] = {{nullptr, 20}, {"10", 20}, {"1", 2},
                                              {"30", 60},    {"45", 90}, {"600", 1200}};
  for (const auto& [setting, cycles] : good) {
    std::string note = "old";
    EXPECT_EQ(PageCycles(setting, &note), cycles) << (setting ? setting : "unset");
    EXPECT_EQ(note, "");
  }
  for (const char* bad :
       {"", "0", "601", "-5", "+30", "30s", " 30", "3.5", "abc", "99999999999999999999"}) {
    std::string note;
    EXPECT_EQ(PageCycles(bad, &note), 20) << bad;
    EXPECT_EQ(note, "NATTER_PAGE_WAIT=" + std::string(bad) +
                        " is not a number of seconds from 1 to 600; the page lasts 10 seconds");
  }
}

class LongPageTest : public PagingTest {
 protected:
  LongPageTest() { setenv("NATTER_PAGE_WAIT", "25", 1); }
  ~LongPageTest() override { unsetenv("NATTER_PAGE_WAIT"); }
};

const std::string kRubOut = std::string(40, '\b') + std::string(40, ' ') + std::string(40, '\b');

// Twenty-five seconds: two full rounds and half a third, each round's second
// tones rising again from 1001 Hz and its dots starting the row again.
TEST_F(LongPageTest, AnUnansweredPageGoesRoundInTheSameRhythm) {
  keys.Reason("Hi\r");
  line->Feed("x");
  EXPECT_FALSE(PageSysop(s));
  std::vector<Heard> expected;
  for (int cycle = 1; cycle <= 50; ++cycle) {
    const int round_cycle = (cycle - 1) % 20 + 1;
    std::vector<Heard> one;
    AddCycle(one, round_cycle, 1000 + round_cycle);
    for (Heard& h : one) h.at += (cycle - round_cycle) * 500;
    expected.insert(expected.end(), one.begin(), one.end());
  }
  EXPECT_EQ(Tones(), expected);
  EXPECT_EQ(SilentFrom(), 25000);
  EXPECT_EQ(clock.MonotonicMs() - keys.Start(), 25000);

  const std::string sent = Sent();
  std::size_t rubbed = 0;
  for (std::size_t at = sent.find(kRubOut); at != std::string::npos;
       at = sent.find(kRubOut, at + 1))
    ++rubbed;
  EXPECT_EQ(rubbed, 2u);
  const std::size_t last = sent.rfind(kRubOut);
  const std::string tail = sent.substr(last + kRubOut.size());
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '.'), 20 + 3) << "the last round's dots";
  // The sysop's screen shows the same row: the label, the last round's dots.
  EXPECT_EQ(ScreenRow(6, 1, 16 + 20 + 3), "Paging Sysop...." + std::string(20, '.') + "...");
  EXPECT_EQ(ScreenRow(6, 40, 79), "Sysop Not Available" + std::string(21, ' '));
}

TEST_F(LongPageTest, SpaceAnswersLongAfterTenSecondsAndEscEndsTheCycleAt1020Hz) {
  keys.Reason("Hi\r");
  keys.At(20150, ' ');
  EXPECT_TRUE(PageSysop(s));
  EXPECT_EQ(clock.MonotonicMs() - keys.Start(), 20300);
  EXPECT_EQ(Sent().find("Sysop Not Available"), std::string::npos);

  PagingKeyboard esc(clock);
  esc.Reason("Hi\r");
  esc.At(12000, 27);  // the first step of cycle 25, the fifth of its round
  s.keyboard = &esc;
  speaker.events.clear();
  line->Feed("x");
  EXPECT_FALSE(PageSysop(s));
  EXPECT_EQ(clock.MonotonicMs() - esc.Start(), 12500);
  const auto last_tone = std::find_if(speaker.events.rbegin(), speaker.events.rend(),
                                      [](const auto& e) { return e.second != 0; });
  ASSERT_NE(last_tone, speaker.events.rend());
  EXPECT_EQ(*last_tone, (std::pair<long long, int>{esc.Start() + 12450, 1020}));
}

TEST_F(PagingTest, ABadWaitIsANoteAndTheTenSecondPage) {
  setenv("NATTER_PAGE_WAIT", "forever", 1);
  keys.Reason("Hi\r");
  line->Feed("x");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(PageSysop(s));
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("NATTER_PAGE_WAIT");
  EXPECT_NE(said.find("NATTER_PAGE_WAIT=forever is not a number of seconds from 1 to 600; the "
                      "page lasts 10 seconds\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(clock.MonotonicMs() - keys.Start(), 10000);
  EXPECT_EQ(Dots(), 40);
}

// A page command that cannot be started, or that fails, is a note naming it; a
// page that ended without an answer runs the command with --missed, saying how.
TEST_F(PagingTest, APageCommandThatCannotStartOrFailsIsANote) {
  const std::string not_executable = (ScratchDir() / "page-sysop").string();
  std::ofstream(not_executable) << "#!/bin/sh\n";
  struct Case {
    std::string command;
    std::string note;
  };
  const Case cases[] = {
      {"/nonexistent/page-sysop --urgent",
       "NATTER_PAGE_COMMAND: /nonexistent/page-sysop --urgent could not be started: No such "
       "file or directory"},
      {"natter-no-such-page-command",
       "NATTER_PAGE_COMMAND: natter-no-such-page-command could not be started: No such file or "
       "directory"},
      {not_executable,
       "NATTER_PAGE_COMMAND: " + not_executable + " could not be started: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    setenv("NATTER_PAGE_COMMAND", c.command.c_str(), 1);
    PagingKeyboard answer(clock);
    answer.Reason("Hi\r");
    answer.At(150, ' ');
    s.keyboard = &answer;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(PageSysop(s));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.note + "\n");
    EXPECT_TRUE(s.PageCommands.empty());
  }

  // Exits 3 on its page, and is killed on its --missed run: both told once seen.
  setenv("NATTER_PAGE_COMMAND", "sh -c 'case $1 in --missed) kill -9 $$;; esac; exit 3' page", 1);
  PagingKeyboard nobody(clock);
  nobody.Reason("Hi\r");
  s.keyboard = &nobody;
  line->Feed("x");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(PageSysop(s));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!s.PageCommands.empty() && std::chrono::steady_clock::now() < deadline) {
    usleep(10000);
    CheckPageCommands(s);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("NATTER_PAGE_COMMAND: sh -c case $1 in --missed) kill -9 $$;; esac; exit "
                      "3 page exited with status 3\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("exit 3 page --missed was ended by signal 9 (Killed)\n"), std::string::npos)
      << said;
  unsetenv("NATTER_PAGE_COMMAND");
}

}  // namespace
}  // namespace natter
