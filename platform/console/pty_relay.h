// The command interpreter of an attached console, on a pty of the door's own:
// the console's keys and size go to the pty, what the pty writes goes to the
// console, at the pace the console takes it, so that a slow one loses nothing
// and a fast interpreter waits as on a slow terminal. The relay is over once the
// interpreter has ended and everything it wrote has been read off the pty.
#pragma once

#include <cstddef>
#include <string>

#include "platform/console/attached_terminal.h"
#include "platform/pc/shell.h"

namespace natter {

class PtyRelay {
 public:
  // Its descriptors are watched on epoll_fd while it runs.
  explicit PtyRelay(int epoll_fd) : epoll_fd_(epoll_fd) {}
  PtyRelay(const PtyRelay&) = delete;
  PtyRelay& operator=(const PtyRelay&) = delete;
  ~PtyRelay() { Finish(); }

  // Starts the interpreter with the command line for the console's terminal
  // (its type, character set and size); false with *why set when it could not.
  bool Start(const std::string& command_line, const AttachedTerminal& console, std::string* why);

  // Whether an event on fd is the relay's (the pty, or the interpreter's end).
  bool Owns(int fd) const;
  // Handles such an event; console is where the pty's output goes (null: to
  // nobody, while no console is attached).
  void Handle(int fd, AttachedTerminal* console);
  // Before each wait: the console's size and keys to the pty, and what the pty
  // wrote to the console while it has room for it.
  void Pump(AttachedTerminal& console);
  // Last before each wait, once the console's queue has been sent what its
  // terminal takes: the pty is watched for output while the queue has room
  // (a queue that has just drained must not leave the pty unwatched), and for
  // room while keys wait for it.
  void WatchPty(const AttachedTerminal& console);
  // The longest the next wait may be, given the console's own (-1: none).
  int WaitMs(int wait) const;
  // After each wait: the interpreter's end, where no descriptor tells it.
  void CheckEnded();

  bool Ended() const { return ended_; }
  // Ended, and nothing it wrote is left on the pty.
  bool Over() const { return ended_ && output_ended_; }

  // Hangs the interpreter up when it still runs (its process group is
  // signalled, as when a terminal closes) and lets the pty go. Returns what the
  // sysop should read of an interpreter that failed ("" when it ended well or
  // was hung up). Harmless when done already.
  std::string Finish();

 private:
  void Relay(AttachedTerminal* console);
  void Watch(int fd, unsigned events, bool add);

  int epoll_fd_;
  PtyInterpreter child_;
  bool running_ = false;
  bool ended_ = false;
  bool output_ended_ = false;
  int status_ = -1;
  // Read off the pty since the interpreter ended: a job it left behind that
  // writes on and on is not waited for.
  std::size_t after_end_ = 0;
};

}  // namespace natter
