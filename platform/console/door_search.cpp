// The console client's search for doors. Each place is opened once, without
// following a link, and everything after goes through that descriptor: what was
// checked is what is connected to.
#include "platform/console/door_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/unique_fd.h"

namespace natter {
namespace {

// The limit of nine digits keeps every accepted number at or below 999999999, so the atoi, atol
// and strtol calls made after this test cannot overflow. Signs, spaces and empty text fail.
bool Digits(std::string_view text) {
  return !text.empty() && text.size() < 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The uid in a name natter-UID or natter-UID.SUFFIX (letters and digits, as
// mkdtemp makes them); -1 for any other name.
long UidInTmpName(const char* name) {
  if (std::strncmp(name, "natter-", 7) != 0) return -1;
  std::string_view rest(name + 7);
  // For "natter-1000.aB3" the rest is "1000.aB3", the dot is at 4, the uid is "1000" and the
  // suffix "aB3". Without a dot, find gives npos and substr takes the whole rest as the uid.
  const std::size_t dot = rest.find('.');
  const std::string_view uid = rest.substr(0, dot);
  if (!Digits(uid)) return -1;
  if (dot != std::string_view::npos) {
    const std::string_view suffix = rest.substr(dot + 1);
    if (suffix.empty() || !std::all_of(suffix.begin(), suffix.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        }))
      return -1;
  }
  // The view is not NUL-terminated where the uid ends, so strtol gets a copy of just the digits.
  return std::strtol(std::string(uid).c_str(), nullptr, 10);
}

// A directory that cannot be opened gives an empty list, not an error. The names include "." and
// "..", which the callers' name tests drop.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str()); d != nullptr) {
    while (dirent* entry = ::readdir(d)) names.emplace_back(entry->d_name);
    ::closedir(d);
  }
  // readdir promises no order; sorting makes the order of the search the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

void Add(std::vector<std::string>& places, const std::string& place) {
  if (place.empty() || place[0] != '/') return;
  // Places are compared as text only, so two spellings of one directory both stay. FindDoors
  // catches the doors met twice by device and inode.
  if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
}

std::string WhoIs(uid_t uid) {
  const std::string name = UserName(uid);
  // A name that already starts with "uid " is left alone, so the text does not read "uid 1000 (uid
  // 1000)".
  return name.rfind("uid ", 0) == 0 ? name : name + " (uid " + std::to_string(uid) + ")";
}

// The place as it was opened, and its status.
struct Place {
  std::string path;
  // An O_PATH descriptor serves fstat, fstatat and openat but cannot be read, which is why NodesOf
  // opens the directory again through it. FindDoors closes it on each way out of its loop body.
  int fd = -1;  // O_PATH
  struct stat st {};
};

// What is wrong with a place for any door ("" when nothing).
std::string PlaceProblem(const DoorSearch& search, const Place& place) {
  const struct stat& st = place.st;
  // This holds for a sticky directory too: one with mode 1777, as /tmp usually has, is refused as
  // a place itself.
  if ((st.st_mode & S_IWOTH) != 0) return "writable by every user";
  if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != search.sysop_group)
    return "writable by group " + GroupName(st.st_gid);
  // A place named for a user that another user made first.
  const std::string base = place.path.substr(place.path.rfind('/') + 1);
  const long named_uid = UidInTmpName(base.c_str());
  // With /tmp/natter-1000 owned by uid 1001 the place is refused; owned by 1000 or by root it
  // passes. A name without a uid gives -1 and skips the test.
  if (named_uid >= 0 && st.st_uid != static_cast<uid_t>(named_uid) && st.st_uid != 0)
    return "made by " + WhoIs(st.st_uid) + ", not by the user whose name it bears";
  return {};
}

// Why a door whose socket belongs to uid is not trusted ("" when it is).
std::string Distrust(const DoorSearch& search, const Place& place, const struct stat& socket) {
  const uid_t uid = socket.st_uid;
  // Whoever owns a directory can replace what is in it, so its owner must be the socket's owner or
  // root. This comes before the tests of trust below: even this user's own socket is refused in
  // another user's directory.
  if (place.st.st_uid != uid && place.st.st_uid != 0)
    return "its socket belongs to " + WhoIs(uid) + ", its directory to " + WhoIs(place.st.st_uid);
  if (uid == search.self || uid == 0 || (search.has_user && uid == search.user)) return {};
  const gid_t group = search.sysop_group;
  // Both the socket and its directory must carry the group; one of them alone does not make a
  // shared door.
  const bool shared = group != kNoGroup && socket.st_gid == group && place.st.st_gid == group;
  const bool named = std::find(search.board_users.begin(), search.board_users.end(), uid) !=
                     search.board_users.end();
  if (shared && named) return {};
  // Any member of the group can share a door with it: only a door of a user the
  // sysop named is the board's.
  if (shared)
    return "its door runs as " + WhoIs(uid) + " and is shared with group " + GroupName(group) +
           ", but " + UserName(uid) +
           " is not named in NATTER_BOARD_USERS; a door shared with the group is trusted only "
           "when its user is named there (set NATTER_BOARD_USERS to the board's users)";
  return "its door runs as " + WhoIs(uid) + ", not as you or root" +
         (group == kNoGroup ? "" : ", and is not shared with group " + GroupName(group)) +
         "; not trusted";
}

// Why a place cannot be read. A group this user was added to after logging in is
// in the group database but not among the process's groups: logging in again is
// what gives it.
std::string NotReadable(const struct stat* st) {
  std::string plain = "not readable by you";
  // The effective group is tested by itself because getgroups need not include it in its list.
  if (st == nullptr || ::getegid() == st->st_gid) return plain;
  // The first call, with size 0, only asks for the count. A failure of either call ends as an
  // empty list through max, never as a huge size from -1.
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(n, 0)));
  // The hint to log in again needs both halves: the process lacks the group, yet the database
  // lists the user in it. Otherwise a new login would change nothing, and the plain text is
  // returned.
  if (std::find(groups.begin(), groups.end(), st->st_gid) != groups.end() ||
      !UserInGroup(::geteuid(), st->st_gid))
    return plain;
  const std::string group = GroupName(st->st_gid);
  return plain + ": you were added to group " + group +
         " after this login began; log in again (or run newgrp " + group + ")";
}

// NodesOf takes such names apart again, so the two must change together.
std::string SocketName(int node) { return "node" + std::to_string(node) + ".sock"; }

// The nodes of the sockets in the place, read through its descriptor.
bool NodesOf(const Place& place, std::vector<int>* nodes) {
  // Opening "." relative to the descriptor reaches the directory that was checked, even if its
  // path has since come to name another. It needs read permission, which the O_PATH open did not.
  const int fd = ::openat(place.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns fd and closedir closes it; only when fdopendir fails is fd still
  // closed here.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  while (dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    // "node" and ".sock" take 9 characters, so a longer name has at least one between them.
    // "node12.sock" has 11, and substr(4, 2) gives "12".
    if (name.size() <= 9 || name.compare(0, 4, "node") != 0 ||
        name.compare(name.size() - 5, 5, ".sock") != 0)
      continue;
    const std::string digits = name.substr(4, name.size() - 9);
    if (Digits(digits) && digits.size() <= 5) nodes->push_back(std::atoi(digits.c_str()));
  }
  ::closedir(d);
  std::sort(nodes->begin(), nodes->end());
  return true;
}

}  // namespace

bool BoardUsers(const std::string& names, std::vector<uid_t>* users,
                std::vector<std::string>* unknown) {
  bool all = true;
  std::size_t start = 0;
  // The bound is <= so that the last name, which no comma follows, also ends the loop: end becomes
  // size and start size + 1. For "bbs,,7" start goes 0, 4, 5, 7, and the empty name in the middle
  // is skipped.
  while (start <= names.size()) {
    std::size_t end = names.find(',', start);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    // The user database is asked first, so a login name made of digits wins over the uid of that
    // number.
    if (const passwd* pw = ::getpwnam(name.c_str()); pw != nullptr) {
      users->push_back(pw->pw_uid);
    } else if (Digits(name) && name.size() < 10) {
      users->push_back(static_cast<uid_t>(std::strtoul(name.c_str(), nullptr, 10)));
    } else {
      // The loop goes on after an unknown name, so the users that do exist are still added when
      // the result is false.
      all = false;
      if (unknown != nullptr) unknown->push_back(name);
    }
  }
  return all;
}

DoorSearch SearchFromEnvironment() {
  DoorSearch search;
  search.self = ::geteuid();
  if (const char* named = std::getenv("NATTER_RUN_DIR"); named != nullptr)
    search.named.emplace_back(named);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr)
    search.runtime_dir = runtime;
  // The message and the result of BoardUsers below are both dropped here: a name that is no user
  // simply adds no one to the trusted users.
  std::string ignored;
  SysopGroupFromEnvironment(&search.sysop_group, &ignored);
  if (const char* users = std::getenv("NATTER_BOARD_USERS"); users != nullptr)
    BoardUsers(users, &search.board_users);
  return search;
}

bool TakeClientOptions(const std::vector<std::string>& args, DoorSearch* search,
                       std::vector<std::string>* words, std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name, value;
    if (arg.rfind("--", 0) != 0) {
      words->push_back(arg);
      continue;
    }
    // The split is at the first '=', so a value may contain more of them. Without one, name is the
    // whole argument and the next argument is taken as the value, whatever it looks like.
    const std::size_t equals = arg.find('=');
    name = arg.substr(0, equals);
    if (name != "--user" && name != "--run-dir") {
      *error = "unknown option " + arg;
      return false;
    }
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      *error = name + " needs a value";
      return false;
    }
    if (name == "--run-dir") {
      if (value.empty() || value[0] != '/') {
        *error = "--run-dir needs an absolute path, not '" + value + "'";
        return false;
      }
      // The option names the places instead of NATTER_RUN_DIR, not beside it.
      if (!search->named_by_option) search->named.clear();
      // Only the first --run-dir clears the list; later ones add to it, while chosen keeps the
      // last one given.
      search->named_by_option = true;
      search->named.push_back(value);
      search->chosen = value;
      continue;
    }
    if (const passwd* pw = ::getpwnam(value.c_str()); pw != nullptr) {
      search->user = pw->pw_uid;
    } else if (Digits(value)) {
      search->user = static_cast<uid_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else {
      *error = "--user: no such user: " + value;
      return false;
    }
    // A repeated --user replaces the one before. When a later argument fails, what earlier ones
    // set in *search and *words stays set.
    search->has_user = true;
  }
  return true;
}

std::vector<std::string> SearchPlaces(const DoorSearch& search) {
  std::vector<std::string> places;
  for (const std::string& named : search.named) Add(places, named);
  if (!search.runtime_dir.empty()) Add(places, search.runtime_dir + "/natter");
  Add(places, search.run);
  // This refuses the -1 of UidInTmpName and, when --user was given, each uid but that user's.
  const auto wanted = [&search](long uid) {
    return uid >= 0 && (!search.has_user || static_cast<uid_t>(uid) == search.user);
  };
  // The user's usual places are added without listing the parent directories, so they are tried,
  // and reported when absent, even where those cannot be read. The loops below may meet them
  // again, and Add drops the repeat.
  if (search.has_user) {
    Add(places, search.run_users + "/" + std::to_string(search.user) + "/natter");
    Add(places, search.tmp + "/natter-" + std::to_string(search.user));
  }
  for (const std::string& name : Entries(search.run_users))
    if (Digits(name) && wanted(std::atol(name.c_str())))
      Add(places, search.run_users + "/" + name + "/natter");
  for (const std::string& name : Entries(search.tmp))
    if (wanted(UidInTmpName(name.c_str()))) Add(places, search.tmp + "/" + name);
  return places;
}

std::vector<FoundDoor> FindDoors(const DoorSearch& search, int node,
                                 std::vector<PassedOver>* passed) {
  std::vector<FoundDoor> found;
  std::vector<std::pair<dev_t, ino_t>> sockets_seen;
  // These are compared as text with each path from SearchPlaces, so they must be built in the same
  // way as there.
  std::vector<std::string> near = search.named;
  if (!search.runtime_dir.empty()) near.push_back(search.runtime_dir + "/natter");
  const auto pass = [passed](const std::string& where, const std::string& why, bool warning) {
    if (passed != nullptr) passed->push_back({where, why, warning});
  };
  for (const std::string& path : SearchPlaces(search)) {
    Place place;
    place.path = path;
    // With O_DIRECTORY and O_NOFOLLOW a link as the last component makes the open fail instead of
    // leading elsewhere. The lstat below then only serves to name the reason.
    place.fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (place.fd < 0) {
      // The stat and lstat calls below can overwrite errno, so it is saved first.
      const int err = errno;
      struct stat link {};
      if (err == ENOENT) {
        pass(path, "not there", false);
      } else if (err == EACCES) {
        struct stat st {};
        pass(path, NotReadable(::stat(path.c_str(), &st) == 0 ? &st : nullptr), false);
      } else if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        pass(path, "a symbolic link", true);
      } else {
        pass(path, err == ENOTDIR ? "not a directory" : std::strerror(err), true);
      }
      continue;
    }
    if (::fstat(place.fd, &place.st) != 0) {
      pass(path, std::strerror(errno), false);
      ::close(place.fd);
      continue;
    }
    if (const std::string problem = PlaceProblem(search, place); !problem.empty()) {
      pass(path, problem, true);
      ::close(place.fd);
      continue;
    }
    std::vector<int> nodes;
    // A node that was asked for is tried by name without listing the directory, so search
    // permission is enough for it.
    if (node >= 0) {
      nodes.push_back(node);
    } else if (!NodesOf(place, &nodes)) {
      pass(path, errno == EACCES ? NotReadable(&place.st) : std::strerror(errno), false);
      ::close(place.fd);
      continue;
    }
    bool any = false;
    for (int n : nodes) {
      const std::string name = SocketName(n);
      const std::string where = path + "/" + name;
      struct stat socket {};
      // A link named like a socket is looked at as itself and so fails the S_ISSOCK test below,
      // whatever it points to.
      if (::fstatat(place.fd, name.c_str(), &socket, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == EACCES) {
          pass(path, NotReadable(&place.st), false);
          // The place has been reported already; setting any keeps "no door" from being reported
          // as well.
          any = true;
        }
        continue;
      }
      any = true;
      if (search.has_user && socket.st_uid != search.user) continue;  // narrowed to one user
      if (!S_ISSOCK(socket.st_mode)) {
        pass(where, "not a socket", true);
        continue;
      }
      if (const std::string why = Distrust(search, place, socket); !why.empty()) {
        pass(where, why, true);
        continue;
      }
      // One socket can be reached through two places, and connecting twice would list its door
      // twice. The first place in search order wins, and since the socket is noted before the
      // connect, a failed one is not tried again either.
      if (std::find(sockets_seen.begin(), sockets_seen.end(),
                    std::make_pair(socket.st_dev, socket.st_ino)) != sockets_seen.end())
        continue;
      sockets_seen.emplace_back(socket.st_dev, socket.st_ino);
      // Unix sockets have no connect relative to a descriptor, so the path goes through /proc, as
      // in /proc/self/fd/5/node3.sock. It resolves to the directory that was checked, and place.fd
      // must stay open until the connect is done.
      const int fd = ConnectToPath("/proc/self/fd/" + std::to_string(place.fd) + "/" + name,
                                   search.connect_ms);
      if (fd < 0) {
        const int err = errno;
        if (err == ECONNREFUSED)
          pass(where, "no door listens on it (one that ended left it)", false);
        else if (err == ETIMEDOUT)
          pass(where, "the door did not take the connection within its time", true);
        else if (err == EACCES)
          pass(where, "not open to you", true);
        else
          pass(where, std::strerror(err), true);
        continue;
      }
      // The kernel's word on who listens, before the door gets anything.
      PeerCredentials peer;
      // The owner of the socket file was judged above; this ties that judgement to the process
      // that really listens. A peer whose credentials cannot be had is dropped too.
      if (!GetPeerCredentials(fd, &peer) || peer.uid != socket.st_uid) {
        pass(where, "the door listening on it is not the socket's owner", true);
        ::close(fd);
        continue;
      }
      // From here the connected descriptor belongs to the caller, while the directory's own is
      // closed below.
      found.push_back(
          {path, n, peer.uid, fd, std::find(near.begin(), near.end(), path) != near.end()});
    }
    if (!any)
      pass(path, node >= 0 ? "no door on node " + std::to_string(node) : "no door in it", false);
    ::close(place.fd);
  }
  return found;
}

void KeepNearest(std::vector<FoundDoor>* doors) {
  const bool any_near =
      std::any_of(doors->begin(), doors->end(), [](const FoundDoor& d) { return d.near; });
  // With no near door the list stays as it is, with every descriptor open.
  if (!any_near) return;
  std::vector<FoundDoor> kept;
  for (const FoundDoor& d : *doors) {
    if (d.near)
      kept.push_back(d);
    else
      ::close(d.fd);
  }
  *doors = std::move(kept);
}

bool NodeServedElsewhere(const DoorSearch& search, int node, const std::string& own_dir,
                         std::string* where) {
  bool served = false;
  // Passing nullptr drops the reasons for places passed over. This really connects to each door it
  // finds, so a call can take up to connect_ms for each slow one.
  for (const FoundDoor& door : FindDoors(search, node, nullptr)) {
    // Each descriptor gets an owner before the test below, so skipped doors are closed too. That
    // is also why the loop runs on after the first match instead of returning.
    UniqueFd fd(door.fd);
    if (served || door.dir == own_dir) continue;
    served = true;
    *where = NodeSocketPath(door.dir, door.node);
  }
  return served;
}

std::string Printable(const std::string& text, std::size_t max_length) {
  std::string out;
  for (char c : text) {
    if (out.size() >= max_length) break;
    const auto b = static_cast<unsigned char>(c);
    out += b < 0x20 || b >= 0x7f ? '?' : c;
  }
  return out;
}

}  // namespace natter
