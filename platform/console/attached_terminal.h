// A console attached through the node's socket: `natter --console` on another
// terminal, SSH included. Its screen's bytes and its keys travel framed; while a
// command interpreter runs for it on the door's pty, its keys go to the pty and
// what the pty writes goes to it (the relay), so its terminal stays its own. It
// leaves by detaching, by closing or when another console takes over.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/console/console_screen.h"
#include "platform/console/socket.h"
#include "platform/unique_fd.h"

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
  int fd() const { return fd_.get(); }
  // The client's terminal type, as its hello named it.
  const std::string& term() const { return term_; }

  // Handles what the client sent; false when it has gone (detached, closed, or
  // speaking something else).
  bool Read();
  // Handles the messages that came with the hello; false as Read.
  bool TakeBuffered();
  // Tells the client who takes its place ("jane on /dev/pts/3"), and sends
  // what it can.
  void TakeOver(const std::string& by);

  // A watcher's keys do nothing; neither do a typing console's while an
  // interpreter runs elsewhere (DropKeys).
  bool Watching() const { return watching_; }
  void DropKeys(bool drop) { drop_keys_ = drop; }
  // Whether keys were dropped since the last call.
  bool TakeDroppedKeys();
  // Who attached it: the user and the terminal, as "bob on /dev/pts/2"; the user.
  const std::string& who() const { return who_; }
  const std::string& user() const { return user_; }

  // Leaves the drawn console for the terminal's normal screen (for a command
  // interpreter), and takes it again; Resume leaves the drawing to the caller.
  void Suspend();
  void Resume();

  // The relay: Suspend, and from then on keys are kept for the pty.
  void BeginRelay();
  void EndRelay();
  bool Relaying() const { return relaying_; }
  // Keys typed for the pty and not yet written to it.
  std::string& RelayInput() { return relay_input_; }
  const std::string& RelayInput() const { return relay_input_; }
  // Whether the client's size changed since the last call.
  bool TakeResized();

 private:
  AttachedTerminal(int fd, std::string term, std::unique_ptr<ConsoleScreen> screen, int epoll_fd,
                   std::function<std::string()> status);
  void Handle(console_wire::Message type, const std::string& payload);

  UniqueFd fd_;
  std::string term_;
  std::unique_ptr<ConsoleScreen> screen_;
  int epoll_fd_;
  std::function<std::string()> status_;
  console_wire::Reader reader_;
  bool gone_ = false;  // seen while reading
  bool relaying_ = false;
  bool resized_ = false;
  std::string relay_input_;
  bool watching_ = false;
  bool drop_keys_ = false;
  bool dropped_keys_ = false;
  std::string user_, who_;
};

}  // namespace natter
