// A keyboard for tests: the keys a test scripts, read in order. Reading from an
// empty queue is a fault of the test, not a wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string_view>

#include "platform/pc/keyboard.h"

namespace natter {

class FakeKeyboard final : public Keyboard {
 public:
  void Push(std::uint8_t key) { keys_.push_back(key); }
  void PushText(std::string_view text) {
    for (char c : text) keys_.push_back(static_cast<std::uint8_t>(c));
  }
  void PushExtended(std::uint8_t scan_code) {
    keys_.push_back(0);
    keys_.push_back(scan_code);
  }
  bool KeyPressed() override { return !keys_.empty(); }
  std::uint8_t ReadKey() override {
    if (keys_.empty()) throw std::logic_error("FakeKeyboard: ReadKey with no key queued");
    const std::uint8_t key = keys_.front();
    keys_.pop_front();
    return key;
  }
  bool ScrollLock() const override { return scroll_lock; }
  std::size_t Pending() const { return keys_.size(); }

  bool scroll_lock = false;

 private:
  std::deque<std::uint8_t> keys_;
};

}  // namespace natter
