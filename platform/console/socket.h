// The door's console socket: where a running door offers its console (a private
// run directory, one Unix socket per node), who may connect (the door's own user
// or root), and the small framed messages a console client and the door exchange.
// A message is one type byte, a four-byte big-endian length and the payload; a
// client's terminal descriptor travels beside its hello (SCM_RIGHTS).
#pragma once

#include <sys/types.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace natter {

namespace console_wire {

enum class Message : std::uint8_t {
  // client to door
  kHello = 'H',      // "TERM\nrows\ncolumns\nutf8 (1 or 0)\n", the client's terminal beside it
  kKeys = 'K',       // bytes as the client's terminal sent them
  kResize = 'R',     // "rows columns"
  kDetach = 'D',     // the client leaves; the door goes on
  kStatus = 'S',     // asks for the door's status line (answered with kStatus)
  kSuspended = 'z',  // the client's terminal is cooked and no longer read
  // door to client
  kScreen = 'O',     // bytes for the client's terminal
  kLeave = 'L',      // the bytes that give the client's terminal back, kept for its exit
  kSuspend = 'Z',    // give the terminal to a command interpreter until kResume
  kResume = 'C',     // take the terminal again
  kTakenOver = 'T',  // another console attached in this one's place
  kRefused = 'X',    // the door does not admit this user; the payload says why
};

constexpr std::size_t kHeaderBytes = 5;
// No message of a client's is anywhere near this; a longer one ends the connection.
constexpr std::size_t kMaxPayload = 64 * 1024;

std::string Encode(Message type, std::string_view payload = {});

// Takes bytes as they arrive and hands out whole messages.
class Reader {
 public:
  explicit Reader(std::size_t max_payload = kMaxPayload) : max_payload_(max_payload) {}
  void Feed(const void* data, std::size_t size);
  // The next whole message; false when none is complete yet.
  bool Next(Message* type, std::string* payload);
  // A length past the bound arrived: the peer speaks something else.
  bool Broken() const { return broken_; }

 private:
  std::size_t max_payload_;
  std::string buffer_;
  std::size_t head_ = 0;
  bool broken_ = false;
};

struct Hello {
  std::string term;
  int rows = 25, columns = 80;
  bool utf8 = true;
};
std::string EncodeHello(const Hello& hello);
bool DecodeHello(std::string_view payload, Hello* hello);

// The console client's detach key, Ctrl-\ then d: Ctrl-\ twice types one
// Ctrl-\, Ctrl-\ then any other key types both.
class DetachKey {
 public:
  static constexpr char kPrefix = 0x1c;
  // What of the typed bytes goes to the door; *detach is set when the key is
  // complete, and what was typed after it is dropped.
  std::string Filter(std::string_view typed, bool* detach);

 private:
  bool prefix_ = false;
};

}  // namespace console_wire

// A connection to the node's socket: a client that has not said who it is yet, or
// one that said hello, with the terminal it sent beside it.
struct ConsoleConnection {
  int fd = -1;
  int tty_fd = -1;
  console_wire::Reader reader;
};

// The run directory for a user: $XDG_RUNTIME_DIR/natter when that is set, else
// /run/natter when it can be written to, else /tmp/natter-UID.
std::string RunDirectoryFor(const char* xdg_runtime_dir, bool run_writable, uid_t uid);
// The one this process uses, and every place a door of this user may have used
// (a door started by a daemon sees another environment than the sysop's login).
std::string RunDirectory();
std::vector<std::string> RunDirectoryCandidates();
// Makes the directory (mode 0700) when missing; refuses one that is not a
// directory of this user's with no access for others. false with *error set.
bool PrepareRunDirectory(const std::string& dir, std::string* error);
std::string NodeSocketPath(const std::string& dir, int node);
// The nodes of the sockets in dir (node1.sock ...), in order, live or not.
std::vector<int> NodesIn(const std::string& dir);

// Listens on the node's socket (mode 0600) in dir: a stale socket of a door
// that died is replaced, a live one is an error. -1 with *error set.
int ListenOnNode(const std::string& dir, int node, std::string* error);
// Connects to the node's socket; -1 with errno set when there is no live door.
int ConnectToNode(const std::string& dir, int node);

// The peer's uid, from the kernel (SO_PEERCRED); false when it cannot be had.
bool PeerUid(int fd, uid_t* uid);
// Admitted: the door's own user or root.
bool PeerAdmitted(uid_t peer, uid_t own);

// Sends a whole message (blocking), with a descriptor beside it when fd >= 0.
bool SendMessage(int socket, const std::string& bytes, int fd = -1);
// One read of what the socket has: the bytes read (0 at the end, -1 on an error
// with errno set), and a descriptor sent beside them in *fd (else left as is; an
// extra one is closed).
ssize_t ReceiveWithDescriptor(int socket, void* buffer, std::size_t size, int* fd);

}  // namespace natter
