// The door's console behind its socket, and a console client played by the test
// that attaches to it as `natter --console` does.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/render.h"
#include "platform/console/socket.h"
#include "platform/console/terminal.h"
#include "platform/pc/clock.h"
#include "platform/pc/pc_console.h"
#include "platform/unique_fd.h"
#include "tests/platform/console/console_test_env.h"
#include "tests/platform/console/vt_model.h"

namespace natter::console_test {

using console_wire::Message;

// A console client played by the test.
struct Client {
  int fd = -1;
  console_wire::Reader reader{16 * 1024 * 1024};
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  bool Send(Message type, const std::string& payload = {}) {
    return SendMessage(fd, console_wire::Encode(type, payload));
  }
  // Reads what has arrived (at most most bytes); false at the end of the
  // connection.
  bool ReadSome(int wait_ms, std::size_t most = 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return true;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, std::min(most, sizeof buf), MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return false;
    reader.Feed(buf, static_cast<std::size_t>(n));
    return true;
  }
};

// A pty of 25 x 80; false when none can be had.
inline bool OpenPty(UniqueFd* master, UniqueFd* slave, char (&name)[128]) {
  int m = -1, s = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (::openpty(&m, &s, name, nullptr, &ws) != 0) return false;
  master->reset(m);
  slave->reset(s);
  return true;
}

class ConsoleAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    console_test::ClearDoorEnvironment();
    ASSERT_FALSE(dir_.path().empty()) << "no private directory";
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("NATTER_CONSOLE");
    run_dir_ = dir_.path() + "/natter";
  }
  void TearDown() override {
    terminal_.reset();
    console_test::ClearDoorEnvironment();
    dir_.Remove();
  }

  // The door's console on node 7; false (the test's failure said) without it.
  [[nodiscard]] bool Open(ConsoleOptions options = {}) {
    options.node = 7;
    std::string error;
    terminal_ = Terminal::Open(console_, options, &error);
    EXPECT_NE(terminal_, nullptr) << error;
    return terminal_ != nullptr;
  }

  // The door's waits, as a program's main loop makes them, until done() or the
  // deadline; whether done() came.
  template <typename Done>
  bool WaitInDoor(Done done, std::int64_t patience_ms = console_test::kPatienceMs) {
    const console_test::Deadline deadline(patience_ms);
    while (!done()) {
      if (deadline.Passed()) return false;
      console_test::WaitReadable(terminal_->keyboard().PollFd(), deadline, 20);
      terminal_->Render();
    }
    return true;
  }

  // A client that said hello, taken by the door at its next waits; null (the
  // test's failure said) when it cannot connect.
  std::unique_ptr<Client> Connect(const console_wire::Hello& hello) {
    auto client = std::make_unique<Client>();
    client->fd = ConnectToNode(run_dir_, 7);
    EXPECT_GE(client->fd, 0);
    if (client->fd < 0) return nullptr;
    EXPECT_TRUE(client->Send(Message::kHello, console_wire::EncodeHello(hello)));
    return client;
  }

  // A client attached and shown; null (the test's failure said) when the door
  // did not take it.
  std::unique_ptr<Client> Attach(int rows = 25, int columns = 80) {
    auto client = Connect({"xterm-256color", rows, columns, true});
    if (client == nullptr) return nullptr;
    // The door takes the connection, then the hello, at its next waits.
    const bool attached = WaitInDoor([this] { return terminal_->Attached(); });
    EXPECT_TRUE(attached);
    if (!attached) return nullptr;
    return client;
  }

  // Renders and takes what the client receives until it has had all (nothing
  // more for a while): the messages of each type in order.
  std::vector<std::pair<Message, std::string>> Exchange(Client& client) {
    constexpr std::int64_t kQuietMs = 90;
    std::vector<std::pair<Message, std::string>> got;
    const console_test::Deadline deadline(console_test::kPatienceMs);
    std::int64_t last = MonotonicNowMs();
    while (MonotonicNowMs() - last < kQuietMs && !deadline.Passed()) {
      terminal_->Render();
      const std::size_t before = got.size();
      if (!client.ReadSome(30)) break;
      Message type;
      std::string payload;
      while (client.reader.Next(&type, &payload)) got.emplace_back(type, payload);
      if (got.size() != before) last = MonotonicNowMs();
    }
    return got;
  }

  // Keys the door hands over, until n have come or the deadline passes.
  std::vector<std::uint8_t> KeysFromDoor(std::size_t n) {
    std::vector<std::uint8_t> keys;
    WaitInDoor([&] {
      while (terminal_->keyboard().KeyPressed()) keys.push_back(terminal_->keyboard().ReadKey());
      return keys.size() >= n;
    });
    return keys;
  }

  static std::string Screen(const std::vector<std::pair<Message, std::string>>& got) {
    std::string bytes;
    for (const auto& [type, payload] : got)
      if (type == Message::kScreen) bytes += payload;
    return bytes;
  }

  void ExpectShows(const std::string& bytes, int rows = 25, int columns = 80) {
    Vt vt(rows, columns);
    vt.lenient = true;
    vt.Play(bytes);
    Viewport view = ViewFor({}, console_.Rows(), rows, columns,
                            {console_.CursorRow(), console_.CursorColumn()});
    vt.ExpectShows(console_, view, XtermCodes(ColorDepth::kSixteen), true);
  }

  void FillScreen(int round) {
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 80; ++column)
        console_.SetCell(row, column, static_cast<std::uint8_t>('A' + (row + column + round) % 26),
                         static_cast<std::uint8_t>(1 + (row * 3 + column + round) % 127));
  }

  console_test::PrivateDir dir_;
  std::string run_dir_;
  PcConsole console_;
  std::unique_ptr<Terminal> terminal_;
};

}  // namespace natter::console_test
