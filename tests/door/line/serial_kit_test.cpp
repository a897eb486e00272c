// The serial kit's results and its gathered output, over a scripted connection.
#include "door/line/serial_kit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "tests/fakes/fake_connection.h"

namespace natter {
namespace {

// Hands the kit a line that the test keeps, so that what happened to it can be
// read after the kit has let it go.
class BorrowedLine final : public Connection {
 public:
  explicit BorrowedLine(FakeConnection& fake) : fake_(fake) {}
  int ReadByte() override { return fake_.ReadByte(); }
  bool Write(const std::uint8_t* data, std::size_t size, int timeout_ms) override {
    return fake_.Write(data, size, timeout_ms);
  }
  bool Carrier() override { return fake_.Carrier(); }
  void SetHandshake(bool on) override { fake_.SetHandshake(on); }
  void DropDtr() override { fake_.DropDtr(); }
  void RaiseDtr() override { fake_.RaiseDtr(); }
  void Release() override { fake_.Release(); }
  int PollFd() const override { return fake_.PollFd(); }
  std::size_t Room() const override { return fake_.Room(); }

 private:
  // Not owned: the kit destroys the wrapper, while the fake has to outlive the kit.
  FakeConnection& fake_;
};

// The kit gets an opener that wraps the one fake in a new BorrowedLine at each opening, so what
// the fake recorded carries on across a release and a second opening. The fake is declared before
// the kit and so is destroyed after it, which the kit's line relies on.
class SerialKitTest : public ::testing::Test {
 protected:
  SerialKitTest()
      : kit([this](int port, int* error, std::string*) -> std::unique_ptr<Connection> {
          // Counted before the port is looked at, so an opening that is refused counts too.
          ++opens;
          if (port != 0) {
            *error = sio::kNoDevice;
            return nullptr;
          }
          return std::make_unique<BorrowedLine>(fake);
        }) {
    SetProgramName("natter");  // as the door's main says it
  }

  // Port 0 opened as the door's start-up opens it.
  void OpenAsDoor() {
    // A failed ASSERT ends only this helper and the test goes on, so the first failure reported is
    // the one to look at.
    ASSERT_EQ(kit.SioRxBuf(0, 1), 0);
    ASSERT_EQ(kit.SioReset(0, 255), 0);
    // Size code 1 is a buffer of 8 << 1 = 16 bytes, for which the threshold is 4.
    ASSERT_EQ(kit.SioHandshake(0, 90), 4);
  }

  int opens = 0;
  FakeConnection fake;
  FakeConnection* line = &fake;
  SerialKit kit;
};

// Every operation with a port and what it answers on a port that is not usable.
struct Operation {
  const char* name;
  std::function<int(SerialKit&, int)> call;
  bool checks_open;  // gives -2 on a port that is not open
};

// The other arguments are ones a usable port takes, so a refusal can only come from the port.
// SioRxBuf and SioReset are marked false because they are the calls made on a port before it is
// open.
const Operation kOperations[] = {
    {"SioRxBuf", [](SerialKit& k, int p) { return k.SioRxBuf(p, 1); }, false},
    {"SioReset", [](SerialKit& k, int p) { return k.SioReset(p, 255); }, false},
    {"SioHandshake", [](SerialKit& k, int p) { return k.SioHandshake(p, 90); }, true},
    {"SioSendByte", [](SerialKit& k, int p) { return k.SioSendByte(p, 'x'); }, true},
    {"SioReceiveByte", [](SerialKit& k, int p) { return k.SioReceiveByte(p, 0); }, true},
    {"SioCarrierDetect", [](SerialKit& k, int p) { return k.SioCarrierDetect(p); }, true},
    {"SioDtrLine", [](SerialKit& k, int p) { return k.SioDtrLine(p, 'C'); }, true},
    {"SioRelease", [](SerialKit& k, int p) { return k.SioRelease(p); }, true},
};

TEST_F(SerialKitTest, EveryOperationRejectsAPortAboveThree) {
  for (const Operation& op : kOperations)
    for (int port : {4, 255, -1}) EXPECT_EQ(op.call(kit, port), sio::kBadPort) << op.name << port;
  // A bad port is turned away before the opener is asked.
  EXPECT_EQ(opens, 0);
}

TEST_F(SerialKitTest, OperationsOnAPortNotOpenGiveNotOpen) {
  for (const Operation& op : kOperations) {
    if (op.checks_open) {
      EXPECT_EQ(op.call(kit, 1), sio::kNotOpen) << op.name;
    }
  }
}

TEST_F(SerialKitTest, LocalModeStartUpAndReleasePrintBadPort) {
  // Written as -4 rather than sio::kBadPort, so that a change of the constant shows up here.
  EXPECT_EQ(kit.SioRxBuf(255, 1), -4);
  EXPECT_EQ(kit.SioReset(255, 255), -4);
  EXPECT_EQ(kit.SioHandshake(255, 90), -4);
  EXPECT_EQ(kit.SioRelease(255), -4);
}

TEST_F(SerialKitTest, StartUpGivesZeroZeroFour) {
  OpenAsDoor();
  EXPECT_TRUE(line->handshake);
  EXPECT_EQ(kit.SioCarrierDetect(0), 1);
}

TEST_F(SerialKitTest, ReceiveBufferSizeCodes) {
  struct Case {
    int code;
    int result;
  };
  // Codes 0 to 12 are accepted; -1 and 13 are the first ones outside at either end.
  for (Case c : {Case{-1, -10}, Case{0, 0}, Case{1, 0}, Case{12, 0}, Case{13, -10}})
    EXPECT_EQ(kit.SioRxBuf(0, c.code), c.result) << c.code;
}

TEST_F(SerialKitTest, HandshakeThresholdFollowsTheBufferSize) {
  struct Case {
    int code;  // buffer of 8 << code bytes
    int threshold;
  };
  // The threshold changes between 16 and 32 bytes: codes 0 and 1 (8 and 16 bytes) give 4, codes 2
  // and 12 (32 and 32768 bytes) give 18.
  for (Case c : {Case{0, 4}, Case{1, 4}, Case{2, 18}, Case{12, 18}}) {
    SerialKit k([](int, int*, std::string*) { return std::make_unique<FakeConnection>(); });
    k.SioRxBuf(0, c.code);
    k.SioReset(0, 255);
    EXPECT_EQ(k.SioHandshake(0, 90), c.threshold) << c.code;
  }
}

TEST_F(SerialKitTest, ResetErrors) {
  EXPECT_EQ(kit.SioReset(0, 255), sio::kNoBuffer);
  EXPECT_EQ(opens, 0);
  kit.SioRxBuf(1, 1);
  EXPECT_EQ(kit.SioReset(1, 255), sio::kNoDevice);
  kit.SioRxBuf(0, 1);
  EXPECT_EQ(kit.SioReset(0, 255), 0);
  EXPECT_EQ(kit.SioReset(0, 255), sio::kAlreadyOpen);
  // Port 1, which the opener refused, and the first good opening of port 0. Neither the missing
  // buffer nor the port already open got as far as the opener.
  EXPECT_EQ(opens, 2);
}

TEST_F(SerialKitTest, ReceivesEveryByteInOrderAndMinusOneWhenEmpty) {
  OpenAsDoor();
  EXPECT_EQ(kit.SioReceiveByte(0, 0), -1);
  // The length is given because the string holds a zero byte, which would otherwise end it after
  // the 'a'.
  line->Feed(std::string("a\0\xff", 3));
  EXPECT_EQ(kit.SioReceiveByte(0, 0), 'a');
  EXPECT_EQ(kit.SioReceiveByte(0, 0), 0);
  // The byte must come back unsigned: as a signed char, 0xff would be -1 and look like an empty
  // line.
  EXPECT_EQ(kit.SioReceiveByte(0, 0), 255);
  EXPECT_EQ(kit.SioReceiveByte(0, 0), -1);
}

TEST_F(SerialKitTest, CarrierFollowsTheLine) {
  OpenAsDoor();
  EXPECT_GT(kit.SioCarrierDetect(0), 0);
  line->carrier = false;
  EXPECT_EQ(kit.SioCarrierDetect(0), 0);
}

TEST_F(SerialKitTest, DtrLineCommands) {
  OpenAsDoor();
  line->carrier_follows_dtr = false;
  EXPECT_EQ(kit.SioDtrLine(0, 'C'), 0);
  EXPECT_FALSE(line->dtr);
  EXPECT_EQ(kit.SioDtrLine(0, 'S'), 0);
  EXPECT_TRUE(line->dtr);
  // An unknown command is refused and leaves DTR as it was.
  EXPECT_EQ(kit.SioDtrLine(0, 'X'), sio::kBadCode);
  EXPECT_TRUE(line->dtr);
}

TEST_F(SerialKitTest, BytesAreGatheredAndLeaveInOneWriteAtFlush) {
  OpenAsDoor();
  for (char c : std::string("\x1b[5;12fHi")) EXPECT_EQ(kit.SioSendByte(0, c), 0);
  EXPECT_EQ(line->written, "");
  EXPECT_TRUE(kit.Flush());
  EXPECT_EQ(line->written, "\x1b[5;12fHi");
  EXPECT_EQ(line->write_calls, 1);
  EXPECT_EQ(line->last_timeout_ms, 0);  // the line is never waited on
  // With nothing gathered a flush succeeds without a write, so the count stays at 1.
  EXPECT_TRUE(kit.Flush());
  EXPECT_EQ(line->write_calls, 1);
}

TEST_F(SerialKitTest, ALargeGatheringLeavesWithoutWaitingForFlush) {
  OpenAsDoor();
  for (std::size_t i = 0; i < sio::kGatherLimit + 10; ++i)
    kit.SioSendByte(0, static_cast<std::uint8_t>('a' + i % 26));
  // The gathering goes out as soon as it reaches the limit; the ten bytes after it wait for the
  // flush.
  EXPECT_EQ(line->written.size(), sio::kGatherLimit);
  kit.Flush();
  ASSERT_EQ(line->written.size(), sio::kGatherLimit + 10);
  for (std::size_t i = 0; i < line->written.size(); ++i)
    ASSERT_EQ(line->written[i], static_cast<char>('a' + i % 26)) << i;
}

TEST_F(SerialKitTest, AStuckLineDropsWhatCouldNotGoAndTheNextBytesGetThrough) {
  OpenAsDoor();
  line->accept_writes = false;
  // A line that is already refusing turns the byte away at once instead of gathering it, so 'a'
  // does not turn up in front of 'b' later.
  EXPECT_EQ(kit.SioSendByte(0, 'a'), sio::kTimeout);
  kit.Flush();
  line->accept_writes = true;
  kit.SioSendByte(0, 'b');
  EXPECT_TRUE(kit.Flush());
  EXPECT_EQ(line->written, "b");
}

// A gathering the line refuses when it is written is dropped whole and counted.
TEST_F(SerialKitTest, AGatheringTheLineRefusesIsDroppedWhole) {
  OpenAsDoor();
  for (char c : std::string("xyz")) kit.SioSendByte(0, c);
  // Refusing starts only now, so the three bytes are already gathered and it is the flush that
  // fails. It drops all three and keeps none for another try.
  line->accept_writes = false;
  EXPECT_FALSE(kit.Flush());
  EXPECT_EQ(kit.DroppedBytes(0), 3u);
}

TEST_F(SerialKitTest, AGatheringThatCannotGoReportsTheDroppedByte) {
  OpenAsDoor();
  line->accept_writes = false;
  int result = 0;
  for (std::size_t i = 0; i < sio::kGatherLimit; ++i) result = kit.SioSendByte(0, 'x');
  EXPECT_EQ(result, sio::kTimeout);
}

// Whatever wait the handshake is given, a slow caller never holds the door up.
TEST_F(SerialKitTest, TheLineIsNeverWaitedOnWhateverTheHandshakeWait) {
  for (int ticks : {0, 18, 90}) {
    kit.SioRxBuf(0, 1);
    kit.SioReset(0, 255);
    kit.SioHandshake(0, ticks);
    kit.SioSendByte(0, 'a');
    kit.Flush();
    EXPECT_EQ(line->last_timeout_ms, 0) << ticks;
    // The next round needs the port closed, or its SioReset would answer kAlreadyOpen.
    kit.SioRelease(0);
  }
}

// A line out of room drops each byte with -1 until it has room again; each such
// stall is counted and noted once on standard error when it ends.
TEST_F(SerialKitTest, BytesPastTheLinesRoomAreDroppedCountedAndNotedOncePerStall) {
  OpenAsDoor();
  line->room = 4;
  ::testing::internal::CaptureStderr();
  std::vector<int> results;
  for (char c : std::string("abcdefg")) results.push_back(kit.SioSendByte(0, c));
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, -1, -1, -1}));
  kit.Flush();
  EXPECT_EQ(line->written, "abcd");
  kit.SioSendByte(0, 'h');  // still no room: the same stall
  // The four are e, f, g and h: the count runs on through the flush, since that did not end the
  // stall.
  EXPECT_EQ(kit.DroppedBytes(0), 4u);
  line->room = SIZE_MAX;  // the caller read again
  EXPECT_EQ(kit.SioSendByte(0, 'i'), 0);
  line->room = 0;
  EXPECT_EQ(kit.SioSendByte(0, 'j'), -1);  // a second stall
  line->room = SIZE_MAX;
  kit.Flush();
  kit.SioSendByte(0, 'k');
  kit.Flush();
  const std::string notes = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(line->written, "abcdik");
  // Four from the first stall and the j of the second; i and k found room.
  EXPECT_EQ(kit.DroppedBytes(0), 5u);
  EXPECT_EQ(
      notes,
      "natter: the caller stopped reading for a while; 4 bytes for the caller were dropped\n"
      "natter: the caller stopped reading for a while; 1 bytes for the caller were dropped\n");
}

// A run of bytes sent at once lands, drops and counts exactly as the same bytes sent
// one by one, across the line's room running out and the gather limit.
TEST(SerialKitRunTest, ARunSentAtOnceEndsAsTheSameBytesSentOneByOne) {
  struct Case {
    const char* name;
    std::size_t room;
    bool accept;
    std::size_t length;
  };
  // With room for 7 and a run of 20, for example, both ways should write 7 bytes and drop 13. The
  // lengths past the gather limit make the run span more than one write.
  const Case cases[] = {
      {"plenty of room", SIZE_MAX, true, 20},
      {"room runs out mid-run", 7, true, 20},
      {"no room at all", 0, true, 5},
      {"past the gather limit", SIZE_MAX, true, sio::kGatherLimit * 2 + 3},
      {"room runs out past the gather limit", sio::kGatherLimit + 9, true, sio::kGatherLimit * 2},
      {"a stuck line", SIZE_MAX, false, sio::kGatherLimit + 1},
  };
  for (const Case& c : cases) {
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    struct Outcome {
      std::string written;
      std::uint64_t dropped;
      int result;
      std::string after;  // what a later byte does once the line has room again
    };
    // Each run has a fake and a kit of its own, so neither way of sending sees what the other left
    // behind.
    auto run = [&](bool at_once) {
      FakeConnection fake;
      SerialKit kit(
          [&fake](int, int*, std::string*) { return std::make_unique<BorrowedLine>(fake); });
      kit.SioRxBuf(0, 1);
      kit.SioReset(0, 255);
      fake.room = c.room;
      fake.accept_writes = c.accept;
      int result = 0;
      if (at_once) {
        result = kit.SioSendBytes(0, text);
      } else {
        for (char ch : text) {
          const int r = kit.SioSendByte(0, static_cast<std::uint8_t>(ch));
          // SioSendBytes has one result for the whole run, so the loop keeps the last failure; a
          // later byte that went through must not hide it.
          if (r != 0) result = r;
        }
      }
      kit.Flush();
      // Taken after the flush, so bytes that were still gathered count as written or dropped.
      Outcome out{fake.written, kit.DroppedBytes(0), result, ""};
      fake.room = SIZE_MAX;
      fake.accept_writes = true;
      kit.Flush();
      // The run holds only small letters, so a Z cannot be mistaken for a late part of it. A byte
      // that was kept when it should have been dropped would show up beside the Z.
      kit.SioSendBytes(0, "Z");
      kit.Flush();
      out.after = fake.written.substr(out.written.size());
      return out;
    };
    ::testing::internal::CaptureStderr();
    const Outcome bytewise = run(false);
    const Outcome at_once = run(true);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(at_once.written, bytewise.written) << c.name;
    EXPECT_EQ(at_once.dropped, bytewise.dropped) << c.name;
    EXPECT_EQ(at_once.result, bytewise.result) << c.name;
    EXPECT_EQ(at_once.after, bytewise.after) << c.name;
  }
}

TEST_F(SerialKitTest, AWaitingReceiveSendsWhatWasGatheredFirst) {
  OpenAsDoor();
  kit.SioSendByte(0, 'q');
  // Before it waits, the kit sends what it holds, since a caller cannot answer a prompt still
  // sitting in the gathering.
  EXPECT_EQ(kit.SioReceiveByte(0, 9), -1);
  EXPECT_EQ(line->written, "q");
  kit.SioSendByte(0, 'r');
  // With a wait of 0 the receive only looks, and 'r' stays gathered, so a loop that polls for keys
  // does not break the output into small writes.
  EXPECT_EQ(kit.SioReceiveByte(0, 0), -1);
  EXPECT_EQ(line->written, "q");
}

TEST_F(SerialKitTest, DroppingDtrSendsWhatWasGatheredWithoutWaiting) {
  OpenAsDoor();
  for (char c : std::string("Bye")) kit.SioSendByte(0, c);
  kit.SioDtrLine(0, 'C');
  // The goodbye has to leave before DTR drops, because the carrier is gone afterwards.
  EXPECT_EQ(line->written, "Bye");
  EXPECT_EQ(line->last_timeout_ms, 0);
  EXPECT_EQ(kit.SioCarrierDetect(0), 0);
}

TEST_F(SerialKitTest, ReleaseSendsTheRestLeavesDtrUpAndClosesThePort) {
  OpenAsDoor();
  kit.SioSendByte(0, 'z');
  EXPECT_EQ(kit.SioRelease(0), 0);
  EXPECT_TRUE(line->released);
  // Release ends the door's use of the line without hanging up on the caller, unlike SioDtrLine
  // with 'C'.
  EXPECT_TRUE(line->dtr);
  EXPECT_EQ(line->written, "z");
  EXPECT_EQ(kit.SioRelease(0), sio::kNotOpen);
  EXPECT_EQ(kit.SioCarrierDetect(0), sio::kNotOpen);
  // The buffer stays registered: the port opens again without SioRxBuf.
  EXPECT_EQ(kit.SioReset(0, 255), 0);
}

TEST_F(SerialKitTest, ReleaseAtExitLetsGoOfTheLineWithoutSending) {
  OpenAsDoor();
  kit.SioSendByte(0, 'z');
  kit.ReleaseAtExit();
  EXPECT_TRUE(line->released);
  EXPECT_TRUE(line->dtr);
  // SioRelease would have sent the z; this way out gives up what is still gathered.
  EXPECT_EQ(line->written, "");
}

}  // namespace
}  // namespace natter
