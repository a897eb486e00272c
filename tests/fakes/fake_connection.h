// A caller's line for tests: records every byte written, delivers the bytes
// queued with Feed, and has a carrier the test switches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "door/line/serial_kit.h"

namespace natter {

class FakeConnection final : public Connection {
 public:
  int ReadByte() override {
    if (input.empty()) {
      if (hang_up_when_drained) carrier = false;
      return -1;
    }
    const int byte = static_cast<std::uint8_t>(input.front());
    input.erase(0, 1);
    if (on_read) on_read();
    return byte;
  }
  bool Write(const std::uint8_t* data, std::size_t size, int timeout_ms) override {
    last_timeout_ms = timeout_ms;
    if (!accept_writes || size > room) return false;
    ++write_calls;
    if (room != SIZE_MAX) room -= size;
    written.append(reinterpret_cast<const char*>(data), size);
    if (on_write) on_write();
    return true;
  }
  std::size_t Room() const override { return accept_writes ? room : 0; }
  bool InputLikely() const override { return !input.empty(); }
  bool Carrier() override { return carrier; }
  void SetHandshake(bool on) override { handshake = on; }
  void DropDtr() override {
    dtr = false;
    if (carrier_follows_dtr) carrier = false;
  }
  void RaiseDtr() override { dtr = true; }
  void Release() override { released = true; }
  int PollFd() const override { return -1; }
  bool HasBuffered() const override { return buffered && !input.empty(); }

  void Feed(const std::string& bytes) { input.append(bytes); }

  std::string written;  // everything the door sent
  std::string input;    // bytes still to be received
  bool carrier = true;
  bool carrier_follows_dtr = true;
  bool dtr = true;
  bool handshake = false;
  bool released = false;
  bool accept_writes = true;          // false: the line is stuck, writes are refused
  std::size_t room = SIZE_MAX;        // what the line can still take; writes use it up
  bool buffered = false;              // true: the queued input counts as taken from the line
  bool hang_up_when_drained = false;  // true: a read that finds no input loses the carrier
  int write_calls = 0;                // how many Write calls reached the line
  int last_timeout_ms = -1;           // the wait the last Write was given
  std::function<void()> on_read;      // called for each byte received, e.g. to let time pass
  std::function<void()> on_write;     // called after each Write that reached the line
};

}  // namespace natter
