// The door's console socket: where a running door offers its console (a run
// directory of its user's, one Unix socket per node), who may connect (the door's
// own user, root, and the members of the board's sysop group), and the small
// framed messages a console client and the door exchange. A message is one type
// byte, a four-byte big-endian length and the payload. No descriptor travels:
// the client's terminal stays the client's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/users.h"

namespace natter {

namespace console_wire {

enum class Message : std::uint8_t {
  // client to door
  kHello = 'H',   // "TERM\nrows\ncolumns\nutf8 (1 or 0)\n[watch or type\ntty\n]"
  kKeys = 'K',    // bytes as the client's terminal sent them
  kResize = 'R',  // "rows columns"
  kDetach = 'D',  // the client leaves; the door goes on
  kStatus = 'S',  // asks for the door's status line (answered with kStatus)
  // door to client
  kScreen = 'O',     // bytes for the client's terminal: the drawn console, or what a
                     // command interpreter on the door's pty writes
  kLeave = 'L',      // the bytes that give the client's terminal back, kept for its exit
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
  bool watch = false;  // read-only: "watch" on the fifth line
  std::string tty;     // the client's terminal, for the sysops' eyes only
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
// one that said hello.
struct ConsoleConnection {
  int fd = -1;
  console_wire::Reader reader;
};

// The run directory for a user: $XDG_RUNTIME_DIR/natter when that is set, else
// /run/natter when it can be used, else /tmp/natter-UID.
std::string RunDirectoryFor(const char* xdg_runtime_dir, bool run_writable, uid_t uid);
// The one this door uses: NATTER_RUN_DIR when named, else as above.
std::string RunDirectory(gid_t group = kNoGroup);
// Makes the directory when missing (mode 0700, or 0750 given to the sysop group),
// and gives a directory of this user's the group's access when a group is named.
// It must be a directory, not a symbolic link, owned by this user (or by root
// and writable for the sysop group), writable by nobody else but that group;
// without a group, private to this user. false with *error set when it cannot
// be used.
bool PrepareRunDirectory(const std::string& dir, std::string* error, gid_t group = kNoGroup);
// The directory chosen by RunDirectory, made ready; a /tmp/natter-UID that another
// user took first is passed for a private one of this user's beside it
// (/tmp/natter-UID.XXXXXX, made with mkdtemp, reused by later doors), which the
// console's search finds as well; *note, when given, then says so. false with
// *error set.
bool OfferRunDirectory(gid_t group, std::string* dir, std::string* error,
                       std::string* note = nullptr);
std::string NodeSocketPath(const std::string& dir, int node);
// The nodes of the sockets in dir (node1.sock ...), in order, live or not.
std::vector<int> NodesIn(const std::string& dir);

// Listens on the node's socket in dir (mode 0600, or 0660 and the sysop group's):
// a stale socket of a door that died is replaced, a live one is an error (with
// *taken set). -1 with *error set.
int ListenOnNode(const std::string& dir, int node, std::string* error, gid_t group = kNoGroup,
                 bool* taken = nullptr);
// Connects to the node's socket, waiting at most timeout_ms for a door that does
// not take connections; -1 with errno set when there is no live door (ETIMEDOUT
// when the time ran out).
int ConnectToNode(const std::string& dir, int node, int timeout_ms = 2000);
int ConnectToPath(const std::string& path, int timeout_ms);

// Who is on the other end of a Unix socket, as the kernel says (SO_PEERCRED and
// SO_PEERGROUPS; for the client, the door as it was when it began to listen).
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
};
bool GetPeerCredentials(int fd, PeerCredentials* peer);
// The door admits its own user, root, and a member of its sysop group.
bool PeerAdmitted(const PeerCredentials& peer, uid_t own, gid_t sysop_group);

// Sends a whole message, blocking.
bool SendMessage(int socket, const std::string& bytes);
// One read of what the socket has, without waiting: the bytes read (0 at the end,
// -1 on an error with errno set). A descriptor a peer sends beside them is closed
// by the kernel, never taken.
ssize_t Receive(int socket, void* buffer, std::size_t size);

}  // namespace natter
