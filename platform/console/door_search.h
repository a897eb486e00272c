// Where `natter --console` and `natter --list` look for doors, and which they
// trust. A door is only ever spoken to once it has been verified, and a fake one
// gets nothing: not a byte, not a descriptor, no more time than the connect's
// limit. The search looks in every place a door of any user may be; in each it
// checks the directory (no symbolic link, not writable by others, owned by the
// door's user or root), the socket file and, once connected, the peer the kernel
// names (SO_PEERCRED), before anything is sent. Trusted are this user's doors,
// root's, those of the user named with --user, and the doors of the board users
// NATTER_BOARD_USERS names that are shared with the sysop group NATTER_SYSOP_GROUP
// names (their directory and socket both belong to that group). Membership of
// the group gives a door access to the sysops, never their trust: every member
// could share a door with it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/console/socket.h"

namespace natter {

struct DoorSearch {
  uid_t self = 0;
  // --run-dir, else NATTER_RUN_DIR: looked in first.
  std::vector<std::string> named;
  // The place --run-dir named, which decides between doors of one node.
  std::string chosen;
  // --run-dir was given: its places replace NATTER_RUN_DIR's.
  bool named_by_option = false;
  // --user: only this user's doors are looked for, and they are trusted.
  bool has_user = false;
  uid_t user = 0;
  gid_t sysop_group = kNoGroup;
  // NATTER_BOARD_USERS: whose doors shared with the sysop group are trusted.
  std::vector<uid_t> board_users;
  // How long a door may take to accept the connection.
  int connect_ms = 2000;
  // Where else to look; a test points these at places of its own.
  std::string runtime_dir;  // $XDG_RUNTIME_DIR
  std::string run = "/run/natter";
  std::string run_users = "/run/user";
  std::string tmp = "/tmp";
};

// The users of NATTER_BOARD_USERS ("bbs,bbs2": names or numbers) added to
// *users; false when a name is no user, with it in *unknown when given.
bool BoardUsers(const std::string& names, std::vector<uid_t>* users,
                std::vector<std::string>* unknown = nullptr);

// The search as this process's environment makes it.
DoorSearch SearchFromEnvironment();
// Adds the options of `--console` and `--list` that follow the word itself:
// --user NAME and --run-dir DIR (or --user=NAME, --run-dir=DIR). The other words
// go to *words. false with *error set for an unknown option or user.
bool TakeClientOptions(const std::vector<std::string>& args, DoorSearch* search,
                       std::vector<std::string>* words, std::string* error);

// A verified door, connected; its descriptor is the finder's to close.
struct FoundDoor {
  std::string dir;
  int node = 0;
  uid_t uid = 0;
  int fd = -1;
  // In a place named with --run-dir or NATTER_RUN_DIR, or in this user's own
  // runtime directory: nearer than the places of every user.
  bool near = false;
};

// A place or door passed over, and why, for the sysop to read.
struct PassedOver {
  std::string where;
  std::string why;
  // Something is amiss there (a place others could write to, a link, a door not
  // trusted), worth saying even when a door was found elsewhere; not so for a
  // place that is simply not there or not open to this user.
  bool warning = false;
};

// Every place to look, in order, each once.
std::vector<std::string> SearchPlaces(const DoorSearch& search);

// Finds the live, trusted doors of the node (-1: of every node), connected.
std::vector<FoundDoor> FindDoors(const DoorSearch& search, int node,
                                 std::vector<PassedOver>* passed);
// Keeps the near doors when there are any (closing the others): a sysop's own
// places come before those of the whole machine.
void KeepNearest(std::vector<FoundDoor>* doors);

// Whether a trusted door other than one in own_dir serves the node where
// `--console` and `--list` look, with *where set to its socket: a door choosing a
// free node passes over a node a sysop would find taken.
bool NodeServedElsewhere(const DoorSearch& search, int node, const std::string& own_dir,
                         std::string* where);

// Text from a door for the sysop's terminal: printable ASCII only (anything else
// becomes '?'), at most max_length characters.
std::string Printable(const std::string& text, std::size_t max_length);

}  // namespace natter
