// The real terminal on a pty: taking it (raw mode, alternate screen), drawing
// code page 437, decoding keys, and giving it back exactly as it was on Close,
// on Suspend and through the release handlers that signals and run-time errors
// use.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/terminal.h"
#include "platform/pc/pc_console.h"
#include "platform/pc/run_error.h"
#include "tests/platform/console/console_test_env.h"

namespace natter {
namespace {

class TerminalOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    console_test::ClearDoorEnvironment();
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    char name[128];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, &ws), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    ::setenv("NATTER_CONSOLE", name, 1);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
  }
  void TearDown() override {
    terminal_.reset();
    console_test::ClearDoorEnvironment();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  void Open() {
    terminal_ = Terminal::Open(console_);
    ASSERT_NE(terminal_, nullptr);
  }

  // What the terminal sent: waits for the first byte (for as long as a loaded
  // machine may take), then takes everything until the pty stays quiet for 50 ms.
  std::string Output() {
    std::string out;
    const console_test::Deadline deadline(console_test::kPatienceMs);
    for (int wait = 10000;;) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, std::min(wait, deadline.LeftMs(wait))) <= 0) break;
      char buf[65536];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      wait = 50;
    }
    return out;
  }

  void Type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    pollfd p{terminal_->keyboard().PollFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, static_cast<int>(console_test::kPatienceMs)), 1);
  }

  bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
  }

  termios Now() {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

  int master_ = -1, slave_ = -1;
  termios before_{};
  PcConsole console_;
  std::unique_ptr<Terminal> terminal_;
};

TEST_F(TerminalOnPty, TakesTheTerminalRawInTheAlternateScreen) {
  Open();
  terminal_->Render();
  std::string out = Output();
  EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos);
  termios t = Now();
  EXPECT_EQ(t.c_lflag & (ISIG | IEXTEN | ICANON | ECHO), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(terminal_->TerminalRows(), 25);
}

TEST_F(TerminalOnPty, CloseGivesTheTerminalBackAsItWas) {
  Open();
  terminal_->Render();
  Output();
  terminal_->Close();
  std::string out = Output();
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);
  EXPECT_TRUE(SameSettings(Now(), before_));
  terminal_->Close();  // twice is harmless
  terminal_.reset();
  EXPECT_TRUE(SameSettings(Now(), before_));
}

TEST_F(TerminalOnPty, ReleaseHandlersGiveItBackWithoutCurses) {
  Open();
  terminal_->Render();
  Output();
  RunReleaseHandlers();  // what a signal or a run-time error does
  std::string out = Output();
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
  EXPECT_TRUE(SameSettings(Now(), before_));
  terminal_.reset();
  EXPECT_TRUE(SameSettings(Now(), before_));
  pollfd p{master_, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 50), 0);  // and nothing more is written
}

TEST_F(TerminalOnPty, SuspendAndResume) {
  Open();
  console_.Write("hello");
  terminal_->Render();
  Output();
  terminal_->Suspend();
  EXPECT_NE(Output().find("\x1b[?1049l"), std::string::npos);
  EXPECT_TRUE(SameSettings(Now(), before_));
  terminal_->Resume();
  std::string out = Output();
  EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(out.find("hello"), std::string::npos);  // drawn anew in full
  EXPECT_EQ(Now().c_lflag & ICANON, 0u);
}

TEST_F(TerminalOnPty, DrawsCodePage437AndOnlyWhatChanged) {
  Open();
  console_.SetCell(1, 1, 0xC9, 0x1E);
  console_.SetCell(1, 2, 0x01, 0x1E);
  terminal_->Render();
  std::string out = Output();
  EXPECT_NE(out.find("\u2554\u263A"), std::string::npos);
  console_.SetCell(5, 5, 'Q', 0x07);
  terminal_->Render();
  out = Output();
  EXPECT_NE(out.find('Q'), std::string::npos);
  EXPECT_EQ(out.find("\u2554"), std::string::npos);
  EXPECT_LE(out.size(), 40u);
  terminal_->Render();  // nothing changed: nothing sent
  pollfd p{master_, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 50), 0);
}

// The numbers of every SGR sequence in out, in order.
std::vector<int> SgrNumbers(const std::string& out) {
  std::vector<int> numbers;
  for (std::size_t at = out.find("\x1b["); at != std::string::npos;
       at = out.find("\x1b[", at + 1)) {
    std::size_t end = out.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || out[end] != 'm') continue;
    std::string params = out.substr(at + 2, end - at - 2) + ";";
    int n = 0;
    for (char c : params) {
      if (c == ';') {
        numbers.push_back(n);
        n = 0;
      } else {
        n = n * 10 + (c - '0');
      }
    }
  }
  return numbers;
}

TEST_F(TerminalOnPty, ColorsFromTheTerminalsOwnDescription) {
  struct Case {
    const char* term;
    std::vector<int> yellow_on_blue;  // 0x1E
  };
  // 16 colors: bright yellow itself; 8: yellow made bright by bold.
  // A terminal that cannot place the cursor is drawn as xterm.
  const Case cases[] = {
      {"xterm-256color", {93, 44}}, {"xterm", {1, 33, 44}}, {"dumb", {1, 33, 44}}};
  for (const Case& c : cases) {
    ::setenv("TERM", c.term, 1);
    console_.SetCell(1, 1, 'Y', 0x1E);
    Open();
    terminal_->Render();
    std::vector<int> numbers = SgrNumbers(Output());
    for (int n : c.yellow_on_blue) {
      EXPECT_NE(std::find(numbers.begin(), numbers.end(), n), numbers.end()) << c.term << " " << n;
    }
    terminal_.reset();
    Output();
  }
}

TEST_F(TerminalOnPty, LineDrawingSetWithoutUnicode) {
  ::setenv("LC_ALL", "C", 1);
  Open();
  console_.SetCell(1, 1, 0xC9, 0x07);
  console_.SetCell(1, 2, 0x82, 0x07);  // é
  terminal_->Render();
  std::string out = Output();
  EXPECT_EQ(out.find("\u2554"), std::string::npos);
  // xterm's line-drawing set (ESC ( 0, or shift out), 'l' for the corner, then
  // back to ASCII for the e.
  std::size_t set = out.find("\x1b(0");
  if (set == std::string::npos) set = out.find('\x0e');
  ASSERT_NE(set, std::string::npos);
  std::size_t corner = out.find('l', set);
  ASSERT_NE(corner, std::string::npos);
  EXPECT_NE(out.find('e', corner), std::string::npos);
}

// A terminal smaller than the screen says so on its last row, and shows the cell
// the program keeps in view for as long as the cursor stays where it was then: a
// clock drawn at the top right does not move the view, the next write does.
TEST_F(TerminalOnPty, SmallTerminalKeepsTheNamedCellInViewAndSaysItIsSmall) {
  winsize ws{};
  ws.ws_row = 20;
  ws.ws_col = 60;
  ASSERT_EQ(::ioctl(slave_, TIOCSWINSZ, &ws), 0);
  Open();
  console_.SetCursor(3, 1);
  console_.Write("hello");
  // The clock, as the chat draws it: the cursor is left after it.
  console_.SetCursor(1, 73);
  console_.Write("11:00am");
  terminal_->KeepInView(3, 6);
  terminal_->Render();
  std::string out = Output();
  EXPECT_NE(out.find("hello"), std::string::npos)
      << "the kept cell's row was not shown from its left";
  EXPECT_NE(out.find("Terminal smaller than 80x25; the view follows the cursor"),
            std::string::npos);
  // Anything that moves the cursor takes the view with it.
  console_.SetCursor(10, 75);
  console_.Write("X");
  terminal_->Render();
  out = Output();
  EXPECT_NE(out.find("11:00am"), std::string::npos)
      << "the view did not follow the cursor to the right";
  // Named again, the cell brings the view back without a change of the model;
  // row 0 follows the cursor again at once.
  terminal_->KeepInView(10, 1);
  terminal_->Render();
  EXPECT_NE(Output().find("hello"), std::string::npos) << "the view did not come back to the left";
  terminal_->KeepInView(0, 0);
  terminal_->Render();
  EXPECT_NE(Output().find("11:00am"), std::string::npos)
      << "the view did not follow the cursor again";
}

TEST_F(TerminalOnPty, KeysBecomePcCodes) {
  Open();
  EXPECT_FALSE(terminal_->keyboard().KeyPressed());
  Type("\x1bOP");
  EXPECT_TRUE(terminal_->keyboard().KeyPressed());
  EXPECT_EQ(terminal_->keyboard().ReadKey(), 0);
  EXPECT_EQ(terminal_->keyboard().ReadKey(), 59);
  Type("\x16\x03\r");
  EXPECT_EQ(terminal_->keyboard().ReadKey(), 22);
  EXPECT_EQ(terminal_->keyboard().ReadKey(), 3);
  EXPECT_EQ(terminal_->keyboard().ReadKey(), 13);
  EXPECT_FALSE(terminal_->keyboard().KeyPressed());
  // A lone ESC is held back; the wait it asks for is the short ESC delay.
  Type("\x1b");
  EXPECT_FALSE(terminal_->keyboard().KeyPressed());
  EXPECT_LE(terminal_->keyboard().PollTimeoutMs(), 50);
  EXPECT_GE(terminal_->keyboard().PollTimeoutMs(), 1);
}

TEST_F(TerminalOnPty, KeyAlreadyTypedIsHandedOverBeforeAnyDrawing) {
  Open();
  terminal_->Render();
  Output();
  Type("a");
  console_.Write("changed");
  EXPECT_EQ(terminal_->keyboard().ReadKey(), 'a');
  pollfd p{master_, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 50), 0);  // the drawing waits for the next wait
  terminal_->Render();
  EXPECT_NE(Output().find("changed"), std::string::npos);
}

// A key that comes in while the screen is drawn, after the loop last asked, is read
// by the drawing; the wait that follows must not sleep on it.
TEST_F(TerminalOnPty, AKeyTakenWhileDrawingCutsTheNextWaitShort) {
  Open();
  EXPECT_FALSE(terminal_->keyboard().KeyPressed());
  Type("a");
  console_.Write("changed");
  terminal_->Render();
  EXPECT_EQ(terminal_->keyboard().PollTimeoutMs(), 0);
  EXPECT_EQ(terminal_->keyboard().ReadKey(), 'a');
  EXPECT_NE(terminal_->keyboard().PollTimeoutMs(), 0);
}

TEST(TerminalOpen, NoTerminalDeviceMeansHeadless) {
  console_test::ClearDoorEnvironment();
  ::setenv("NATTER_CONSOLE", "/dev/null", 1);
  PcConsole console;
  EXPECT_EQ(Terminal::Open(console), nullptr);
  ::unsetenv("NATTER_CONSOLE");
}

}  // namespace
}  // namespace natter
