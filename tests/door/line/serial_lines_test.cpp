// The Linux lines behind the serial kit, driven for real: a pty pair stands in for a
// serial device, a socket pair for a board's descriptor, pipes for standard
// input/output.
#include "door/line/serial_lines.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "door/line/serial_kit.h"
#include "tests/door/line/read_available.h"

namespace natter {
namespace {

// Receives n bytes through the kit, each with the kit's own wait of up to a second.
std::string Receive(SerialKit& kit, int n) {
  std::string got;
  for (int i = 0; i < n; ++i) {
    int byte = kit.SioReceiveByte(0, 18);
    if (byte < 0) break;
    got.push_back(static_cast<char>(byte));
  }
  return got;
}

// How many descriptors this process has open.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

class SerialLinesTest : public ::testing::Test {
 protected:
  ~SerialLinesTest() override {
    unsetenv("NATTER_COM1");
    if (master_ >= 0) close(master_);
  }

  // A pty pair whose far end the test keeps; NATTER_COM1 names the near end.
  void MakePty(tcflag_t extra_cflag = HUPCL) {
    int slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    t.c_lflag |= ICANON | ECHO;
    t.c_cflag |= extra_cflag;
    t.c_cflag &= ~CLOCAL;
    cfsetspeed(&t, B2400);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    close(slave);
    Use(name);
  }

  void Use(const std::string& setting) { setenv("NATTER_COM1", setting.c_str(), 1); }

  int Open(SerialKit& kit) {
    kit.SioRxBuf(0, 1);
    return kit.SioReset(0, 255);
  }

  termios LineSettings() {
    termios t{};
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return t;
  }

  int master_ = -1;
};

TEST_F(SerialLinesTest, SettingsNameTheirConnection) {
  using K = LineSetting::Kind;
  struct Case {
    const char* text;
    K kind;
    const char* path_or_host;
    int fd;
    const char* service;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", K::kDevice, "/dev/ttyUSB0", -1, ""},
      {"fd:7", K::kFd, "", 7, ""},
      {"telnet-fd:12", K::kTelnetFd, "", 12, ""},
      {"fd:", K::kInvalid, "", -1, ""},
      {"fd:3x", K::kInvalid, "", -1, ""},
      {"telnet-fd:-1", K::kInvalid, "", -1, ""},
      {"stdio", K::kStdio, "", -1, ""},
      {"listen:2323", K::kListen, "127.0.0.1", -1, "2323"},
      {"listen:0.0.0.0:23", K::kListen, "0.0.0.0", -1, "23"},
      {"listen:[::1]:2323", K::kListen, "::1", -1, "2323"},
      {"listen::2323", K::kListen, "127.0.0.1", -1, "2323"},
      {"listen:", K::kInvalid, "", -1, ""},
      {"listen:host:", K::kInvalid, "", -1, ""},
      {"listen:[::1]2323", K::kInvalid, "", -1, ""},
      {"telnet-new-fd:5", K::kTelnetNewFd, "", 5, ""},
      {"telnet-new-fd:", K::kInvalid, "", -1, ""},
      {"telnet-new-fd:x", K::kInvalid, "", -1, ""},
      {"telnet-fd:5,negotiate", K::kInvalid, "", -1, ""},
      {"sd:", K::kSystemd, "", -1, ""},
      {"systemd", K::kSystemd, "", -1, ""},
      {"sd:3", K::kInvalid, "", -1, ""},
      {"connect:127.0.0.1:6000", K::kConnect, "127.0.0.1", -1, "6000"},
      {"connect:6000", K::kConnect, "127.0.0.1", -1, "6000"},
      {"connect:bbs.example.org:23", K::kConnect, "bbs.example.org", -1, "23"},
      {"connect:[::1]:23", K::kConnect, "::1", -1, "23"},
      {"connect:", K::kInvalid, "", -1, ""},
      {"connect:host:", K::kInvalid, "", -1, ""},
      {"telnet-connect:localhost:2323", K::kTelnetConnect, "localhost", -1, "2323"},
      {"telnet-connect:", K::kInvalid, "", -1, ""},
      {"", K::kInvalid, "", -1, ""},
  };
  for (const Case& c : cases) {
    LineSetting s = ParseLineSetting(c.text);
    EXPECT_EQ(s.kind, c.kind) << c.text;
    if (s.kind == K::kDevice) {
      EXPECT_EQ(s.path, c.path_or_host) << c.text;
    }
    if (s.kind == K::kListen || s.kind == K::kConnect || s.kind == K::kTelnetConnect) {
      EXPECT_EQ(s.host, c.path_or_host) << c.text;
      EXPECT_EQ(s.service, c.service) << c.text;
    }
    if (s.kind == K::kFd || s.kind == K::kTelnetFd || s.kind == K::kTelnetNewFd) {
      EXPECT_EQ(s.fd, c.fd) << c.text;
    }
  }
}

TEST_F(SerialLinesTest, PortsMapToTheirSettingAndHaveNoDefault) {
  unsetenv("NATTER_COM3");
  EXPECT_EQ(LineSettingText(2), "");
  setenv("NATTER_COM3", "stdio", 1);
  EXPECT_EQ(LineSettingText(2), "stdio");
  unsetenv("NATTER_COM3");
}

TEST_F(SerialLinesTest, ALineThatCannotBeHadIsNoDeviceAndSaysWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"/nonexistent/ttyS9", "/nonexistent/ttyS9: No such file or directory"},
      {"/dev/null", "/dev/null: not a terminal device"},
      {"fd:987", "descriptor 987 is not open"},
      {"telnet-fd:986", "descriptor 986 is not open"},
      // A socket made, then refused its address (one no machine has).
      {"listen:192.0.2.1:0", "listen:192.0.2.1:0: Cannot assign requested address"}};
  const std::size_t open_before = OpenDescriptors();
  for (const auto& [setting, reason] : cases) {
    Use(setting);
    SerialKit kit;
    EXPECT_EQ(Open(kit), sio::kNoDevice) << setting;
    EXPECT_EQ(kit.SioCarrierDetect(0), sio::kNotOpen) << setting;
    EXPECT_EQ(kit.OpenFailure(0), reason) << setting;
    // What an opening made before it failed is closed again.
    EXPECT_EQ(OpenDescriptors(), open_before) << setting;
  }
  Use("listen:nohost.invalid:1");
  SerialKit kit;
  EXPECT_EQ(Open(kit), sio::kNoDevice);
  EXPECT_EQ(kit.OpenFailure(0).rfind("listen:nohost.invalid:1: ", 0), 0u) << kit.OpenFailure(0);
  // The reason belongs to the kit that failed, and an opening that works clears it.
  SerialKit other;
  EXPECT_EQ(other.OpenFailure(0), "");
  EXPECT_EQ(kit.OpenFailure(7), "");
  MakePty();
  EXPECT_EQ(kit.SioReset(0, 255), sio::kOk);
  EXPECT_EQ(kit.OpenFailure(0), "");
  kit.SioRelease(0);
}

TEST_F(SerialLinesTest, ADeviceGoesRawAtItsSpeedAndKeepsDtrUpAfterRelease) {
  MakePty();
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  EXPECT_EQ(kit.SioHandshake(0, 90), 4);

  termios open = LineSettings();
  EXPECT_EQ(open.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(open.c_oflag & OPOST, 0u);
  EXPECT_EQ(open.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(open.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  EXPECT_NE(open.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(open.c_cflag & HUPCL, 0u);
  EXPECT_EQ(cfgetospeed(&open), static_cast<speed_t>(B2400));
  EXPECT_EQ(kit.SioCarrierDetect(0), 1);

  EXPECT_EQ(kit.SioRelease(0), 0);
  termios released = LineSettings();
  EXPECT_NE(released.c_lflag & ICANON, 0u);  // the settings found are back
  EXPECT_EQ(released.c_cflag & HUPCL, 0u);   // but a close still leaves DTR up
  EXPECT_EQ(cfgetospeed(&released), static_cast<speed_t>(B2400));
}

TEST_F(SerialLinesTest, ADeviceMovesEveryByteUnchanged) {
  MakePty();
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  const std::string in("a\r\x03\x13\x11\x1a\xff\x00z", 9);
  ASSERT_EQ(write(master_, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  EXPECT_EQ(Receive(kit, 9), in);
  EXPECT_EQ(kit.SioReceiveByte(0, 0), -1);

  for (char c : std::string("x\n\xff\r")) kit.SioSendByte(0, static_cast<std::uint8_t>(c));
  EXPECT_TRUE(kit.Flush());
  EXPECT_EQ(ReadAvailable(master_), "x\n\xff\r");
}

TEST_F(SerialLinesTest, ThePtyOtherSideClosingIsALostCarrier) {
  MakePty();
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  EXPECT_EQ(kit.SioCarrierDetect(0), 1);
  close(master_);
  master_ = -1;
  EXPECT_EQ(kit.SioCarrierDetect(0), 0);
  EXPECT_EQ(kit.SioReceiveByte(0, 0), -1);
  EXPECT_EQ(kit.PollFd(), -1);  // nothing left to wait on: no busy loop on a dead line
  kit.SioSendByte(0, 'x');
  EXPECT_FALSE(kit.Flush());
  EXPECT_EQ(kit.SioRelease(0), 0);
}

// A burst is taken from the line in one read; the kit holds the rest, and a hang-up
// once it was taken still lets every byte of it through first.
TEST_F(SerialLinesTest, ABurstTakenBeforeAHangUpIsDeliveredWhole) {
  MakePty();
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  ASSERT_EQ(write(master_, "abc", 3), 3);
  EXPECT_EQ(kit.SioReceiveByte(0, 18), 'a');
  EXPECT_TRUE(kit.HasBuffered());
  close(master_);
  master_ = -1;
  EXPECT_EQ(kit.SioCarrierDetect(0), 1);
  EXPECT_EQ(Receive(kit, 2), "bc");
  EXPECT_FALSE(kit.HasBuffered());
  EXPECT_EQ(kit.SioCarrierDetect(0), 0);
}

// What the door's own wait saw: a hang-up it reports is a lost carrier at once.
TEST_F(SerialLinesTest, AWaitThatSawTheHangUpProvesNoCarrier) {
  MakePty();
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  close(master_);
  master_ = -1;
  pollfd pfd{kit.PollFd(), POLLIN | POLLRDHUP, 0};
  ASSERT_EQ(poll(&pfd, 1, 2000), 1);
  kit.Polled(pfd.revents);
  EXPECT_EQ(kit.SioCarrierDetect(0), 0);
}

TEST_F(SerialLinesTest, DroppingDtrOnAPtyHangsUp) {
  MakePty();
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  EXPECT_EQ(kit.SioDtrLine(0, 'C'), 0);
  EXPECT_EQ(kit.SioCarrierDetect(0), 0);
  pollfd pfd{master_, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 2000), 1);
  EXPECT_NE(pfd.revents & POLLHUP, 0);  // the far side sees the hang-up
  EXPECT_EQ(kit.SioRelease(0), 0);
}

class SocketLineTest : public SerialLinesTest {
 protected:
  SocketLineTest() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    Use("fd:" + std::to_string(fds_[0]));
  }
  ~SocketLineTest() override {
    if (fds_[1] >= 0) close(fds_[1]);
    if (fcntl(fds_[0], F_GETFD) != -1) close(fds_[0]);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void ClosePeer() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(SocketLineTest, ADescriptorIsACleanStream) {
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  Send(std::string("\xff\xfd\x01\r\0", 5));
  EXPECT_EQ(Receive(kit, 5), std::string("\xff\xfd\x01\r\0", 5));
  kit.SioSendByte(0, 255);
  kit.Flush();
  EXPECT_EQ(ReadAvailable(fds_[1]), "\xff");
}

TEST_F(SocketLineTest, APeerThatClosedIsALostCarrierOnceItsBytesAreRead) {
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  Send("ab");
  ClosePeer();
  EXPECT_EQ(kit.SioCarrierDetect(0), 1);
  EXPECT_EQ(Receive(kit, 2), "ab");
  EXPECT_EQ(kit.SioCarrierDetect(0), 0);
}

TEST_F(SocketLineTest, WritingToAClosedPeerDoesNotKillTheDoor) {
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  ClosePeer();
  signal(SIGPIPE, SIG_DFL);
  for (int i = 0; i < 3; ++i) {
    kit.SioSendByte(0, 'x');
    EXPECT_FALSE(kit.Flush());
  }
  EXPECT_EQ(kit.SioCarrierDetect(0), 0);
}

TEST_F(SocketLineTest, DroppingDtrShutsTheSocketDownAndReleaseClosesIt) {
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  kit.SioSendByte(0, 'z');
  EXPECT_EQ(kit.SioDtrLine(0, 'C'), 0);
  EXPECT_EQ(kit.SioCarrierDetect(0), 0);
  EXPECT_EQ(ReadAvailable(fds_[1]), "z");
  EXPECT_EQ(ReadAvailable(fds_[1]), "");  // end of file: the caller was hung up
  EXPECT_EQ(kit.SioRelease(0), 0);
  EXPECT_EQ(fcntl(fds_[0], F_GETFD), -1);
}

// A caller who stops reading: the kit takes everything at once without waiting,
// keeps a bounded amount, drops the rest, and what it kept arrives in order once
// the caller reads again, followed by what was sent after.
TEST(StalledLineTest, ACallerWhoStopsReadingNeverHoldsTheKitUp) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  int small = 2048;
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  SerialKit kit([fd = fds[0]](int, int* error, std::string*) {
    return OpenDescriptorLine(fd, DescriptorTelnet::kNone, error);
  });
  kit.SioRxBuf(0, 1);
  ASSERT_EQ(kit.SioReset(0, 255), 0);
  ::testing::internal::CaptureStderr();
  std::string sent;
  for (int i = 0; i < 400000; ++i) {
    const char c = static_cast<char>('A' + i % 23);
    if (kit.SioSendByte(0, static_cast<std::uint8_t>(c)) == 0) sent.push_back(c);
  }
  kit.Flush();
  EXPECT_GT(kit.DroppedBytes(0), 0u);
  EXPECT_LT(sent.size(), 400000u);
  EXPECT_LE(sent.size(), 300u * 1024);  // the bound holds
  EXPECT_GE(kit.WriteFd(), 0);          // waiting for the caller
  std::string got;
  // The caller reads again: everything queued follows as the kit is flushed.
  auto read_all = [&] {
    char buffer[65536];
    for (int round = 0; round < 100000; ++round) {
      ssize_t n = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0 && kit.WriteFd() < 0) return;
      kit.Flush();
    }
  };
  read_all();
  for (char c : std::string("after"))
    EXPECT_EQ(kit.SioSendByte(0, static_cast<std::uint8_t>(c)), 0);
  kit.Flush();
  read_all();
  EXPECT_TRUE(got == sent + "after") << got.size() << " of " << sent.size();
  EXPECT_EQ(kit.SioRelease(0), 0);
  const std::string notes = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(notes.find("the caller stopped reading"), std::string::npos);
  close(fds[1]);
}

// Hanging up and ending the call on a line that takes nothing come back with the
// queue still full rather than waiting on the caller.
TEST(StalledLineTest, HangingUpAndReleasingAStuckLineComeBackAtOnce) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  SerialKit kit([fd = fds[0]](int, int* error, std::string*) {
    return OpenDescriptorLine(fd, DescriptorTelnet::kNone, error);
  });
  kit.SioRxBuf(0, 1);
  ASSERT_EQ(kit.SioReset(0, 255), 0);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 200000; ++i) kit.SioSendByte(0, 'x');
  kit.Flush();
  ASSERT_GE(kit.WriteFd(), 0);
  kit.SioDtrLine(0, 'C');  // Shift-F10: shuts the socket down whatever is queued
  EXPECT_EQ(kit.SioCarrierDetect(0), 0);
  EXPECT_EQ(kit.SioRelease(0), 0);
  ::testing::internal::GetCapturedStderr();
  close(fds[1]);
}

// Runs in a child, whose standard input/output can be pipes without disturbing the
// test; the exit code names the first step that failed.
int StdioCaller() {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return 10;
  dup2(in[0], STDIN_FILENO);
  dup2(out[1], STDOUT_FILENO);
  close(in[0]);
  close(out[1]);
  if (write(in[1], "hi", 2) != 2) return 11;
  close(in[1]);
  setenv("NATTER_COM1", "stdio", 1);
  SerialKit kit;
  kit.SioRxBuf(0, 1);
  if (kit.SioReset(0, 255) != 0) return 12;
  kit.SioSendByte(0, 'o');
  char sent = 0;
  if (!kit.Flush() || read(out[0], &sent, 1) != 1 || sent != 'o') return 13;
  if (kit.SioReceiveByte(0, 0) != 'h' || kit.SioReceiveByte(0, 0) != 'i') return 14;
  if (kit.SioCarrierDetect(0) != 0) return 15;  // end of file is a hang-up
  close(out[0]);
  signal(SIGPIPE, SIG_DFL);
  kit.SioSendByte(0, 'x');
  if (kit.Flush()) return 16;  // the reader is gone: dropped, and the door lives on
  if (kit.SioRelease(0) != 0) return 17;
  // Standard input/output stay taken, so no file opened later lands on them.
  if (fcntl(STDIN_FILENO, F_GETFD) == -1 || fcntl(STDOUT_FILENO, F_GETFD) == -1) return 18;
  return 0;
}

TEST(StdioLineTest, TheCallerOnStandardInputAndOutput) {
  EXPECT_EXIT(_exit(StdioCaller()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace natter

namespace natter {
namespace {

// Text of an IPv4 or IPv6 address ("127.0.0.1", "::1") and its port.
std::string HostText(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  const void* raw =
      address.ss_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
  inet_ntop(address.ss_family, raw, host, sizeof host);
  return host;
}
int PortText(const sockaddr_storage& address) {
  return ntohs(address.ss_family == AF_INET
                   ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                   : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}
sockaddr_storage LocalAddressOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

// The addresses the listening sockets took, in order ("127.0.0.1 ::1"), each
// socket closed; "" when there are none.
std::string Bound(const std::vector<int>& fds) {
  std::string text;
  for (int fd : fds) {
    text += (text.empty() ? "" : " ") + HostText(LocalAddressOf(fd));
    close(fd);
  }
  return text;
}

// Descriptors open at the start are the board's to pass; those the door opened
// itself afterwards (the log, the console's socket, an epoll) never become the
// caller's line, whichever setting or DOOR32.SYS names them.
[[noreturn]] void OpenPassedAndOwnDescriptors() {
  const char* const forms[] = {"fd:", "telnet-fd:", "telnet-new-fd:"};
  int passed[3][2];
  int own[2];
  for (auto& pair : passed)
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) _exit(2);
  NoteInheritedDescriptors();
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, own) != 0) _exit(2);
  bool right = true;
  for (int i = 0; i < 3; ++i) {
    const std::string form = forms[i];
    setenv("NATTER_COM1", (form + std::to_string(passed[i][0])).c_str(), 1);
    SerialKit accepted;
    accepted.SioRxBuf(0, 1);
    right = right && accepted.SioReset(0, 255) == 0;
    accepted.SioRelease(0);
    setenv("NATTER_COM1", (form + std::to_string(own[0])).c_str(), 1);
    SerialKit refused;
    refused.SioRxBuf(0, 1);
    right = right && refused.SioReset(0, 255) == sio::kNoDevice;
    std::fprintf(stderr, "%s\n", refused.OpenFailure(0).c_str());
  }
  _exit(right && fcntl(own[0], F_GETFD) != -1 ? 0 : 1);
}

// Run in a child, since what was noted holds for the whole process.
TEST(InheritedDescriptorsTest, OnlyADescriptorTheDoorStartedWithIsTheCallersLine) {
  EXPECT_EXIT(OpenPassedAndOwnDescriptors(), testing::ExitedWithCode(0),
              "descriptor [0-9]+ was not passed to the door");
}

// A TCP caller's socket keeps probing a quiet peer: about two minutes by default,
// NATTER_KEEPALIVE seconds when the board says, and nothing of the door's own
// with 0. Read back from the socket the line was made on.
TEST(KeepaliveTest, SocketLinesProbeAQuietPeerAsNatterKeepaliveSays) {
  struct Case {
    const char* setting;  // null: unset
    int on, idle, interval, probes;
    unsigned timeout_ms;
  };
  const Case cases[] = {
      {nullptr, 1, 60, 15, 4, 120000}, {"30", 1, 15, 3, 4, 30000},     {"1", 1, 1, 1, 4, 1000},
      {"0", 0, -1, -1, -1, 0},         {"soon", 1, 60, 15, 4, 120000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
    if (c.setting != nullptr)
      setenv("NATTER_KEEPALIVE", c.setting, 1);
    else
      unsetenv("NATTER_KEEPALIVE");
    int error = 0;
    const std::vector<int> listeners = ListenForCaller("127.0.0.1", "0", &error);
    ASSERT_EQ(listeners.size(), 1u);
    const int listener = listeners[0];
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(door, 0);
    close(listener);
    std::unique_ptr<Connection> line = OpenDescriptorLine(door, DescriptorTelnet::kNone, &error);
    ASSERT_NE(line, nullptr);
    const auto option = [door](int level, int name) {
      int value = -1;
      socklen_t length = sizeof value;
      EXPECT_EQ(getsockopt(door, level, name, &value, &length), 0);
      return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), c.on);
    if (c.on != 0) {
      EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), c.idle);
      EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), c.interval);
      EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), c.probes);
    }
    EXPECT_EQ(static_cast<unsigned>(option(IPPROTO_TCP, TCP_USER_TIMEOUT)), c.timeout_ms);
    line.reset();
    close(caller);
  }
  unsetenv("NATTER_KEEPALIVE");
}

// Whether this machine has the IPv6 loopback at all.
bool HasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound =
      fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return bound;
}

TEST(ListenTest, NumericAddressesAndNamesBothListen) {
  // Quads read directly, and the forms only the resolver knows (a name, a short
  // or octal quad), which must keep their meaning.
  const std::string loopbacks = HasIpv6Loopback() ? "127.0.0.1 ::1" : "127.0.0.1";
  const std::pair<const char*, std::string> cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"localhost", loopbacks},
      {"LocalHost", loopbacks},
      {"127.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
  };
  for (const auto& [host, want] : cases) {
    if (!HasIpv6Loopback() && std::string(host) == "::1") continue;
    int error = 0;
    EXPECT_EQ(Bound(ListenForCaller(host, "0", &error)), want) << host;
  }
  for (const char* host : {"256.0.0.1", "1.2.3.4.5", "127.0.0."}) {
    int error = 0;
    const std::vector<int> fds = ListenForCaller(host, "0", &error);
    EXPECT_TRUE(fds.empty()) << host;
    EXPECT_EQ(error, sio::kNoDevice) << host;
    Bound(fds);
  }
}

// A name's every address is listened on, all on one port, and a caller on any of
// them is the door's: a caller may dial the first address the name gives or the
// last. localhost is both loopbacks, whichever of them the hosts file names first
// (a stock one names ::1 too) or alone; another name is what the resolver gives.
TEST(ListenTest, EveryAddressOfANameTakesACallerOnOnePort) {
  char machine[256] = "";
  gethostname(machine, sizeof machine - 1);
  for (const std::string& host : {std::string("localhost"), std::string(machine)}) {
    SCOPED_TRACE(host);
    std::vector<std::string> wanted;
    if (host == "localhost") wanted = {"127.0.0.1"};
    if (host == "localhost" && HasIpv6Loopback()) wanted.push_back("::1");
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), "0", &hints, &found) == 0) {
      for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        sockaddr_storage address{};
        std::memcpy(&address, a->ai_addr, a->ai_addrlen);
        wanted.push_back(HostText(address));
      }
      freeaddrinfo(found);
    }
    if (wanted.empty()) continue;  // a machine whose own name does not resolve

    int error = 0;
    std::string why;
    std::vector<int> probe = ListenForCaller(host, "0", &error, &why);
    ASSERT_FALSE(probe.empty()) << why;
    const std::string bound = " " + Bound(probe) + " ";
    for (const std::string& address : wanted)
      EXPECT_NE(bound.find(" " + address + " "), std::string::npos)
          << address << " not in" << bound;

    // A caller on each of the sockets in turn, each time on a fresh listener.
    for (std::size_t i = 0; i < probe.size(); ++i) {
      const std::vector<int> listeners = ListenForCaller(host, "0", &error);
      ASSERT_EQ(listeners.size(), probe.size());
      const sockaddr_storage address = LocalAddressOf(listeners[i]);
      for (int fd : listeners) EXPECT_EQ(PortText(LocalAddressOf(fd)), PortText(address));
      const int caller = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(connect(caller, reinterpret_cast<const sockaddr*>(&address),
                        address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)),
                0)
          << HostText(address);
      // A wait that misses the caller's socket ends after a minute instead of never.
      LineWatch watch;
      watch.wait = [](const std::string&, const std::vector<int>& fds, short events) {
        std::vector<pollfd> polled;
        for (int fd : fds) polled.push_back({fd, events, 0});
        return poll(polled.data(), polled.size(), 60'000) > 0;
      };
      SetLineWatch(watch);
      int accept_error = 0;
      std::unique_ptr<Connection> line = AcceptTelnetCaller(listeners, &accept_error);
      SetLineWatch({});
      EXPECT_NE(line, nullptr) << "no caller taken on " << HostText(address);
      for (int fd : listeners)
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "a listening socket was left open";
      close(caller);
    }
  }
}

}  // namespace
}  // namespace natter
