// The caller's terminal layer over a scripted line: answers to cursor-position
// requests taken out of the typing (on time, late, broken, a lone ESC), and the
// character set on the way out and in.
#include "door/line/caller_terminal.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/pc/clock.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_connection.h"

namespace natter {
namespace {

class CallerTerminalTest : public ::testing::Test {
 protected:
  void Make(CallerCharset charset) {
    auto fake = std::make_unique<FakeConnection>();
    line = fake.get();
    terminal = std::make_unique<CallerTerminal>(std::move(fake), charset,
                                                [this] { return clock.MonotonicMs(); });
  }
  void Send(std::string_view bytes) {
    terminal->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
  }
  // What the door reads now.
  std::string Typed() {
    std::string got;
    for (int b = terminal->ReadByte(); b >= 0; b = terminal->ReadByte())
      got.push_back(static_cast<char>(b));
    return got;
  }

  FakeClock clock;
  FakeConnection* line = nullptr;
  std::unique_ptr<CallerTerminal> terminal;
};

TEST_F(CallerTerminalTest, AnAnswerToTheDoorsRequestIsNotTyped) {
  Make(CallerCharset::kCp437);
  Send("\x1b[6n\b\b\b\b");
  line->Feed("\x1b[4;1Rhello");
  EXPECT_EQ(Typed(), "hello");
  std::vector<CursorReport> reports = terminal->TakeCursorReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].row, 4);
  EXPECT_EQ(reports[0].column, 1);
}

TEST_F(CallerTerminalTest, ALateAnswerIsTakenOutToo) {
  Make(CallerCharset::kCp437);
  Send("\x1b[6n");
  clock.Advance(3000);
  line->Feed("x\x1b[24;80Ry");
  EXPECT_EQ(Typed(), "xy");
  EXPECT_EQ(terminal->TakeCursorReports().size(), 1u);
}

TEST_F(CallerTerminalTest, WithoutAnOutstandingRequestEscapesAreTyped) {
  Make(CallerCharset::kCp437);
  line->Feed("\x1b[4;1R");
  EXPECT_EQ(Typed(), "\x1b[4;1R");
  // A request answered once: the second report is the caller's own.
  Send("\x1b[6n");
  line->Feed("\x1b[4;1R\x1b[4;1R");
  EXPECT_EQ(Typed(), "\x1b[4;1R");
  // A request long unanswered no longer holds anything back.
  Send("\x1b[6n");
  clock.Advance(CallerTerminal::kAnswerWindowMs);
  line->Feed("\x1b[A");
  EXPECT_EQ(Typed(), "\x1b[A");
}

TEST_F(CallerTerminalTest, WhatOnlyLooksLikeAnAnswerIsTypedWhole) {
  const std::string typed[] = {"\x1b[A",    "\x1b[4R",       "\x1b[;1R",
                               "\x1b[4;R",  "\x1b[12345;1R", std::string("\x1b") + "x",
                               "\x1b[4;1H", "\x1b\x1b[4;1R"};
  for (const std::string& t : typed) {
    SCOPED_TRACE(t);
    Make(CallerCharset::kCp437);
    Send("\x1b[6n");
    line->Feed(t);
    // The last case holds an answer behind a typed ESC: only the ESC is typed.
    EXPECT_EQ(Typed(), t == "\x1b\x1b[4;1R" ? "\x1b" : t);
  }
}

TEST_F(CallerTerminalTest, ARequestSplitAcrossWritesIsSeen) {
  Make(CallerCharset::kCp437);
  Send("abc\x1b[");
  Send("6");
  Send("n");
  line->Feed("\x1b[1;1R");
  EXPECT_EQ(Typed(), "");
}

TEST_F(CallerTerminalTest, ALoneEscapeIsHeldOnlyBriefly) {
  Make(CallerCharset::kCp437);
  Send("\x1b[6n");
  line->Feed("\x1b");
  EXPECT_EQ(Typed(), "");
  EXPECT_FALSE(terminal->HasBuffered());
  clock.Advance(CallerTerminal::kHoldMs);
  EXPECT_EQ(Typed(), "\x1b");
  // An answer cut in two by the line still arrives as one.
  Send("\x1b[6n");
  line->Feed("\x1b[1");
  EXPECT_EQ(Typed(), "");
  clock.Advance(100);
  line->Feed("0;5R!");
  EXPECT_EQ(Typed(), "!");
}

TEST_F(CallerTerminalTest, AUtf8CallerGetsGlyphsAndTypesCodePage437) {
  Make(CallerCharset::kUtf8);
  Send("\x1b[1;34m\xC9\xCD\xBB\r\n\a");
  EXPECT_EQ(line->written, "\x1b[1;34m\u2554\u2550\u2557\r\n\a");
  line->Feed("caf\xC3\xA9 \xE2\x82\xAC\r");
  EXPECT_EQ(Typed(), "caf\x82 ?\r");
}

TEST_F(CallerTerminalTest, ACharacterSplitAcrossReadsWaitsForItsEnd) {
  Make(CallerCharset::kUtf8);
  line->Feed("a\xE2\x95");
  EXPECT_EQ(Typed(), "a");
  line->Feed("\x90");
  EXPECT_EQ(Typed(), "\xCD");
  // A character whose end never comes is given up on, not waited for forever.
  line->Feed("\xC3");
  EXPECT_EQ(Typed(), "");
  clock.Advance(CallerTerminal::kHoldMs);
  EXPECT_EQ(Typed(), "?");
}

TEST_F(CallerTerminalTest, CodePage437AndAutoPassEveryByte) {
  for (CallerCharset charset : {CallerCharset::kCp437, CallerCharset::kAuto}) {
    Make(charset);
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    Send(all);
    EXPECT_EQ(line->written, all);
    line->Feed(all);
    EXPECT_EQ(Typed(), all);
  }
}

TEST_F(CallerTerminalTest, BytesTakenBeforeAHangUpAreStillDelivered) {
  Make(CallerCharset::kCp437);
  Send("\x1b[6n");
  line->Feed("\x1b[A");
  line->carrier = false;
  EXPECT_EQ(terminal->ReadByte(), 0x1b);
  EXPECT_TRUE(terminal->HasBuffered());
  EXPECT_TRUE(terminal->Carrier());
  EXPECT_EQ(Typed(), "[A");
  EXPECT_FALSE(terminal->Carrier());
}

}  // namespace
}  // namespace natter
