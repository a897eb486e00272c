// The door's side of the node's console socket: it listens, checks who connects
// (its own user, root, a member of the sysop group NATTER_SYSOP_GROUP names),
// answers `natter --list`'s status requests, and hands over a client that said
// hello. The socket is removed at every exit, from a signal handler too.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/console/socket.h"
#include "platform/unique_fd.h"

namespace natter {

class ConsoleListener {
 public:
  ConsoleListener() = default;
  ConsoleListener(const ConsoleListener&) = delete;
  ConsoleListener& operator=(const ConsoleListener&) = delete;
  ~ConsoleListener() { Close(); }

  // Offers the console of node on its socket, watched on epoll_fd; false with
  // *error set when it cannot be had, *taken too when that is because a live door
  // has the node. status gives the line a status request answers. With
  // free_only, a node a trusted door serves in any place `--console` looks is
  // taken too (NodeServedElsewhere).
  bool Listen(int node, int epoll_fd, std::function<std::string()> status, std::string* error,
              bool* taken = nullptr, bool free_only = false);
  bool Listening() const { return listen_fd_.valid(); }
  int node() const { return node_; }
  // What the sysop should know of how the console is offered ("" when nothing),
  // such as a NATTER_SYSOP_GROUP that names no group.
  const std::string& note() const { return note_; }

  // Whether an event on fd is the listener's (the socket or a connection that has
  // not said who it is yet).
  bool Owns(int fd) const;
  // Handles an event on fd; true when a client said hello, which is then handed
  // over in *client and *hello: its descriptor stays watched on the epoll
  // descriptor, and is the new owner's to close.
  bool Handle(int fd, ConsoleConnection* client, console_wire::Hello* hello);
  void Close();

 private:
  void Accept();
  bool ReadPending(std::size_t index, ConsoleConnection* client, console_wire::Hello* hello);
  void ClosePending(std::size_t index);

  int node_ = 1;
  gid_t group_ = kNoGroup;
  std::string note_;
  UniqueFd listen_fd_;
  int epoll_fd_ = -1;
  std::function<std::string()> status_;
  std::vector<ConsoleConnection> pending_;
};

// Removes the node's socket; safe in a signal handler (unlink() only), and
// harmless when there is none.
void ReleaseNodeSocket();

}  // namespace natter
