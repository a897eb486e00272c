// The telnet layer: what a client's bytes leave for the door, what the door's bytes
// become, and the telnet lines (a board's socket, a listening socket) end to end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door/line/serial_kit.h"
#include "door/line/serial_lines.h"
#include "door/line/telnet_codec.h"

namespace natter {
namespace {

// Feeds hand-built byte strings through TelnetCodec, then runs the same rules through a SerialKit
// whose far end is a socketpair, a pipe or a loopback TCP client. Decoding hands typed text to its
// caller at once, while negotiation answers collect in the codec until TakeReplies fetches them.
// In the line tests SioReset opens the line, so NATTER_COM1 or an opener has to be in place before
// it. Sent bytes are checked at the far end after Flush.
const std::string kIac = "\xff";
// Each code is a string of its own because a hex escape takes in every hex digit that follows:
// "\xff" and "b" written in one literal would read as the single escape \xffb.
const std::string kWill = "\xfb", kWont = "\xfc", kDo = "\xfd", kDont = "\xfe";
const std::string kSb = "\xfa", kSe = "\xf0";
const std::string kEcho = "\x01", kSga = "\x03", kTtype = "\x18", kNaws = "\x1f";

// The codec keeps its state between calls, so several calls on one codec act as successive reads
// of one stream. The length is passed along, so a NUL in raw is data and not an end.
std::string Decode(TelnetCodec& codec, const std::string& raw) {
  std::string typed;
  codec.Decode(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size(), &typed);
  return typed;
}

TEST(TelnetCodecTest, OnlyWhatTheCallerTypedReachesTheDoor) {
  struct Case {
    const char* what;
    std::string raw;
    std::string typed;
    std::string replies;
  };
  // DO is answered with WILL or WONT, an unsupported WILL with DONT. A CR is passed on and one LF
  // or NUL right behind it is dropped, so "\r\r\n" gives "\r\r": the second CR is no partner of
  // the first and just the LF goes. Literals holding a NUL carry an explicit length, or
  // std::string would stop at the NUL.
  const Case cases[] = {
      {"plain text", "hello", "hello", ""},
      {"an escaped 255", "a" + kIac + kIac + "b", "a" + kIac + "b", ""},
      {"a supported option", kIac + kDo + kEcho + "x", "x", kIac + kWill + kEcho},
      {"an unknown option asked of us", kIac + kDo + kNaws, "", kIac + kWont + kNaws},
      {"an unknown option offered", kIac + kWill + kTtype, "", kIac + kDont + kTtype},
      {"a subnegotiation", kIac + kSb + kTtype + std::string("\0xterm", 6) + kIac + kSe + "k", "k",
       ""},
      {"commands", kIac + "\xf1" + kIac + "\xf6" + kIac + "\xf9" + "m", "m", ""},
      {"CR NUL", std::string("a\r\0b", 4), "a\rb", ""},
      {"CR LF", "a\r\nb", "a\rb", ""},
      {"CR CR LF", "\r\r\n", "\r\r", ""},
      {"a lone LF", "\n", "\n", ""},
      {"a NUL after other text", std::string("x\0", 2), std::string("x\0", 2), ""},
      {"a claimed compressed stream", kIac + kSb + "\x56" + kIac + kSe + "abc" + kIac + kIac,
       "abc\xff", ""},
  };
  for (const Case& c : cases) {
    // A fresh codec for each case keeps a trailing CR or an option already agreed from changing
    // the next result.
    TelnetCodec codec;
    EXPECT_EQ(Decode(codec, c.raw), c.typed) << c.what;
    EXPECT_EQ(codec.TakeReplies(), c.replies) << c.what;
  }
}

TEST(TelnetCodecTest, MalformedSubnegotiationsLeakNoCommandBytes) {
  const std::string kEnviron = "\x27", kCompress = "\x56";
  // None of these inputs contains IAC SE. The second opens another subnegotiation inside the
  // first, and the others put a different byte after IAC.
  const std::string inputs[] = {
      kIac + kSb + kEnviron + std::string(1, '\0') + kIac + std::string(1, '\0') + kIac + "\x83",
      kIac + kSb + kCompress + std::string(1, '\0') + kIac + kSb + kCompress + "b",
      kIac + kSb + kCompress + kIac + "\x83" + kIac + "\x84",
  };
  for (const std::string& raw : inputs) {
    TelnetCodec codec;
    std::string typed = Decode(codec, raw + "ok");
    EXPECT_EQ(typed.find('\xff'), std::string::npos) << testing::PrintToString(typed);
    // A decoder that waited for IAC SE would swallow the "ok" as well. What may come before it is
    // left open, apart from 255.
    EXPECT_TRUE(typed.ends_with("ok")) << testing::PrintToString(typed);
  }
}

TEST(TelnetCodecTest, SequencesSplitAcrossReadsAreKeptTogether) {
  TelnetCodec codec;
  // The CR is delivered without waiting for the next byte, so the codec has to remember it and
  // drop the LF that opens the next read.
  EXPECT_EQ(Decode(codec, "a\r"), "a\r");
  EXPECT_EQ(Decode(codec, "\n"), "");
  EXPECT_EQ(Decode(codec, kIac), "");
  // The first IAC completes the escaped 255 begun in the previous read. The second starts a
  // command, which DO continues and ECHO finishes two reads later, leaving "z" as text.
  EXPECT_EQ(Decode(codec, kIac + kIac), "\xff");
  EXPECT_EQ(Decode(codec, kDo), "");
  EXPECT_EQ(Decode(codec, kEcho + "z"), "z");
  EXPECT_EQ(codec.TakeReplies(), kIac + kWill + kEcho);
}

TEST(TelnetCodecTest, TheDoorsBytesHaveTheir255Doubled) {
  TelnetCodec codec;
  // Six bytes become eight: both 255s are doubled, while CR, LF and NUL pass unchanged.
  const std::string data("a\xff\r\n\0\xff", 6);
  std::string raw;
  codec.Encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &raw);
  EXPECT_EQ(raw, std::string("a\xff\xff\r\n\0\xff\xff", 8));
  EXPECT_EQ(codec.TakeReplies(), "");
}

TEST(TelnetCodecTest, CharacterModeIsOfferedOnceAndTheAnswersAreNotAnsweredAgain) {
  TelnetCodec codec;
  codec.OfferCharacterMode();
  EXPECT_EQ(codec.TakeReplies(), kIac + kWill + kEcho + kIac + kWill + kSga + kIac + kDo + kSga);
  // Unprompted, DO ECHO draws a WILL ECHO. Here it confirms an offer already made, so the codec
  // must remember its offers, or the two ends could go on confirming each other.
  EXPECT_EQ(Decode(codec, kIac + kDo + kEcho + kIac + kDo + kSga + kIac + kWill + kSga), "");
  EXPECT_EQ(codec.TakeReplies(), "");
}

// Reads what the far end has received within a second.
std::string Peer(int fd) {
  std::string got;
  pollfd pfd{fd, POLLIN, 0};
  // The first bytes may take a second, but once some have come the timeout is 0, so a call ends as
  // soon as the line is empty. Later bytes are left for the next call.
  while (poll(&pfd, 1, got.empty() ? 1000 : 0) > 0 && (pfd.revents & POLLIN)) {
    char buffer[256];
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A closed far end also polls as readable and read then returns 0. Without this break the loop
    // would spin.
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

void PeerSends(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Receives what the caller typed through the kit, with the kit's own wait.
std::string Receive(SerialKit& kit, int n) {
  std::string got;
  for (int i = 0; i < n; ++i) {
    int byte = kit.SioReceiveByte(0, 18);
    // A missing byte ends the loop, so a short answer shows up as a failed comparison.
    if (byte < 0) break;
    got.push_back(static_cast<char>(byte));
  }
  return got;
}

TEST(TelnetLineTest, ABoardsTelnetSocket) {
  int fds[2];
  // fds[0] becomes the door's line and fds[1] plays the client.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  setenv("NATTER_COM1", ("telnet-fd:" + std::to_string(fds[0])).c_str(), 1);
  SerialKit kit;
  kit.SioRxBuf(0, 1);
  ASSERT_EQ(kit.SioReset(0, 255), 0);
  unsetenv("NATTER_COM1");

  // The board negotiated the modes; the door offers nothing of its own.
  char byte;
  // With MSG_DONTWAIT an empty queue gives -1 at once, while 0 would mean that the line had been
  // closed.
  EXPECT_EQ(recv(fds[1], &byte, 1, MSG_DONTWAIT), -1);

  PeerSends(fds[1], kIac + kDo + kNaws + "h" + kIac + kIac + std::string("\r\0", 2) + "i\r\n");
  // DO NAWS yields no text, then come "h", one 255 from the pair, CR without its NUL, "i", and CR
  // without its LF: five bytes.
  EXPECT_EQ(Receive(kit, 5), "h\xff\ri\r");
  EXPECT_EQ(kit.SioReceiveByte(0, 0), -1);
  // The refusal has reached the client although the test has not called Flush.
  EXPECT_EQ(Peer(fds[1]), kIac + kWont + kNaws);

  for (char c : std::string("\xff\x1b[0m")) kit.SioSendByte(0, static_cast<std::uint8_t>(c));
  EXPECT_TRUE(kit.Flush());
  EXPECT_EQ(Peer(fds[1]), "\xff\xff\x1b[0m");

  close(fds[1]);
  EXPECT_EQ(kit.SioCarrierDetect(0), 0);
  EXPECT_EQ(kit.SioRelease(0), 0);
}

// What a pipe holds now.
std::string DrainPipe(int fd) {
  std::string got;
  char buffer[4096];
  pollfd pfd{fd, POLLIN, 0};
  while (poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN)) {
    // With no wait in poll, this goes on until the pipe is empty, which makes room for the next
    // Flush.
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Whatever cut a full line makes in the door's stream, the client stays in step:
// what the line could not take waits and follows, escaped bytes whole, as the
// client reads, and what was sent after it comes last. A pipe of one page is the
// line: it takes a write up to the byte that fills it.
TEST(TelnetLineTest, AFullLineKeepsTheRestOfTheEscapedBytesForLater) {
  for (const std::string lead : {"", "x"}) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    // The kernel may round the size up and returns what it really set. The test counts on exactly
    // 4096.
    ASSERT_EQ(fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096), 4096);
    setenv("NATTER_COM1", ("telnet-fd:" + std::to_string(pipe_fds[1])).c_str(), 1);
    SerialKit kit;
    kit.SioRxBuf(0, 1);
    ASSERT_EQ(kit.SioReset(0, 255), 0);
    unsetenv("NATTER_COM1");
    kit.SioHandshake(0, 0);

    // The lead shifts where the full pipe cuts the escaped bytes.
    for (char c : lead) kit.SioSendByte(0, static_cast<std::uint8_t>(c));
    // 3000 escaped bytes make 6000 on the line. With no lead the pipe fills after 2048 whole
    // pairs. With "x" it holds 1 + 2 * 2047 = 4095 bytes and then the first half of a pair, so the
    // other half must come first later.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(kit.SioSendByte(0, 255), 0);
    ASSERT_TRUE(kit.Flush());  // nothing dropped: the rest waits
    std::string raw = DrainPipe(pipe_fds[0]);
    ASSERT_EQ(raw.size(), 4096u);
    // WriteFd names the descriptor while output is waiting and gives -1 once nothing is.
    EXPECT_EQ(kit.WriteFd(), pipe_fds[1]);
    kit.SioSendByte(0, 'A');
    // About 1900 bytes wait, less than one pipe full. The limit of ten rounds ends the loop even
    // if the backlog does not shrink.
    for (int round = 0; round < 10 && kit.WriteFd() >= 0; ++round) {
      kit.Flush();
      raw += DrainPipe(pipe_fds[0]);
    }
    EXPECT_EQ(kit.WriteFd(), -1);

    TelnetCodec client;
    // One lost or repeated half would pair the 255s wrongly and leave the last one to take "A" as
    // a command.
    std::string typed = Decode(client, raw);
    const std::string expected = lead + std::string(3000, '\xff') + "A";
    EXPECT_EQ(typed.size(), expected.size()) << "lead '" << lead << "'";
    EXPECT_TRUE(typed == expected) << "lead '" << lead << "'";
    EXPECT_EQ(kit.DroppedBytes(0), 0u);
    close(pipe_fds[0]);
  }
}

TEST(TelnetLineTest, ListeningSocketTakesOneCallerInCharacterMode) {
  int error = 0;
  // Port 0 lets the kernel pick a free port, which getsockname then reports.
  const std::vector<int> listeners = ListenForCaller("127.0.0.1", "0", &error);
  ASSERT_EQ(listeners.size(), 1u);
  const int listener = listeners[0];
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the connection from the listen queue, so connect returns before SioReset
  // accepts it and no second thread is needed.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);

  SerialKit kit(
      [listeners](int, int* err, std::string*) { return AcceptTelnetCaller(listeners, err); });
  kit.SioRxBuf(0, 1);
  ASSERT_EQ(kit.SioReset(0, 255), 0);
  EXPECT_EQ(Peer(client), kIac + kWill + kEcho + kIac + kWill + kSga + kIac + kDo + kSga);

  PeerSends(client, kIac + kDo + kEcho + kIac + kDo + kSga + kIac + kWill + kSga + "ok\r\n");
  EXPECT_EQ(Receive(kit, 3), "ok\r");

  kit.SioSendByte(0, 'Y');
  kit.Flush();
  EXPECT_EQ(Peer(client), "Y");  // the client's answers drew no further negotiation

  close(client);
  // The LF of the client's CR LF came with the rest and is nothing for the door.
  EXPECT_EQ(kit.SioReceiveByte(0, 0), -1);
  EXPECT_EQ(kit.SioCarrierDetect(0), 0);
  kit.SioSendByte(0, 'x');
  // With the carrier gone Flush reports failure, unlike on the full pipe, where it returns true
  // while bytes wait.
  EXPECT_FALSE(kit.Flush());
  EXPECT_EQ(kit.SioRelease(0), 0);
}

TEST(TelnetLineTest, APortAlreadyTakenCannotBeListenedOn) {
  int error = 0;
  const std::vector<int> first = ListenForCaller("127.0.0.1", "0", &error);
  ASSERT_EQ(first.size(), 1u);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(first[0], reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The first listener is still open here, so its port is in use.
  EXPECT_TRUE(
      ListenForCaller("127.0.0.1", std::to_string(ntohs(address.sin_port)), &error).empty());
  EXPECT_EQ(error, sio::kNoDevice);
  close(first[0]);
}

}  // namespace
}  // namespace natter
