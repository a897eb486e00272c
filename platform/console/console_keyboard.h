// The keys of the terminals that show the console, as the programs' one
// keyboard: keys typed on either reach the program in the order they were
// decoded, and a question left on the screen when the last console goes is
// answered for it, so that the door does not wait for nobody.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/pc/keyboard.h"

namespace natter {

class ConsoleCoordinator;

// Which terminal a key was typed on.
enum class KeySource { kNone, kLocal, kAttached };

class ConsoleKeyboard final : public Keyboard {
 public:
  explicit ConsoleKeyboard(ConsoleCoordinator& console) : console_(console) {}

  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  int PollFd() const override;
  int PollTimeoutMs() const override;
  void PolledQuiet() override;
  bool ScrollLock() const override;

  // Where the terminals put the keys they decoded.
  void Push(std::uint8_t key, KeySource from) { keys_.push_back({key, from}); }
  bool Empty() const { return keys_.empty(); }
  // Where the key handed over last was typed (kNone before any): a command the
  // key asks for runs on that terminal.
  KeySource LastSource() const { return last_source_; }
  // A console went away: a question left on its screen is answered for it. One
  // that attaches answers for itself again.
  void ConsoleLeft() { left_unanswered_ = true; }
  void ConsoleCame() { left_unanswered_ = false; }

 private:
  std::uint8_t Take();

  ConsoleCoordinator& console_;
  struct Key {
    std::uint8_t code;
    KeySource from;
  };
  std::deque<Key> keys_;
  KeySource last_source_ = KeySource::kNone;
  bool left_unanswered_ = false;
  std::uint8_t answered_with_ = 0;
};

}  // namespace natter
