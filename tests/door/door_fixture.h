// A door ready for tests: a DoorState over a FakeKeyboard, a FakeClock and a serial
// kit whose port 0 (COM1) is a FakeConnection, opened as start-up opens it. The
// session is on port 0 in ANSI mode, at 12:00:00 with an hour left. Helpers read the
// bytes sent to the caller and the cells of the local screen.
//
//   class ChatBoxTest : public DoorFixture {};
//   TEST_F(ChatBoxTest, ...) { WriteBoth(s, port, "|12Hi"); EXPECT_EQ(TakeSent(), ...); }
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "door/line/serial_kit.h"
#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_connection.h"
#include "tests/fakes/fake_keyboard.h"

namespace natter {

class DoorFixture : public ::testing::Test {
 protected:
  DoorFixture()
      : kit([this](int port, int* error, std::string*) -> std::unique_ptr<Connection> {
          if (port != 0) {
            *error = sio::kNoDevice;
            return nullptr;
          }
          auto connection = std::make_unique<FakeConnection>();
          line = connection.get();
          if (wrap_line) return wrap_line(std::move(connection));
          return connection;
        }) {
    clock.Set(LocalTime{2026, 1, 1, 12, 0, 0, 0});
    s.keyboard = &keyboard;
    s.clock = &clock;
    s.kit = &kit;
    kit.SioRxBuf(0, 1);
    kit.SioReset(0, 255);
    s.session.ComPort = port;
    s.session.AnsiMode = true;
    s.session.UserName = "Jane Caller";
    s.session.Node = "1";
    s.session.SecondsLeft = 3600;
    s.session.SessionEnd = 12 * 3600 + 3600;
    s.ConsoleDeviceOpen = true;
  }

  ~DoorFixture() override {
    if (!scratch_.empty()) {
      if (!old_dir_.empty()) std::filesystem::current_path(old_dir_);
      std::error_code ignored;
      std::filesystem::remove_all(scratch_, ignored);
    }
  }

  // Everything sent to the caller so far (what the kit gathered is sent first).
  std::string Sent() {
    kit.Flush();
    return line != nullptr ? line->written : std::string();
  }
  // Everything sent to the caller since the last TakeSent, and forgets it.
  std::string TakeSent() {
    std::string bytes = Sent();
    if (line != nullptr) line->written.clear();
    return bytes;
  }

  // Local screen cells, 1-based.
  std::string ScreenRow(int row, int from = 1, int to = PcConsole::kColumns) const {
    std::string text;
    for (int column = from; column <= to; ++column)
      text.push_back(static_cast<char>(s.console.CharAt(row, column)));
    return text;
  }
  std::uint8_t CharAt(int row, int column) const { return s.console.CharAt(row, column); }
  std::uint8_t AttrAt(int row, int column) const { return s.console.AttrAt(row, column); }

  // A fresh directory made the current one for this test, removed afterwards.
  std::filesystem::path ScratchDir() {
    if (scratch_.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "natter-test-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
      scratch_ = pattern;
      old_dir_ = std::filesystem::current_path();
      std::filesystem::current_path(scratch_);
    }
    return scratch_;
  }

  static constexpr std::uint8_t port = 0;

  FakeKeyboard keyboard;
  FakeClock clock;
  FakeConnection* line = nullptr;  // the caller's line, owned by the kit
  // Puts layers over the fake line when the port is opened again (the first open
  // is the constructor's).
  std::function<std::unique_ptr<Connection>(std::unique_ptr<FakeConnection>)> wrap_line;
  SerialKit kit;
  DoorState s;

 private:
  std::filesystem::path scratch_;
  std::filesystem::path old_dir_;
};

}  // namespace natter
