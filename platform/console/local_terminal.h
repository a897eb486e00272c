// The local terminal that shows the console: the one on standard input/output or
// a terminal device. It is taken in raw mode and the alternate screen, its size
// followed through SIGWINCH, its keys read without blocking, and it is given back
// for a command interpreter and at every exit, from a signal handler too.
#pragma once

#include <signal.h>

#include <memory>

#include "platform/console/console_screen.h"
#include "platform/unique_fd.h"

namespace natter {

class LocalTerminal {
 public:
  LocalTerminal() = default;
  LocalTerminal(const LocalTerminal&) = delete;
  LocalTerminal& operator=(const LocalTerminal&) = delete;
  ~LocalTerminal() { Close(); }

  // Takes the terminal on in_fd/out_fd (closed by Close when own_fds), its input
  // watched on epoll_fd; false when it is no usable terminal.
  bool Start(int in_fd, int out_fd, bool own_fds, int epoll_fd);
  // Gives the terminal back as it was found.
  void Close();

  ConsoleScreen& screen() { return *screen_; }
  const ConsoleScreen& screen() const { return *screen_; }
  int input_fd() const { return in_fd_; }
  // Whether a key can be taken with one read(), without asking epoll first.
  bool ReadsDirectly() const { return key_fd_.valid(); }
  // The descriptor a command interpreter runs on: the device's own, or -1 for the
  // inherited standard input/output.
  int InterpreterFd() const { return own_fds_ ? in_fd_ : -1; }

  // Feeds the key decoder what the terminal has; true when bytes came. A terminal
  // that has gone is a hang-up.
  bool ReadKeys();
  // Takes a resize signalled since the last call.
  void TakeResize();

  // For a command interpreter: cooked mode and the normal screen, then back.
  // Suspend is false when the terminal is suspended already. Resume leaves the
  // drawing to the caller.
  bool Suspend();
  void Resume();

 private:
  void SetRawMode();
  void TakeSize();

  std::unique_ptr<ConsoleScreen> screen_;
  int in_fd_ = -1, out_fd_ = -1;
  bool own_fds_ = false;
  UniqueFd own_in_, own_out_;  // in_fd_ and out_fd_ when they are its own
  // The terminal opened once more, non-blocking and for reading only: a key is
  // then taken with one read(), and the descriptors shared with the parent keep
  // their blocking mode. Writes go through a second such descriptor (the
  // screen's write_fd, unless it writes the shared one).
  UniqueFd key_fd_, write_fd_;
  bool winch_installed_ = false;
  struct sigaction old_winch_ {};
};

// Gives the local terminal back; safe in a signal handler (write() and
// tcsetattr() only), and harmless when there is none or it is back already.
void ReleaseLocalTerminal();

}  // namespace natter
