// The console's terminals as one keyboard.
#include "platform/console/console_keyboard.h"

#include <poll.h>

#include "platform/console/console_coordinator.h"

namespace natter {
namespace {

constexpr std::uint8_t kEscapeKey = 27, kEnterKey = 13;

}  // namespace

std::uint8_t ConsoleKeyboard::Take() {
  const Key key = keys_.front();
  keys_.pop_front();
  last_source_ = key.from;
  return key.code;
}

int ConsoleKeyboard::PollFd() const { return console_.PollFd(); }

void ConsoleKeyboard::PolledQuiet() { console_.PolledQuiet(); }

bool ConsoleKeyboard::ScrollLock() const { return console_.ScrollLock(); }

int ConsoleKeyboard::PollTimeoutMs() const {
  // Keys a drawing read off the terminal are no longer there to wake poll().
  if (!keys_.empty()) return 0;
  // With nothing pending, nothing of the terminals' needs a clock.
  return console_.NextDeadlineMs();
}

bool ConsoleKeyboard::KeyPressed() {
  if (!keys_.empty()) return true;
  if (console_.Closed()) return false;
  // A key typed on the local terminal is taken with one read, before anything
  // else is asked.
  if (!console_.ReadLocalKeys()) console_.Service();
  return !keys_.empty();
}

std::uint8_t ConsoleKeyboard::ReadKey() {
  // A key already read is handed over at once; the screen is drawn only when
  // there is a wait ahead.
  if (KeyPressed()) return Take();
  console_.Render();
  for (;;) {
    // Nobody is left to answer the help screen or a prompt: ESC throws away what
    // was half typed and Enter ends it, so the chat goes on for the caller.
    if (left_unanswered_ && !console_.Attached()) {
      answered_with_ = answered_with_ == kEscapeKey ? kEnterKey : kEscapeKey;
      return answered_with_;
    }
    // The drawing may have read a key off the terminal: poll() would not see it.
    if (!keys_.empty()) return Take();
    pollfd p{console_.PollFd(), POLLIN, 0};
    ::poll(&p, 1, console_.NextDeadlineMs());  // a signal ends it early: a resize redraws
    console_.Service();
    if (!keys_.empty()) return Take();
    console_.Render();  // a resize, a console attached, a queue drained
  }
}

}  // namespace natter
