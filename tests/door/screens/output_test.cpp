// Output routing and remote input: what reaches the caller's line and the local
// screen, the order in which keys are read, and the wait between passes.
#include "door/screens/output.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "door/line/serial_lines.h"
#include "tests/door/door_fixture.h"

namespace natter {
namespace {

class OutputTest : public DoorFixture {};

TEST_F(OutputTest, WriteBothSendsTheSameBytesToTheLineAndTheLocalScreen) {
  WriteBoth(s, port, "|12Hi");
  EXPECT_EQ(TakeSent(), "\x1b[1;31m\x1b[40mHi");
  EXPECT_EQ(ScreenRow(1, 1, 3), "Hi ");
  EXPECT_EQ(AttrAt(1, 1), 0x0C);
}

TEST_F(OutputTest, WithoutCarrierNothingIsWrittenAnywhereExceptInLocalMode) {
  struct Case {
    const char* name;
    std::uint8_t port;
    bool carrier;
    bool shown_locally;
  };
  const Case cases[] = {
      {"open port, carrier lost", 0, false, false},
      {"port never opened", 1, true, false},
      {"local mode", kLocalMode, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line->carrier = c.carrier;
    s.console.ClrScr();
    WriteBoth(s, c.port, "Hello");
    EXPECT_EQ(TakeSent(), "");
    EXPECT_EQ(ScreenRow(1, 1, 5), c.shown_locally ? "Hello" : "     ");
  }
}

TEST_F(OutputTest, ALoneBellRingsOnlyTheCaller) {
  WriteBoth(s, port, "\a");
  EXPECT_EQ(TakeSent(), "\a");
  EXPECT_EQ(s.console.TakeBells(), 0);

  WriteBoth(s, port, "A\a");
  EXPECT_EQ(TakeSent(), "A\a");
  EXPECT_EQ(s.console.TakeBells(), 1);
  EXPECT_EQ(CharAt(1, 1), 'A');
}

TEST_F(OutputTest, MacroValuesAreNotScannedForColorCodes) {
  s.session.UserName = "|12Bob";
  WriteBoth(s, port, "@H");
  EXPECT_EQ(TakeSent(), "|12Bob");
  EXPECT_EQ(ScreenRow(1, 1, 6), "|12Bob");
}

TEST_F(OutputTest, ATypedAtSignVanishesAndATypedBarIsShown) {
  WriteBoth(s, port, "@");
  EXPECT_EQ(TakeSent(), "");
  WriteBoth(s, port, "|");
  EXPECT_EQ(TakeSent(), "|");
  EXPECT_EQ(ScreenRow(1, 1, 2), "| ");
}

TEST_F(OutputTest, ComWriteSendsUnexpandedAndNothingLocally) {
  ComWrite(s, port, "|12@H");
  EXPECT_EQ(TakeSent(), "|12@H");
  EXPECT_EQ(ScreenRow(1, 1, 5), "     ");
}

TEST_F(OutputTest, PollKeyTakesLocalKeysFirstThenTheLineInOrder) {
  line->Feed("xy");
  keyboard.PushText("a");
  EXPECT_EQ(PollKey(s, port), 'a');
  EXPECT_EQ(PollKey(s, port), 'x');
  EXPECT_EQ(PollKey(s, port), 'y');
  EXPECT_EQ(PollKey(s, port), 0);
}

TEST_F(OutputTest, PollKeyDropsTheScanCodeOfAnExtendedKey) {
  keyboard.PushExtended(scan::kF1);
  keyboard.PushText("b");
  EXPECT_EQ(PollKey(s, port), 0);
  EXPECT_EQ(keyboard.Pending(), 1u);
  EXPECT_EQ(PollKey(s, port), 'b');
}

TEST_F(OutputTest, AReceivedNulIsNoInput) {
  line->Feed(std::string("\0z", 2));
  EXPECT_EQ(ComRead(s, port), 0);
  EXPECT_EQ(ComRead(s, port), 'z');
  EXPECT_EQ(ComRead(s, kLocalMode), 0);
}

TEST_F(OutputTest, CarrierAndDtrFollowTheLine) {
  EXPECT_TRUE(ComCarrier(s, port));
  EXPECT_FALSE(ComCarrier(s, kLocalMode));
  EXPECT_FALSE(ComCarrier(s, 1));
  ComDtr(s, port, false);
  EXPECT_FALSE(line->dtr);
  EXPECT_FALSE(ComCarrier(s, port));
}

// A wait of no limit of its own ends at the next second; one with a limit (the
// chat's own next deadline) keeps it, past the second, unless the keyboard must be
// asked sooner.
TEST_F(OutputTest, WaitForInputSendsTheGatheredBytesAndWaitsItsLimitOrToTheNextSecond) {
  ComWrite(s, port, "ab");
  clock.Set(LocalTime{2026, 1, 1, 12, 0, 0, 980});
  std::int64_t before = clock.MonotonicMs();
  WaitForInput(s);
  EXPECT_EQ(line->written, "ab");
  EXPECT_EQ(clock.MonotonicMs() - before, 20);

  for (const int limit : {30, 45}) {
    clock.Set(LocalTime{2026, 1, 1, 12, 0, 0, 980});
    before = clock.MonotonicMs();
    WaitForInput(s, limit);
    EXPECT_EQ(clock.MonotonicMs() - before, limit);
  }
  before = clock.MonotonicMs();
  WaitForInput(s, 60000);  // the fake keyboard is asked again every 50 ms
  EXPECT_EQ(clock.MonotonicMs() - before, 50);
}

TEST_F(OutputTest, WaitForInputReturnsAtOnceWhenAKeyIsWaiting) {
  keyboard.PushText("k");
  std::int64_t before = clock.MonotonicMs();
  WaitForInput(s, 50);
  EXPECT_EQ(clock.MonotonicMs(), before);
}

// A keyboard that has a descriptor to wait on, as the real terminal does.
class PipeKeyboard final : public Keyboard {
 public:
  explicit PipeKeyboard(int fd) : fd_(fd) {}
  bool KeyPressed() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
  int PollFd() const override { return fd_; }

 private:
  int fd_;
};

TEST_F(OutputTest, WaitForInputWaitsOnTheKeyboardDescriptorNotTheClock) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  PipeKeyboard pipe_keyboard(fds[0]);
  s.keyboard = &pipe_keyboard;
  std::int64_t before = clock.MonotonicMs();
  WaitForInput(s, 50);
  // poll() saw the readable descriptor; the fake clock was never used to wait.
  EXPECT_EQ(clock.MonotonicMs(), before);
  close(fds[0]);
  close(fds[1]);
}

// A line that hung up: its descriptor is readable for good and it has no carrier.
class HungUpConnection final : public Connection {
 public:
  explicit HungUpConnection(int fd) : fd_(fd) {}
  int ReadByte() override { return -1; }
  bool Write(const std::uint8_t*, std::size_t, int) override { return false; }
  bool Carrier() override { return false; }
  void SetHandshake(bool) override {}
  void DropDtr() override {}
  void Release() override {}
  int PollFd() const override { return fd_; }

 private:
  int fd_;
};

TEST_F(OutputTest, WaitForInputDoesNotWaitOnALineThatHungUp) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  SerialKit hung_kit([&](int, int*, std::string*) -> std::unique_ptr<Connection> {
    return std::make_unique<HungUpConnection>(fds[0]);
  });
  hung_kit.SioRxBuf(0, 1);
  hung_kit.SioReset(0, 255);
  s.kit = &hung_kit;
  // The first wait after the hang-up returns at once, so the loop can end; later
  // ones take their whole time instead of returning at once on the dead descriptor.
  std::int64_t before = clock.MonotonicMs();
  WaitForInput(s, 50);
  EXPECT_EQ(clock.MonotonicMs(), before);
  WaitForInput(s, 50);
  WaitForInput(s, 50);
  EXPECT_EQ(clock.MonotonicMs() - before, 100);
  close(fds[0]);
}

TEST_F(OutputTest, WaitForInputReturnsAtOnceForBytesTheKitAlreadyHolds) {
  // Taken from the line in one read, behind a NUL that the loop read as nothing.
  line->buffered = true;
  line->Feed(std::string("\0x", 2));
  EXPECT_EQ(ComRead(s, port), 0);
  std::int64_t before = clock.MonotonicMs();
  const InputWaited waited = WaitForInput(s, 50);
  EXPECT_FALSE(waited.keyboard_quiet || waited.line_quiet);
  EXPECT_EQ(clock.MonotonicMs(), before);
  EXPECT_EQ(ComRead(s, port), 'x');
}

// Output the caller has not taken yet leaves from the door's own wait as the caller
// reads: with no clock and no keyboard to end it, only the line ends a wait here.
// The caller hangs up once it has everything (the last bytes may leave as a wait
// begins, and that wait is then for the caller's input), or once nothing came for
// a minute: a wait that did not ask the line for room sends no more.
TEST_F(OutputTest, TheWaitSendsQueuedOutputAsTheCallerReads) {
  constexpr int kStarvedMs = 60'000;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  SerialKit socket_kit([&](int, int* error, std::string*) {
    return OpenDescriptorLine(fds[0], DescriptorTelnet::kNone, error);
  });
  socket_kit.SioRxBuf(0, 1);
  ASSERT_EQ(socket_kit.SioReset(0, 255), 0);
  s.kit = &socket_kit;
  s.clock = nullptr;
  s.keyboard = nullptr;
  std::string sent;
  for (int i = 0; i < 200000; ++i) sent.push_back(static_cast<char>('a' + i % 26));
  ComWrite(s, port, sent);
  socket_kit.Flush();
  ASSERT_GE(socket_kit.WriteFd(), 0);  // more than the socket holds
  std::string got;
  std::thread caller([&] {
    char buffer[4096];
    while (got.size() < sent.size()) {
      pollfd readable{fds[1], POLLIN, 0};
      if (poll(&readable, 1, kStarvedMs) <= 0) break;
      ssize_t n = read(fds[1], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    shutdown(fds[1], SHUT_RDWR);
  });
  while (socket_kit.WriteFd() >= 0) WaitForInput(s);
  caller.join();
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
  EXPECT_EQ(socket_kit.DroppedBytes(0), 0u);
  socket_kit.SioRelease(0);
  close(fds[1]);
}

// An open line over a pipe that notes what the door's waits found on it.
class PipeConnection final : public Connection {
 public:
  explicit PipeConnection(int fd) : fd_(fd) {}
  int ReadByte() override { return -1; }
  bool Write(const std::uint8_t*, std::size_t, int) override { return true; }
  bool Carrier() override { return true; }
  void SetHandshake(bool) override {}
  void DropDtr() override {}
  void Release() override {}
  int PollFd() const override { return fd_; }
  void Polled(short revents) override { polled.push_back(revents); }

  std::vector<short> polled;

 private:
  int fd_;
};

TEST_F(OutputTest, WaitForInputSaysWhatStayedQuiet) {
  struct Case {
    const char* name;
    bool key_bytes, line_bytes;
    bool keyboard_quiet, line_quiet;
    short line_revents;
  };
  const Case cases[] = {
      {"a caller's character", false, true, true, false, POLLIN},
      {"a caller's character and a key", true, true, false, false, POLLIN},
      {"a key alone", true, false, false, true, 0},
      // A lone ESC may have become a key by the timeout: the keyboard is asked again.
      {"nothing before the timeout", false, false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int keys[2], caller[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(caller), 0);
    if (c.key_bytes) {
      ASSERT_EQ(write(keys[1], "k", 1), 1);
    }
    if (c.line_bytes) {
      ASSERT_EQ(write(caller[1], "c", 1), 1);
    }
    PipeKeyboard pipe_keyboard(keys[0]);
    PipeConnection* pipe_line = nullptr;
    SerialKit pipe_kit([&](int, int*, std::string*) -> std::unique_ptr<Connection> {
      auto made = std::make_unique<PipeConnection>(caller[0]);
      pipe_line = made.get();
      return made;
    });
    pipe_kit.SioRxBuf(0, 1);
    ASSERT_EQ(pipe_kit.SioReset(0, 255), 0);
    s.keyboard = &pipe_keyboard;
    s.kit = &pipe_kit;
    const InputWaited waited = WaitForInput(s, 0);
    EXPECT_EQ(waited.keyboard_quiet, c.keyboard_quiet);
    EXPECT_EQ(waited.line_quiet, c.line_quiet);
    ASSERT_EQ(pipe_line->polled.size(), 1u);
    EXPECT_EQ(pipe_line->polled[0], c.line_revents);
    s.kit = &kit;
    s.keyboard = &keyboard;
    for (int fd : {keys[0], keys[1], caller[0], caller[1]}) close(fd);
  }
}

TEST_F(OutputTest, WaitForInputAsksTheKeyboardFirstUnlessTheCallerJustDid) {
  keyboard.PushText("k");
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    std::int64_t before = clock.MonotonicMs();
    WaitForInput(s, 50, asked);
    // A key decoded already ends the wait at once; with the caller's word for it
    // that no key was waiting, the whole wait is taken.
    EXPECT_EQ(clock.MonotonicMs() - before, asked ? 50 : 0);
  }
}

}  // namespace
}  // namespace natter
