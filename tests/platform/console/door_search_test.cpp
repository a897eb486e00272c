// The console client's search: the places it looks in, and which doors in them it
// trusts. A door it does not trust is never connected to, so it gets nothing;
// one that never takes the connection costs the time limit only.
#include "platform/console/door_search.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/clock.h"

namespace natter {
namespace {

constexpr uid_t kOther = 4715;  // somebody else: no account needed
constexpr gid_t kSysops = 4716;

class DoorSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/natter_search_test.XXXXXX";
    root_ = ::mkdtemp(templ);
    ::chmod(root_.c_str(), 0755);  // another user's door is made in here too
    for (const char* d : {"/tmp", "/run", "/run/user"}) ::mkdir((root_ + d).c_str(), 0755);
    search_.self = ::geteuid();
    search_.tmp = root_ + "/tmp";
    search_.run = root_ + "/run/natter";
    search_.run_users = root_ + "/run/user";
    search_.connect_ms = 300;
  }
  void TearDown() override {
    for (int fd : listeners_) ::close(fd);
    EXPECT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
  }

  // A directory under the fake /tmp, owned and moded as given.
  std::string Place(const std::string& name, mode_t mode, uid_t owner, gid_t group) {
    std::string dir = search_.tmp + "/" + name;
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    EXPECT_EQ(::chown(dir.c_str(), owner, group), 0);
    EXPECT_EQ(::chmod(dir.c_str(), mode), 0);
    return dir;
  }

  // A door's socket in dir, listening as uid (root plays another user with its
  // effective uid, which the kernel gives as the listener's credentials). With
  // backlog_full, nobody can connect any more.
  int Listen(const std::string& dir, int node, uid_t uid, gid_t group = kNoGroup,
             bool backlog_full = false) {
    const std::string path = NodeSocketPath(dir, node);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const bool play = uid != ::geteuid();
    if (play) {
      EXPECT_EQ(::seteuid(uid), 0);
    }
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    EXPECT_EQ(::listen(fd, backlog_full ? 0 : 4), 0);
    if (play) {
      EXPECT_EQ(::seteuid(0), 0);
    }
    if (group != kNoGroup) {
      EXPECT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), group), 0);
    }
    listeners_.push_back(fd);
    if (backlog_full) {
      for (int i = 0; i < 4; ++i) {
        int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          ::close(filler);
          break;
        }
        listeners_.push_back(filler);
      }
    }
    return fd;
  }

  // Whether anybody connected to the listener, taking what they sent.
  static std::string Received(int listener, bool* connected) {
    *connected = false;
    std::string bytes;
    for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
      *connected = true;
      char buf[256];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) bytes.append(buf, n);
      ::close(fd);
    }
    return bytes;
  }

  static std::string WhyPassed(const std::vector<PassedOver>& passed, const std::string& where) {
    for (const PassedOver& p : passed)
      if (p.where == where || p.where.rfind(where + "/", 0) == 0) return p.why;
    return "(not passed over)";
  }

  std::string root_;
  DoorSearch search_;
  std::vector<int> listeners_;
};

TEST_F(DoorSearchTest, PlacesOfEveryUserOnceEachAndNarrowedByUser) {
  for (const char* d : {"/tmp/natter-1000", "/tmp/natter-1001", "/tmp/natter-1001.a1B2c3",
                        "/tmp/natter-x", "/tmp/natter-", "/tmp/natter-1001.", "/tmp/natterfoo",
                        "/tmp/natter-1001.a\x1b]0;PWNED\x07",  // a name made to play sequences
                        "/tmp/other", "/run/user/1000", "/run/user/1001", "/run/user/abc"})
    ::mkdir((root_ + d).c_str(), 0700);
  search_.named = {"/srv/board", "/srv/board"};
  search_.runtime_dir = "/run/user/1000";
  const std::string t = search_.tmp, r = search_.run_users;
  EXPECT_EQ(SearchPlaces(search_),
            (std::vector<std::string>{"/srv/board", "/run/user/1000/natter", search_.run,
                                      r + "/1000/natter", r + "/1001/natter", t + "/natter-1000",
                                      t + "/natter-1001", t + "/natter-1001.a1B2c3"}));
  search_.has_user = true;
  search_.user = 1001;
  search_.runtime_dir.clear();
  search_.named.clear();
  EXPECT_EQ(SearchPlaces(search_),
            (std::vector<std::string>{search_.run, r + "/1001/natter", t + "/natter-1001",
                                      t + "/natter-1001.a1B2c3"}));
  // A user whose places are not there yet still has them looked for.
  search_.user = 1002;
  EXPECT_EQ(SearchPlaces(search_),
            (std::vector<std::string>{search_.run, r + "/1002/natter", t + "/natter-1002"}));
}

// This user's own places: a private one is trusted; one that anybody could have
// written to, a link, and a door that takes no connection are passed over, and
// none of those gets a connection.
TEST_F(DoorSearchTest, OwnDoorsTrustedUnsafePlacesPassedOver) {
  const uid_t me = ::geteuid();
  const gid_t my_group = ::getegid();
  const std::string good = Place("natter-" + std::to_string(me), 0700, me, my_group);
  Listen(good, 1, me);
  const std::string open = Place("natter-" + std::to_string(me) + ".open", 0777, me, my_group);
  const int open_door = Listen(open, 1, me);
  const std::string shared = Place("natter-" + std::to_string(me) + ".shared", 0770, me, my_group);
  const int shared_door = Listen(shared, 1, me);
  const std::string link = search_.tmp + "/natter-" + std::to_string(me) + ".link";
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const std::string stuck = Place("natter-" + std::to_string(me) + ".stuck", 0700, me, my_group);
  Listen(stuck, 1, me, kNoGroup, true);
  const std::string empty = Place("natter-" + std::to_string(me) + ".empty", 0700, me, my_group);

  std::vector<PassedOver> passed;
  const std::int64_t start = MonotonicNowMs();
  std::vector<FoundDoor> found = FindDoors(search_, -1, &passed);
  const std::int64_t took = MonotonicNowMs() - start;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].dir, good);
  EXPECT_EQ(found[0].node, 1);
  EXPECT_EQ(found[0].uid, me);
  for (const FoundDoor& d : found) ::close(d.fd);
  EXPECT_EQ(WhyPassed(passed, open), "writable by every user");
  EXPECT_EQ(WhyPassed(passed, shared), "writable by group " + GroupName(my_group));
  EXPECT_EQ(WhyPassed(passed, link), "a symbolic link");
  EXPECT_EQ(WhyPassed(passed, stuck), "the door did not take the connection within its time");
  EXPECT_EQ(WhyPassed(passed, empty), "no door in it");
  EXPECT_LT(took, 2000);  // the stuck door cost its 300 ms, no more
  bool connected = true;
  EXPECT_EQ(Received(open_door, &connected), "");
  EXPECT_FALSE(connected);
  EXPECT_EQ(Received(shared_door, &connected), "");
  EXPECT_FALSE(connected);
  // The same place under the sysop group's name is the board's.
  search_.sysop_group = my_group;
  found = FindDoors(search_, 1, nullptr);
  EXPECT_EQ(found.size(), 2u);
  for (const FoundDoor& d : found) ::close(d.fd);
}

// Another user's doors: trusted only when named with --user, or when the board
// shared them with the sysop group; a place named for this user that another
// made is passed over. Nothing untrusted is ever connected to.
TEST_F(DoorSearchTest, AnotherUsersDoorsTrustedOnlyWhenNamedOrShared) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  const std::string own = Place("natter-" + std::to_string(kOther), 0700, kOther, kOther);
  const int own_door = Listen(own, 1, kOther);
  const std::string wide =
      Place("natter-" + std::to_string(kOther) + ".wide", 0755, kOther, kOther);
  const int wide_door = Listen(wide, 2, kOther);
  const std::string squat = Place("natter-4717", 0755, kOther, kOther);  // the sysop's name
  const int squat_door = Listen(squat, 3, kOther);
  const std::string board = Place("natter-4718", 0750, 4718, kSysops);
  Listen(board, 4, 4718, kSysops);

  search_.self = 4717;  // the sysop, as the search sees it
  std::vector<PassedOver> passed;
  std::vector<FoundDoor> found = FindDoors(search_, -1, &passed);
  EXPECT_TRUE(found.empty());
  for (const FoundDoor& d : found) ::close(d.fd);
  const std::string why = WhyPassed(passed, own + "/node1.sock");
  EXPECT_NE(why.find("its door runs as uid 4715"), std::string::npos) << why;
  EXPECT_NE(WhyPassed(passed, wide).find("its door runs as"), std::string::npos);
  EXPECT_NE(WhyPassed(passed, squat).find("made by uid 4715"), std::string::npos)
      << WhyPassed(passed, squat);
  // Nothing invites the sysop to trust a door it cannot tell is the board's.
  for (const PassedOver& p : passed) EXPECT_EQ(p.why.find("--user"), std::string::npos) << p.why;
  bool connected = true;
  for (int door : {own_door, wide_door, squat_door}) {
    EXPECT_EQ(Received(door, &connected), "");
    EXPECT_FALSE(connected);
  }

  // Named: that user's doors, and only theirs.
  search_.has_user = true;
  search_.user = kOther;
  found = FindDoors(search_, -1, nullptr);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].uid, kOther);
  for (const FoundDoor& d : found) ::close(d.fd);

  // Shared with the sysop group this console knows: any member of the group could
  // run such a door, so it is trusted only when its user is a named board user.
  search_.has_user = false;
  search_.sysop_group = kSysops;
  passed.clear();
  found = FindDoors(search_, 4, &passed);
  EXPECT_TRUE(found.empty());
  for (const FoundDoor& d : found) ::close(d.fd);
  EXPECT_EQ(WhyPassed(passed, board),
            "its door runs as uid 4718 and is shared with group " + GroupName(kSysops) +
                ", but uid 4718 is not named in NATTER_BOARD_USERS; a door shared with the "
                "group is trusted only when its user is named there (set NATTER_BOARD_USERS to "
                "the board's users)");
  for (const std::string users : {"4719", "4719,4718", ",4718,"}) {
    search_.board_users.clear();
    EXPECT_TRUE(BoardUsers(users, &search_.board_users));
    found = FindDoors(search_, 4, nullptr);
    const bool named = std::string(users).find("4718") != std::string::npos;
    ASSERT_EQ(found.size(), named ? 1u : 0u) << users;
    if (named) {
      EXPECT_EQ(found[0].uid, 4718u);
    }
    for (const FoundDoor& d : found) ::close(d.fd);
  }
  // A named board user's door that is not shared with the group is not trusted.
  search_.sysop_group = kNoGroup;
  EXPECT_TRUE(FindDoors(search_, 4, nullptr).empty());
  std::vector<std::string> unknown;
  std::vector<uid_t> users;
  EXPECT_FALSE(BoardUsers("root,no-such-user-here", &users, &unknown));
  EXPECT_EQ(users, std::vector<uid_t>{0});
  EXPECT_EQ(unknown, std::vector<std::string>{"no-such-user-here"});
}

TEST(DoorText, PrintableAndBounded) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"Jane Caller", 40, "Jane Caller"},
      {"\x1b]0;PWNED\x07", 40, "?]0;PWNED?"},
      {"a\r\nb\tc\x7f", 40, "a??b?c?"},
      {"\x9b"
       "2J caf\xc3\xa9",
       40, "?2J caf??"},
      {std::string(100, 'x'), 10, std::string(10, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.text, c.max), c.want) << c.text;
}

TEST(ClientOptions, UserRunDirAndTheRest) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> words;
    bool has_user;
    uid_t user;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {{}, true, {}, false, 0, {}},
      {{"3"}, true, {"3"}, false, 0, {}},
      {{"--user", "root", "12"}, true, {"12"}, true, 0, {}},
      {{"12", "--user=4711"}, true, {"12"}, true, 4711, {}},
      {{"--run-dir", "/run/board", "1"}, true, {"1"}, false, 0, {"/run/board"}},
      {{"--run-dir", "/a", "--run-dir=/b"}, true, {}, false, 0, {"/a", "/b"}},
      {{"--run-dir=relative"}, false, {}, false, 0, {}},
      {{"--user"}, false, {}, false, 0, {}},
      {{"--user", "no-such-user-here"}, false, {}, false, 0, {}},
      {{"--verbose"}, false, {}, false, 0, {}},
  };
  for (const Case& c : cases) {
    DoorSearch search;
    std::vector<std::string> words;
    std::string error;
    const bool ok = TakeClientOptions(c.args, &search, &words, &error);
    EXPECT_EQ(ok, c.ok) << (c.args.empty() ? "" : c.args[0]) << " " << error;
    if (!ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(search.has_user, c.has_user);
    if (c.has_user) {
      EXPECT_EQ(search.user, c.user);
    }
    EXPECT_EQ(search.named, c.named);
  }
}

// A door choosing a free node passes over one that a trusted door serves in
// another place the sysop's --console looks in; an untrusted one takes nothing.
TEST_F(DoorSearchTest, ANodeServedElsewhereIsNotFree) {
  const std::string board =
      Place("natter-" + std::to_string(::geteuid()), 0700, ::geteuid(), ::getegid());
  Listen(board, 1, ::geteuid());
  std::string where;
  EXPECT_TRUE(NodeServedElsewhere(search_, 1, root_ + "/own", &where));
  EXPECT_EQ(where, NodeSocketPath(board, 1));
  EXPECT_FALSE(NodeServedElsewhere(search_, 2, root_ + "/own", &where));
  EXPECT_FALSE(NodeServedElsewhere(search_, 1, board, &where));  // its own place
  if (::geteuid() == 0) {
    const std::string strangers = Place("natter-" + std::to_string(kOther), 0755, kOther, kOther);
    Listen(strangers, 3, kOther);
    EXPECT_FALSE(NodeServedElsewhere(search_, 3, root_ + "/own", &where));
  }
}

// --console N --run-dir DIR looks in DIR, not also in NATTER_RUN_DIR's place.
TEST(ClientOptions, RunDirTakesThePlaceOfTheEnvironments) {
  for (const bool option : {false, true}) {
    DoorSearch search;
    search.named = {"/from/environment"};
    std::vector<std::string> words;
    std::string error;
    std::vector<std::string> args = {"3"};
    if (option) args = {"--run-dir", "/a", "3", "--run-dir=/b"};
    ASSERT_TRUE(TakeClientOptions(args, &search, &words, &error)) << error;
    const std::vector<std::string> want = option ? std::vector<std::string>{"/a", "/b"}
                                                 : std::vector<std::string>{"/from/environment"};
    EXPECT_EQ(search.named, want);
    EXPECT_EQ(SearchPlaces(search).front(), option ? "/a" : "/from/environment");
  }
}

// A sysop added to the board's group after logging in reads what to do: the
// group is in the database but not yet among the login's groups.
TEST_F(DoorSearchTest, AGroupJoinedAfterTheLoginSaysLogInAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play a user without its group";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t joined = nobody->pw_gid;  // in the database: nobody's own group
  const std::string dir = Place("natter-board", 0750, 0, joined);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A login from before the group: another group, no supplementary ones.
    const gid_t other = joined + 1;
    if (::setgroups(0, nullptr) != 0 || ::setgid(other) != 0 || ::setuid(uid) != 0) _exit(2);
    DoorSearch search = search_;
    search.self = uid;
    search.named = {dir};
    std::vector<PassedOver> passed;
    FindDoors(search, -1, &passed);
    const std::string why = WhyPassed(passed, dir);
    if (::write(out[1], why.data(), why.size()) < 0) _exit(3);
    _exit(0);
  }
  ::close(out[1]);
  std::string why;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) why.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string group = GroupName(joined);
  EXPECT_EQ(why, "not readable by you: you were added to group " + group +
                     " after this login began; log in again (or run newgrp " + group + ")");
}

}  // namespace
}  // namespace natter
