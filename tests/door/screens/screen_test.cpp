// The screen primitives: the caller's byte stream and the local screen they leave.
#include "door/screens/screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "door/line/caller_terminal.h"
#include "door/screens/output.h"
#include "tests/door/door_fixture.h"
#include "tests/fakes/fake_clock.h"

namespace natter {
namespace {

// These tests call the screen primitives and check both results: the bytes sent to the caller and
// the local console's cells and cursor. Most primitives depend on AnsiMode, and some on the
// carrier, so tests switch these between calls. Where the bytes alone say little, they are
// replayed on a second console and compared with the local one. The last tests cover DetectAnsi,
// which asks the caller's terminal a question and waits on the fake clock; they swap in a line
// that answers at a chosen moment.
const std::string kEsc = "\x1b";

class ScreenTest : public DoorFixture {
 protected:
  // The caller's screen: what was sent, drawn by an ANSI terminal of its own.
  std::unique_ptr<PcConsole> CallerScreen() {
    auto screen = std::make_unique<PcConsole>();
    AnsiSys terminal(*screen);
    // Sent is used here and not TakeSent, so the caller's bytes are still there for later checks.
    terminal.Write(Sent());
    return screen;
  }
};

TEST_F(ScreenTest, ClearScreenClearsBothSidesInEitherMode) {
  struct Case {
    bool ansi;
    bool carrier;
    std::string sent;
  };
  // The last case has no carrier: nothing is sent, yet the local screen must still be cleared.
  const Case cases[] = {{true, true, kEsc + "[2J"}, {false, true, "\f"}, {true, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.size());
    s.session.AnsiMode = c.ansi;
    line->carrier = c.carrier;
    s.console.Write("old text");
    // Starting away from the home position makes the cursor checks below fail if nothing is done.
    s.console.SetCursor(7, 9);
    ClearScreen(s, port);
    EXPECT_EQ(TakeSent(), c.sent);
    EXPECT_EQ(ScreenRow(1), std::string(80, ' '));
    EXPECT_EQ(s.console.CursorRow(), 1);
    EXPECT_EQ(s.console.CursorColumn(), 1);
  }
}

TEST_F(ScreenTest, GotoRowColMovesBothCursorsOnlyInAnsiMode) {
  GotoRowCol(s, port, 5, 12);
  EXPECT_EQ(TakeSent(), kEsc + "[5;12f");
  EXPECT_EQ(s.console.CursorRow(), 5);
  EXPECT_EQ(s.console.CursorColumn(), 12);

  s.session.AnsiMode = false;
  GotoRowCol(s, port, 9, 3);
  EXPECT_EQ(TakeSent(), "");
  // The cursor still stands where the ANSI call put it, at row 5, column 12.
  EXPECT_EQ(s.console.CursorRow(), 5);
  EXPECT_EQ(s.console.CursorColumn(), 12);
}

TEST_F(ScreenTest, GotoRowColOffTheScreenLeavesTheLocalCursorAndSkipsTheCarrierTest) {
  s.console.SetCursor(2, 2);
  // Row 30 is off the local screen, so that cursor stays put, but the caller is sent the sequence
  // unchanged.
  GotoRowCol(s, port, 30, 1);
  EXPECT_EQ(s.console.CursorRow(), 2);
  line->carrier = false;
  // Unlike ClearScreen, the cursor move is sent even after the carrier is lost, so both sequences
  // are expected.
  GotoRowCol(s, port, 4, 4);
  EXPECT_EQ(TakeSent(), kEsc + "[30;1f" + kEsc + "[4;4f");
}

TEST_F(ScreenTest, SetColorSendsTheColorOnlyInAnsiMode) {
  SetColor(s, port, 30);
  EXPECT_EQ(TakeSent(), kEsc + "[1;33m" + kEsc + "[44m");
  s.session.AnsiMode = false;
  SetColor(s, port, 30);
  EXPECT_EQ(TakeSent(), "");
}

TEST_F(ScreenTest, WriteAtPrecedesTheTextByCursorAndColor) {
  WriteAt(s, port, 3, 10, 14, "x");
  EXPECT_EQ(TakeSent(), kEsc + "[3;10f" + kEsc + "[1;33m" + kEsc + "[40mx");
  EXPECT_EQ(CharAt(3, 10), 'x');
  EXPECT_EQ(AttrAt(3, 10), 14);

  s.session.AnsiMode = false;
  // For a plain caller the position and color are dropped and the text goes out alone, wherever
  // the cursor is.
  WriteAt(s, port, 8, 8, 14, "y");
  EXPECT_EQ(TakeSent(), "y");
}

TEST_F(ScreenTest, DrawBoxWithSidesDrawsTheSameFrameOnBothScreens) {
  // The arguments run top, left, bottom, right, color, style. Columns 1 to 78 leave 76 between the
  // corners.
  DrawBox(s, port, 3, 1, 5, 78, 3, 3);
  EXPECT_EQ(ScreenRow(3, 1, 78), "\xC9" + std::string(76, '\xCD') + "\xBB");
  EXPECT_EQ(ScreenRow(4, 1, 78), "\xBA" + std::string(76, ' ') + "\xBA");
  EXPECT_EQ(ScreenRow(5, 1, 78), "\xC8" + std::string(76, '\xCD') + "\xBC");
  EXPECT_EQ(ScreenRow(2), std::string(80, ' '));
  EXPECT_EQ(ScreenRow(6), std::string(80, ' '));
  EXPECT_EQ(AttrAt(4, 78), 3);
  EXPECT_EQ(AttrAt(3, 40), 3);

  // The caller's bytes must rebuild the same cells, blanks and attributes included, also in the
  // rows just outside the box.
  auto caller = CallerScreen();
  for (int row = 1; row <= 6; ++row)
    for (int column = 1; column <= 80; ++column) {
      EXPECT_EQ(caller->CharAt(row, column), CharAt(row, column)) << row << "," << column;
      EXPECT_EQ(caller->AttrAt(row, column), AttrAt(row, column)) << row << "," << column;
    }
}

TEST_F(ScreenTest, DrawBoxWithoutSidesDrawsTheTwoEdgesOnly) {
  struct Case {
    const char* name;
    int top, bottom;
    std::uint8_t style;
  };
  // Style 3 draws sides in the test above and style 2 does not. Style 128 is -128 as a signed
  // byte, so it falls below that limit too. Style 4 has no row between 10 and 11 to put sides on.
  const Case cases[] = {
      {"style 2", 10, 14, 2},
      {"no inner row", 10, 11, 4},
      {"style 128 is negative", 10, 14, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.console.ClrScr();
    TakeSent();
    DrawBox(s, port, c.top, 5, c.bottom, 9, 7, c.style);
    // Columns 5 to 9 leave 6, 7 and 8 for the edge; the corner cells stay blank.
    const std::string edge(3, '\xCD');
    EXPECT_EQ(ScreenRow(c.top, 5, 9), " " + edge + " ");
    EXPECT_EQ(ScreenRow(c.bottom, 5, 9), " " + edge + " ");
    for (int row = c.top + 1; row < c.bottom; ++row) EXPECT_EQ(ScreenRow(row, 5, 9), "     ");
    // The color is sent once, then each edge with its own cursor move to column 6.
    EXPECT_EQ(TakeSent(), kEsc + "[0;37m" + kEsc + "[40m" + kEsc + "[" + std::to_string(c.top) +
                              ";6f" + edge + kEsc + "[" + std::to_string(c.bottom) + ";6f" + edge);
  }
}

TEST_F(ScreenTest, DrawBoxDoesNothingForAPlainCaller) {
  s.session.AnsiMode = false;
  DrawBox(s, port, 3, 1, 5, 78, 3, 3);
  EXPECT_EQ(TakeSent(), "");
  EXPECT_EQ(ScreenRow(3), std::string(80, ' '));
}

TEST_F(ScreenTest, DetectAnsiAsksTheLineAloneAndTakesOneByte) {
  line->Feed("\x1b[12;1R");
  std::int64_t before = clock.MonotonicMs();
  EXPECT_TRUE(DetectAnsi(s, port));
  // ESC [6n asks the terminal for its cursor position; four backspaces follow it.
  EXPECT_EQ(TakeSent(), "\x1b[6n\b\b\b\b");
  // The full 500 ms pass even though the answer was waiting from the start.
  EXPECT_EQ(clock.MonotonicMs() - before, 500);
  EXPECT_EQ(ScreenRow(1), std::string(80, ' '));
  // Only the ESC was taken, so the rest of the answer remains as input.
  EXPECT_EQ(ComRead(s, port), '[');
}

TEST_F(ScreenTest, DetectAnsiIsFalseForOtherAnswersAndSilence) {
  line->Feed("x");
  EXPECT_FALSE(DetectAnsi(s, port));
  // The first call used up the "x", so this one meets silence.
  EXPECT_FALSE(DetectAnsi(s, port));
}

TEST_F(ScreenTest, DetectAnsiSendsNothingWithoutAnOpenPort) {
  // Port 1 was never opened; in both cases the call must return without the 500 ms wait.
  for (std::uint8_t p : {kLocalMode, std::uint8_t{1}}) {
    SCOPED_TRACE(static_cast<int>(p));
    std::int64_t before = clock.MonotonicMs();
    EXPECT_FALSE(DetectAnsi(s, p));
    EXPECT_EQ(clock.MonotonicMs(), before);
  }
  EXPECT_EQ(TakeSent(), "");
}

// A line whose answer arrives at a set moment of the fake clock.
class LateConnection final : public Connection {
 public:
  LateConnection(const FakeClock& clock, std::int64_t ready_at, std::string answer)
      : clock_(clock), ready_at_(ready_at), answer_(std::move(answer)) {}
  int ReadByte() override {
    if (clock_.MonotonicMs() < ready_at_ || answer_.empty()) return -1;
    // The cast keeps bytes from 0x80 up positive, so none can be mistaken for the -1 that means no
    // byte.
    int byte = static_cast<std::uint8_t>(answer_.front());
    answer_.erase(0, 1);
    return byte;
  }
  bool Write(const std::uint8_t*, std::size_t, int) override { return true; }
  bool Carrier() override { return true; }
  void SetHandshake(bool) override {}
  void DropDtr() override {}
  void Release() override {}
  int PollFd() const override { return -1; }

 private:
  // Held by reference, so the answer becomes readable as soon as the test moves the clock.
  const FakeClock& clock_;
  std::int64_t ready_at_;
  std::string answer_;
};

TEST_F(ScreenTest, ALateAnswerIsNotAnsiAndIsReadLaterAsInput) {
  SerialKit late_kit([this](int, int*, std::string*) -> std::unique_ptr<Connection> {
    // The answer comes 501 ms after the line is made, one more than DetectAnsi waits.
    return std::make_unique<LateConnection>(clock, clock.MonotonicMs() + 501, "\x1b[");
  });
  late_kit.SioRxBuf(0, 1);
  late_kit.SioReset(0, 255);
  s.kit = &late_kit;
  EXPECT_FALSE(DetectAnsi(s, port));
  // This last millisecond makes the answer due, and its ESC (27) is then read like a typed key.
  clock.Advance(1);
  EXPECT_EQ(ComRead(s, port), 27);
  EXPECT_EQ(ComRead(s, port), '[');
}

// On a real line the answer is not typed, also when it comes late; the door still
// takes a late answer as no answer.
TEST_F(ScreenTest, TheAnswerIsNeverTypedOnTimeOrLate) {
  // 100 ms is in time, 501 just misses the wait and 3000 comes long after it.
  for (std::int64_t delay : {100, 501, 3000}) {
    SCOPED_TRACE(delay);
    SerialKit late_kit([this, delay](int, int*, std::string*) -> std::unique_ptr<Connection> {
      // CallerTerminal sits between the kit and the line and keeps the position report out of the
      // input, so "x" is the one byte left to read.
      return std::make_unique<CallerTerminal>(
          std::make_unique<LateConnection>(clock, clock.MonotonicMs() + delay, "\x1b[12;1Rx"),
          CallerCharset::kCp437, [this] { return clock.MonotonicMs(); });
    });
    late_kit.SioRxBuf(0, 1);
    late_kit.SioReset(0, 255);
    s.kit = &late_kit;
    EXPECT_EQ(DetectAnsi(s, port), delay < 500);
    // DetectAnsi has already used 500 ms, so adding the whole delay puts the clock past the
    // arrival in each case.
    clock.Advance(delay);
    EXPECT_EQ(ComRead(s, port), 'x');
    EXPECT_EQ(ComRead(s, port), 0);
  }
}

}  // namespace
}  // namespace natter
