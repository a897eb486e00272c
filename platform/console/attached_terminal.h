// A console attached through the node's socket: `natter --console` on another
// terminal, SSH included. Its screen's bytes and its keys travel framed; it can be
// asked to give its terminal to a command interpreter, and it leaves by detaching,
// by closing or when another console takes over.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/console/console_screen.h"
#include "platform/console/socket.h"

namespace natter {

class AttachedTerminal {
 public:
  // A client that said hello; null when its terminal cannot be drawn on (the
  // connection is closed then). status gives the line a status request answers.
  static std::unique_ptr<AttachedTerminal> Attach(ConsoleConnection connection,
                                                  const console_wire::Hello& hello, int epoll_fd,
                                                  std::function<std::string()> status);
  AttachedTerminal(const AttachedTerminal&) = delete;
  AttachedTerminal& operator=(const AttachedTerminal&) = delete;
  ~AttachedTerminal();

  ConsoleScreen& screen() { return *screen_; }
  const ConsoleScreen& screen() const { return *screen_; }
  int fd() const { return fd_; }
  // The client's terminal, for a command interpreter; -1 when it sent none.
  int tty() const { return tty_; }

  // Handles what the client sent; false when it has gone (detached, closed, or
  // speaking something else).
  bool Read();
  // Handles the messages that came with the hello; false as Read.
  bool TakeBuffered();
  // Tells the client another console takes its place, and sends what it can.
  void TakeOver();
  // Moves the keys decoded already to keys: the sysop typed them.
  void TakeKeys(std::deque<std::uint8_t>& keys);

  enum class Handed { kYes, kNotAnswering, kGone };
  // Asks the client to give its terminal up for a command interpreter and waits
  // (bounded) for it to say it has.
  Handed Suspend();
  void Resume();

 private:
  AttachedTerminal(int fd, int tty, std::unique_ptr<ConsoleScreen> screen, int epoll_fd,
                   std::function<std::string()> status);
  void Handle(console_wire::Message type, const std::string& payload);

  int fd_;
  int tty_;
  std::unique_ptr<ConsoleScreen> screen_;
  int epoll_fd_;
  std::function<std::string()> status_;
  console_wire::Reader reader_;
  bool gone_ = false;  // seen while reading
  bool client_suspended_ = false;
};

}  // namespace natter
