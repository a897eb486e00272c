// Finding the caller's character set during the ANSI query, against emulated caller
// terminals: a UTF-8 one, a code page 437 one (whose screen must show nothing of
// the probe), one that answers only once, and one that does not answer.
#include <gtest/gtest.h>

#include <string>

#include "door/line/caller_terminal.h"
#include "door/screens/output.h"
#include "door/screens/screen.h"
#include "tests/door/door_fixture.h"

namespace natter {
namespace {

// A caller's ANSI terminal: draws what it is sent on a screen of its own (through
// UTF-8 decoding when it is a UTF-8 terminal) and answers cursor-position requests.
class EmulatedTerminal final : public Connection {
 public:
  // The count says how many cursor requests get an answer: 0 is a silent terminal, 1 answers the
  // query but not the probe, and 100 is more than a test uses up.
  EmulatedTerminal(bool utf8, int answers) : utf8_(utf8), answers_left_(answers) {
    screen.SetCursor(5, 10);  // where the board left the cursor
  }
  int ReadByte() override {
    if (answers_.empty()) return -1;
    int byte = static_cast<std::uint8_t>(answers_.front());
    answers_.erase(0, 1);
    return byte;
  }
  bool Write(const std::uint8_t* data, std::size_t size, int) override {
    const std::string_view request = "\x1b[6n";
    for (std::size_t i = 0; i < size; ++i) {
      written.push_back(static_cast<char>(data[i]));
      pending_.push_back(static_cast<char>(data[i]));
      if (!pending_.ends_with(request)) continue;
      pending_.resize(pending_.size() - request.size());
      // What came before the request is drawn first, so the answer gives the position after it.
      // After "\r\xC3\xA9" a UTF-8 terminal has drawn one character and reports column 2, a code
      // page 437 one has drawn two and reports column 3.
      Draw();
      if (answers_left_-- > 0)
        answers_ += "\x1b[" + std::to_string(screen.CursorRow()) + ";" +
                    std::to_string(screen.CursorColumn()) + "R";
    }
    Draw();
    return true;
  }
  bool Carrier() override { return true; }
  void SetHandshake(bool) override {}
  void DropDtr() override {}
  void Release() override {}
  int PollFd() const override { return -1; }

  PcConsole screen;
  std::string written;

 private:
  void Draw() {
    std::string glyphs;
    if (utf8_) {
      // The decoder is fed byte by byte and is a member, so a character split between two writes
      // is still put together. It yields the screen's own character codes.
      for (char c : pending_) decoder_.Take(static_cast<std::uint8_t>(c), &glyphs);
    } else {
      glyphs = pending_;
    }
    ansi_.Write(glyphs);
    pending_.clear();
  }

  bool utf8_;
  int answers_left_;
  // This draws on screen, which is declared earlier and therefore exists by the time it is bound
  // here.
  AnsiSys ansi_{screen};
  Utf8Decoder decoder_;
  std::string pending_;
  std::string answers_;
};

class CharsetDetectionTest : public DoorFixture {
 protected:
  // The returned terminal belongs to caller_kit, so the reference holds until the next call
  // replaces that kit.
  EmulatedTerminal& Caller(bool utf8, int answers = 100,
                           CallerCharset charset = CallerCharset::kAuto) {
    auto emulated = std::make_unique<EmulatedTerminal>(utf8, answers);
    EmulatedTerminal* raw = emulated.get();
    // The opener has to be copyable and a unique_ptr is not, so a shared_ptr holds it. The
    // connection can be handed out once. The fixture's clock drives the layer, which lets the
    // tests compare waiting times exactly.
    auto layer = std::make_shared<std::unique_ptr<Connection>>(std::make_unique<CallerTerminal>(
        std::move(emulated), charset, [this] { return clock.MonotonicMs(); }));
    caller_kit =
        std::make_unique<SerialKit>([layer](int, int*, std::string*) { return std::move(*layer); });
    caller_kit->SioRxBuf(0, 1);
    caller_kit->SioReset(0, 255);
    s.kit = caller_kit.get();
    return *raw;
  }

  // Rows are joined without separators, and just the characters are compared, not their colours.
  std::string ScreenText(const PcConsole& screen) {
    std::string text;
    for (int row = 1; row <= screen.Rows(); ++row)
      for (int column = 1; column <= PcConsole::kColumns; ++column)
        text.push_back(static_cast<char>(screen.CharAt(row, column)));
    return text;
  }

  std::unique_ptr<SerialKit> caller_kit;
  // The request is followed by four backspaces, which take the cursor from column 10 to column 6.
  const std::string kQuery = "\x1b[6n\b\b\b\b";
};

TEST_F(CharsetDetectionTest, AUtf8TerminalMovesOneColumnForTheProbe) {
  EmulatedTerminal& caller = Caller(true);
  const std::int64_t before = clock.MonotonicMs();
  EXPECT_TRUE(DetectAnsi(s, port));
  // Less than the full 500 ms shows that the answers ended the waiting.
  EXPECT_LT(clock.MonotonicMs() - before, 500);
  EXPECT_EQ(s.kit->Charset(port), CallerCharset::kUtf8);
  EXPECT_EQ(caller.screen.CursorRow(), 5);
  // The probe is drawn at column 1, so column 6 means that the cursor was put back to where the
  // backspaces had left it.
  EXPECT_EQ(caller.screen.CursorColumn(), 6);
  EXPECT_EQ(ComRead(s, port), 0) << "an answer was typed";
  // From now on the box characters reach it as their Unicode characters.
  caller.written.clear();
  WriteBoth(s, port, "\xC9\xCD\xBB");
  s.kit->Flush();
  EXPECT_EQ(caller.written, "\u2554\u2550\u2557");
  EXPECT_EQ(caller.screen.CharAt(5, 6), 0xC9);
  EXPECT_EQ(caller.screen.CharAt(5, 8), 0xBB);
}

TEST_F(CharsetDetectionTest, ACodePage437TerminalGetsTodaysBytesAndSeesNothingOfTheProbe) {
  EmulatedTerminal& caller = Caller(false);
  EXPECT_TRUE(DetectAnsi(s, port));
  // The probe's two bytes appear as two characters in columns 1 and 2, so the second answer says
  // column 3. Two spaces then blank them and the cursor returns to column 6, four left of the 10
  // in the first answer.
  EXPECT_EQ(s.kit->Charset(port), CallerCharset::kCp437);
  // Today's query, then the probe and its clean-up.
  EXPECT_EQ(caller.written, kQuery + "\r\xC3\xA9\x1b[6n\r  \x1b[5;6f");
  // The screen as the query alone leaves it: blank, the cursor four columns left.
  EmulatedTerminal today(false, 0);
  // This second terminal gets the query alone and serves as the picture to compare with.
  today.Write(reinterpret_cast<const std::uint8_t*>(kQuery.data()), kQuery.size(), 0);
  EXPECT_EQ(ScreenText(caller.screen), ScreenText(today.screen));
  EXPECT_EQ(caller.screen.CursorRow(), today.screen.CursorRow());
  EXPECT_EQ(caller.screen.CursorColumn(), today.screen.CursorColumn());
  caller.written.clear();
  WriteBoth(s, port, "\xC9\xCD\xBB");
  s.kit->Flush();
  EXPECT_EQ(caller.written, "\xC9\xCD\xBB");
}

TEST_F(CharsetDetectionTest, AProbeLeftUnansweredKeepsCodePage437) {
  EmulatedTerminal& caller = Caller(true, 1);
  const std::int64_t before = clock.MonotonicMs();
  EXPECT_TRUE(DetectAnsi(s, port));
  // The first answer comes at once, so the whole 500 ms is spent on the probe.
  EXPECT_EQ(clock.MonotonicMs() - before, 500);
  EXPECT_EQ(s.kit->Charset(port), CallerCharset::kCp437);
  // The clean-up is sent even though the probe got no answer.
  EXPECT_EQ(caller.screen.CursorColumn(), 6);
}

TEST_F(CharsetDetectionTest, NoAnswerMeansNoProbe) {
  EmulatedTerminal& caller = Caller(true, 0);
  const std::int64_t before = clock.MonotonicMs();
  EXPECT_FALSE(DetectAnsi(s, port));
  EXPECT_EQ(clock.MonotonicMs() - before, 500);
  // No probe byte went out, so a caller without ANSI is not shown stray characters.
  EXPECT_EQ(caller.written, kQuery);
  EXPECT_EQ(s.kit->Charset(port), CallerCharset::kCp437);
}

TEST_F(CharsetDetectionTest, AFixedCharacterSetAsksExactlyAsToday) {
  for (CallerCharset charset : {CallerCharset::kCp437, CallerCharset::kUtf8}) {
    EmulatedTerminal& caller = Caller(charset == CallerCharset::kUtf8, 100, charset);
    const std::int64_t before = clock.MonotonicMs();
    EXPECT_TRUE(DetectAnsi(s, port));
    // With a fixed set the full 500 ms passes even though the terminal answers, and the answer is
    // thrown away instead of reaching ComRead.
    EXPECT_EQ(clock.MonotonicMs() - before, 500);
    EXPECT_EQ(caller.written, kQuery);
    EXPECT_EQ(s.kit->Charset(port), charset);
    EXPECT_EQ(ComRead(s, port), 0) << "the answer was typed";
  }
}

TEST_F(CharsetDetectionTest, ACallerSaidToHaveAnsiIsProbedWithoutTheQuery) {
  EmulatedTerminal& caller = Caller(true);
  DetectCallerCharset(s, port);
  EXPECT_EQ(s.kit->Charset(port), CallerCharset::kUtf8);
  // Without the query the position is still asked for first, as the clean-up needs it. No
  // backspaces were sent, so the cursor goes back to column 10 and not 6.
  EXPECT_EQ(caller.written, "\x1b[6n\r\xC3\xA9\x1b[6n\r  \x1b[5;10f");
  EXPECT_EQ(caller.screen.CursorColumn(), 10);
  // Found once, never asked again.
  caller.written.clear();
  DetectCallerCharset(s, port);
  EXPECT_EQ(caller.written, "");
}

}  // namespace
}  // namespace natter
