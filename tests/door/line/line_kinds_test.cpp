// The hand-overs of a Linux board, driven for real: a fresh telnet descriptor that
// the door negotiates, systemd's socket at descriptor 3 (connected or listening),
// connecting to the board raw or in telnet, the notes of a line that cannot be had,
// the wait the sysop ends, and the character set each line gets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door/line/serial_kit.h"
#include "door/line/serial_lines.h"
#include "tests/door/line/read_available.h"

namespace natter {
namespace {

// Each test names a line in NATTER_COM1, opens port 0 through a SerialKit and then checks what the
// far end of a real socket receives, what the kit reads back, or which reason a failed opening
// leaves. The environment, the line watch and descriptor 3 belong to the whole process, so the
// fixture sets the watch and puts descriptor 3 aside before a test and undoes all three after it.
// Tests set up the socket and the variables first and call Open last, because the setting is read
// when the port opens.
const std::string kOffer = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03";  // WILL ECHO, WILL SGA, DO SGA

int ReceiveByte(SerialKit& kit) { return kit.SioReceiveByte(0, 18); }

// A loopback socket listening on a port of the system's choice.
int Listener(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port stays 0 and bind picks a free one, which getsockname then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The order matters: the port is known only after bind. When one of the calls fails, *port is
  // left untouched and the result is -1.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Works before anyone has accepted: the kernel completes the connection into the listen backlog,
// so a test can have its caller waiting before the door opens the line. The descriptor is the
// test's to close; -1 means no connection.
int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class LineKindsTest : public ::testing::Test {
 protected:
  LineKindsTest() {
    LineWatch watch;
    watch.note = [this](const std::string& note) { notes.push_back(note); };
    watch.wait = [this](const std::string& what, const std::vector<int>& fds, short events) {
      waits.push_back(what);
      // Stands for the sysop ending the wait. The text is recorded first, so a test can still
      // check what was shown.
      if (!keep_waiting) return false;
      std::vector<pollfd> polled;
      for (int fd : fds) polled.push_back({fd, events, 0});
      // Only a ready descriptor counts as a caller. A timeout (0) or an error (-1) gives false, so
      // a missed caller fails the test after five seconds instead of hanging it.
      return poll(polled.data(), polled.size(), 5000) > 0;
    };
    SetLineWatch(watch);
    // Descriptor 3 is systemd's; whatever the test program has there is kept aside.
    saved_fd3_ = fcntl(3, F_GETFD) != -1 ? fcntl(3, F_DUPFD_CLOEXEC, 10) : -1;
  }
  ~LineKindsTest() override {
    // The watch's functions hold a pointer to this fixture, so they must be gone before it is.
    SetLineWatch({});
    for (const char* name : {"NATTER_COM1", "NATTER_CHARSET", "LISTEN_PID", "LISTEN_FDS"})
      unsetenv(name);
    if (saved_fd3_ >= 0) {
      // dup2 replaces whatever the test left at 3 in one step; without a saved descriptor, 3 is
      // simply closed, which does no harm when it is not open.
      dup2(saved_fd3_, 3);
      close(saved_fd3_);
    } else {
      close(3);
    }
    for (int fd : close_) close(fd);
  }

  void Use(const std::string& setting) { setenv("NATTER_COM1", setting.c_str(), 1); }
  // SioRxBuf has to come first: without a registered buffer SioReset answers kNoBuffer and does
  // not try the line at all.
  int Open(SerialKit& kit) {
    kit.SioRxBuf(0, 1);
    return kit.SioReset(0, 255);
  }
  // A socket pair whose first end becomes descriptor 3; the test keeps the other.
  int SocketAtThree() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    MoveToThree(fds[0]);
    close_.push_back(fds[1]);
    return fds[1];
  }
  // A socket already at 3 must return early, since dup2 onto itself does nothing and the close
  // would then lose it. A copy made by dup2 does not carry the close-on-exec flag, so the door has
  // to set that itself.
  static void MoveToThree(int fd) {
    if (fd == 3) return;
    EXPECT_EQ(dup2(fd, 3), 3);
    close(fd);
  }
  // The count is text, so that a test can also pass something that is no number.
  void Activate(pid_t pid, const char* count) {
    setenv("LISTEN_PID", std::to_string(pid).c_str(), 1);
    setenv("LISTEN_FDS", count, 1);
  }
  int Keep(int fd) {
    close_.push_back(fd);
    return fd;
  }

  std::vector<std::string> notes;
  std::vector<std::string> waits;
  bool keep_waiting = true;

 private:
  // A copy at 10 or above, out of the way of the low numbers the tests use; -1 when nothing was
  // open at 3.
  int saved_fd3_ = -1;
  // Only the ends the test keeps. An end handed to the kit is left out, because closing it here as
  // well could hit a number that has been reused.
  std::vector<int> close_;
};

TEST_F(LineKindsTest, AFreshTelnetDescriptorIsOfferedCharacterMode) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Keep(fds[1]);
  Use("telnet-new-fd:" + std::to_string(fds[0]));
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  EXPECT_EQ(ReadAvailable(fds[1]), kOffer);
  // The first three bytes are the telnet answer DO ECHO. They must be swallowed, so that the first
  // byte received is 'h'.
  ASSERT_EQ(write(fds[1], "\xff\xfd\x01hi", 5), 5);
  EXPECT_EQ(ReceiveByte(kit), 'h');
  EXPECT_EQ(ReceiveByte(kit), 'i');
}

TEST_F(LineKindsTest, ATelnetDescriptorTheBoardNegotiatedIsLeftAlone) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Keep(fds[1]);
  Use("telnet-fd:" + std::to_string(fds[0]));
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  kit.SioSendByte(0, 'x');
  kit.Flush();
  // Had the door negotiated, the nine bytes of kOffer would stand before the x.
  EXPECT_EQ(ReadAvailable(fds[1]), "x");
}

TEST_F(LineKindsTest, SystemdsConnectedSocketIsAFreshTelnetCaller) {
  for (const char* setting : {"sd:", "systemd"}) {
    SCOPED_TRACE(setting);
    int peer = SocketAtThree();
    Activate(getpid(), "1");
    Use(setting);
    SerialKit kit;
    ASSERT_EQ(Open(kit), 0);
    EXPECT_EQ(ReadAvailable(peer), kOffer);
    // Nothing of the hand-over is passed on to a shell the sysop starts.
    EXPECT_EQ(getenv("LISTEN_PID"), nullptr);
    EXPECT_EQ(getenv("LISTEN_FDS"), nullptr);
    EXPECT_NE(fcntl(3, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(write(peer, "ok", 2), 2);
    EXPECT_EQ(ReceiveByte(kit), 'o');
    EXPECT_EQ(kit.SioRelease(0), 0);
  }
}

TEST_F(LineKindsTest, SystemdsListeningSocketGivesItsFirstCaller) {
  int port = 0;
  int listener = Listener(&port);
  ASSERT_GE(listener, 0);
  MoveToThree(listener);
  // The caller is in the backlog before the port opens, so the wait's poll finds the listener
  // ready at once.
  int client = Keep(ConnectTo(port));
  ASSERT_GE(client, 0);
  Activate(getpid(), "2");
  Use("sd:");
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  ASSERT_EQ(waits.size(), 1u);
  // A caller on this machine is told how to call, with telnet or bash alone.
  const std::string at = std::to_string(port);
  // The port the system chose must appear in all three places: the address, the telnet command and
  // the bash redirection.
  EXPECT_EQ(waits[0], "Waiting for a caller on 127.0.0.1:" + at +
                          "\r\nCall it with: telnet 127.0.0.1 " + at +
                          "\r\nor, without telnet: bash -c 's=$(stty -g); stty raw -echo; exec "
                          "3<>/dev/tcp/127.0.0.1/" +
                          at + " && { cat </dev/tty >&3 & cat <&3; kill $!; }; stty \"$s\"'");
  EXPECT_EQ(ReadAvailable(client), kOffer);
}

TEST_F(LineKindsTest, ASocketForAnotherProcessOrNoneIsNoLine) {
  struct Case {
    pid_t pid;
    const char* count;
    const char* note;
  } cases[] = {
      {getpid() + 1, "1", "sd: the socket from systemd is for another process"},
      {getpid(), "0", "sd: no socket from systemd (LISTEN_FDS)"},
      {getpid(), "x", "sd: no socket from systemd (LISTEN_FDS)"},
      {0, nullptr, "sd: no socket from systemd (LISTEN_PID is not set)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    int peer = SocketAtThree();
    // The last case sets neither variable, so its note also depends on the refused openings before
    // it having removed them.
    if (c.count != nullptr) Activate(c.pid, c.count);
    Use("sd:");
    notes.clear();
    SerialKit kit;
    EXPECT_EQ(Open(kit), sio::kNoDevice);
    EXPECT_EQ(kit.OpenFailure(0), c.note);
    // The socket that was not ours is left as it was.
    EXPECT_NE(fcntl(3, F_GETFD), -1);
    ASSERT_EQ(write(peer, "z", 1), 1);
  }
}

TEST_F(LineKindsTest, ConnectingToTheBoardRawOrInTelnet) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet);
    int port = 0;
    int listener = Keep(Listener(&port));
    ASSERT_GE(listener, 0);
    Use(std::string(telnet ? "telnet-connect:" : "connect:") + "127.0.0.1:" + std::to_string(port));
    SerialKit kit;
    ASSERT_EQ(Open(kit), 0);
    int board = Keep(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(board, 0);
    // No negotiation first: the board has its caller's modes set already.
    kit.SioSendByte(0, 0xff);
    kit.SioSendByte(0, 'a');
    kit.Flush();
    // Telnet doubles a data byte of 0xff, so two bytes become three; raw sends them as they are.
    // The literals are split because an 'a' or 'b' right after \xff would be read as another hex
    // digit.
    EXPECT_EQ(ReadAvailable(board), telnet ? "\xff\xff"
                                             "a"
                                           : "\xff"
                                             "a");
    ASSERT_EQ(write(board,
                    telnet ? "\xff\xff"
                             "b"
                           : "\xff"
                             "b",
                    telnet ? 3 : 2),
              telnet ? 3 : 2);
    EXPECT_EQ(ReceiveByte(kit), 0xff);
    EXPECT_EQ(ReceiveByte(kit), 'b');
  }
}

TEST_F(LineKindsTest, ABoardThatIsNotThereIsNamed) {
  int port = 0;
  int listener = Listener(&port);
  ASSERT_GE(listener, 0);
  close(listener);  // the port is free again: nobody answers there
  Use("connect:127.0.0.1:" + std::to_string(port));
  SerialKit kit;
  EXPECT_EQ(Open(kit), sio::kNoDevice);
  EXPECT_EQ(kit.OpenFailure(0),
            "connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST_F(LineKindsTest, ASettingThatIsNoLineIsNamed) {
  Use("fd:x");
  SerialKit kit;
  EXPECT_EQ(Open(kit), sio::kNoDevice);
  // rfind from position 0 is a test for the beginning only, so the list of forms after it may
  // grow.
  EXPECT_EQ(kit.OpenFailure(0).rfind("NATTER_COM1=fd:x is not a line: a device, fd:N,", 0), 0u)
      << kit.OpenFailure(0);
}

TEST_F(LineKindsTest, TheSysopEndsTheWaitForACaller) {
  // Port 0 lets the system choose, which is why the wait's text is checked only up to the colon
  // before the port.
  Use("listen:127.0.0.1:0");
  keep_waiting = false;
  SerialKit kit;
  EXPECT_EQ(Open(kit), sio::kNoDevice);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].rfind("Waiting for a caller on 127.0.0.1:", 0), 0u) << waits[0];
  EXPECT_TRUE(notes.empty());
}

TEST_F(LineKindsTest, EachLineGetsItsCharacterSet) {
  using K = LineSetting::Kind;
  EXPECT_EQ(LineCharset(K::kDevice), CallerCharset::kCp437);
  for (K kind : {K::kFd, K::kTelnetFd, K::kTelnetNewFd, K::kStdio, K::kListen, K::kSystemd,
                 K::kConnect, K::kTelnetConnect})
    EXPECT_EQ(LineCharset(kind), CallerCharset::kAuto);
  setenv("NATTER_CHARSET", "utf8", 1);
  EXPECT_EQ(LineCharset(K::kDevice), CallerCharset::kUtf8);
  setenv("NATTER_CHARSET", "cp437", 1);
  EXPECT_EQ(LineCharset(K::kListen), CallerCharset::kCp437);
  setenv("NATTER_CHARSET", "ebcdic", 1);
  // A value that is not known falls back to the default of the line's kind, here kAuto, and not to
  // the cp437 set before it.
  EXPECT_EQ(LineCharset(K::kListen), CallerCharset::kAuto);
  EXPECT_EQ(notes, std::vector<std::string>{
                       "NATTER_CHARSET=ebcdic is not cp437, utf8 or auto; it is ignored"});
}

TEST_F(LineKindsTest, AUtf8LineSendsGlyphsAndTakesUtf8) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Keep(fds[1]);
  Use("fd:" + std::to_string(fds[0]));
  setenv("NATTER_CHARSET", "utf8", 1);
  SerialKit kit;
  ASSERT_EQ(Open(kit), 0);
  EXPECT_EQ(kit.Charset(0), CallerCharset::kUtf8);
  // In code page 437, 0xCD is the double horizontal line, U+2550, which leaves as three bytes of
  // UTF-8. The other way, C3 A9 is an e with acute accent and arrives as the single byte 0x82.
  kit.SioSendByte(0, 0xCD);
  kit.Flush();
  EXPECT_EQ(ReadAvailable(fds[1]), "\u2550");
  ASSERT_EQ(write(fds[1], "\xC3\xA9", 2), 2);
  EXPECT_EQ(ReceiveByte(kit), 0x82);
}

}  // namespace
}  // namespace natter
