// The console socket's pieces: which run directory a user gets, the checks on
// it, a stale socket told from a live one, the message framing, the hello, the
// detach key and the peer check.
#include "platform/console/socket.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pc/clock.h"

namespace natter {
namespace {

using console_wire::Message;

class TempDir {
 public:
  TempDir() {
    char templ[] = "/tmp/natter_socket_test.XXXXXX";
    path_ = ::mkdtemp(templ);
  }
  ~TempDir() { EXPECT_EQ(std::system(("rm -rf '" + path_ + "'").c_str()), 0); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(RunDirectory, ChosenFromTheEnvironment) {
  struct Case {
    const char* xdg;
    bool run_writable;
    const char* want;
  };
  const Case cases[] = {
      {"/run/user/1000", true, "/run/user/1000/natter"},
      {"/run/user/1000", false, "/run/user/1000/natter"},
      {nullptr, true, "/run/natter"},
      {nullptr, false, "/tmp/natter-1000"},
      {"", true, "/run/natter"},                    // set but empty: as unset
      {"relative/dir", false, "/tmp/natter-1000"},  // only an absolute path is taken
  };
  for (const Case& c : cases)
    EXPECT_EQ(RunDirectoryFor(c.xdg, c.run_writable, 1000), c.want)
        << (c.xdg ? c.xdg : "(unset)") << " " << c.run_writable;
}

TEST(RunDirectory, ANamedOneWins) {
  ::setenv("NATTER_RUN_DIR", "/srv/board/run", 1);
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(RunDirectory(), "/srv/board/run");
  ::setenv("NATTER_RUN_DIR", "relative", 1);  // only an absolute path is taken
  EXPECT_EQ(RunDirectory(), "/run/user/1000/natter");
  ::unsetenv("NATTER_RUN_DIR");
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(RunDirectory, MadePrivateAndRefusedWhenOthersCanReachIt) {
  TempDir dir;
  std::string error;
  const std::string run = dir.path() + "/natter";
  ASSERT_TRUE(PrepareRunDirectory(run, &error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(PrepareRunDirectory(run, &error));  // there already: fine

  ::chmod(run.c_str(), 0755);
  EXPECT_FALSE(PrepareRunDirectory(run, &error));
  EXPECT_NE(error.find("not private"), std::string::npos) << error;
  EXPECT_NE(error.find("0755"), std::string::npos) << error;

  const std::string file = dir.path() + "/file";
  ASSERT_EQ(std::system(("touch '" + file + "' && chmod 600 '" + file + "'").c_str()), 0);
  EXPECT_FALSE(PrepareRunDirectory(file, &error));

  if (::geteuid() == 0) {
    const std::string other = dir.path() + "/other";
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(PrepareRunDirectory(other, &error));
    EXPECT_NE(error.find("belongs to " + UserName(65534)), std::string::npos) << error;
  }
}

TEST(NodeSocket, StaleReplacedLiveRefused) {
  TempDir dir;
  const std::string run = dir.path() + "/natter";
  std::string error;
  int first = ListenOnNode(run, 3, &error);
  ASSERT_GE(first, 0) << error;
  struct stat st {};
  ASSERT_EQ(::stat(NodeSocketPath(run, 3).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(NodesIn(run), std::vector<int>{3});

  // A live door on the node: a second one is refused, with the node named.
  EXPECT_LT(ListenOnNode(run, 3, &error), 0);
  EXPECT_EQ(error, "node 3 already has a running door (" + NodeSocketPath(run, 3) + ")");
  // Another node is free.
  int other = ListenOnNode(run, 4, &error);
  EXPECT_GE(other, 0) << error;
  ::close(other);

  // The door died without removing its socket: the next one takes the node.
  ::close(first);
  int fd = ConnectToNode(run, 3);
  EXPECT_LT(fd, 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  int again = ListenOnNode(run, 3, &error);
  ASSERT_GE(again, 0) << error;
  int client = ConnectToNode(run, 3);
  EXPECT_GE(client, 0);
  ::close(client);
  ::close(again);
}

TEST(NodeSocket, SomethingElseOnThePathIsNotRemoved) {
  TempDir dir;
  const std::string run = dir.path() + "/natter";
  std::string error;
  ASSERT_TRUE(PrepareRunDirectory(run, &error));
  ASSERT_EQ(std::system(("echo keep > '" + NodeSocketPath(run, 1) + "'").c_str()), 0);
  EXPECT_LT(ListenOnNode(run, 1, &error), 0);
  EXPECT_NE(error.find("node1.sock"), std::string::npos) << error;
  struct stat st {};
  EXPECT_EQ(::stat(NodeSocketPath(run, 1).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(Wire, MessagesSurviveAnySplit) {
  const std::string stream = console_wire::Encode(Message::kKeys, "ab") +
                             console_wire::Encode(Message::kDetach) +
                             console_wire::Encode(Message::kScreen, std::string(300, 'x'));
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    console_wire::Reader reader;
    Message type;
    std::string payload;
    std::vector<std::pair<Message, std::string>> got;
    reader.Feed(stream.data(), cut);
    while (reader.Next(&type, &payload)) got.emplace_back(type, payload);
    reader.Feed(stream.data() + cut, stream.size() - cut);
    while (reader.Next(&type, &payload)) got.emplace_back(type, payload);
    ASSERT_EQ(got.size(), 3u) << cut;
    EXPECT_EQ(got[0], std::make_pair(Message::kKeys, std::string("ab")));
    EXPECT_EQ(got[1], std::make_pair(Message::kDetach, std::string()));
    EXPECT_EQ(got[2].second.size(), 300u);
  }
}

TEST(Wire, AnOversizedLengthBreaksTheReader) {
  console_wire::Reader reader(16);
  const std::string big = console_wire::Encode(Message::kKeys, std::string(17, 'k'));
  reader.Feed(big.data(), big.size());
  Message type;
  std::string payload;
  EXPECT_FALSE(reader.Next(&type, &payload));
  EXPECT_TRUE(reader.Broken());
}

TEST(Wire, HelloRoundTripAndBadOnesRefused) {
  console_wire::Hello hello{"xterm-256color", 50, 132, false};
  console_wire::Hello got;
  ASSERT_TRUE(console_wire::DecodeHello(console_wire::EncodeHello(hello), &got));
  EXPECT_EQ(got.term, "xterm-256color");
  EXPECT_EQ(got.rows, 50);
  EXPECT_EQ(got.columns, 132);
  EXPECT_FALSE(got.utf8);
  // A terminal name is looked up as a file: no paths, no oddities.
  for (const char* bad : {"../../etc/passwd\n25\n80\n1\n", "xterm\n-1\n80\n1\n",
                          "xterm\n25\n80x\n1\n", "xterm\n25\n80\n", "x y\n25\n80\n1\n"})
    EXPECT_FALSE(console_wire::DecodeHello(bad, &got)) << bad;
}

TEST(DetachKey, CtrlBackslashThenD) {
  struct Case {
    std::string typed;
    std::string sent;
    bool detach;
  };
  const Case cases[] = {
      {"abc", "abc", false},
      {"a\x1c"
       "d"
       "ignored",
       "a", true},
      {"\x1c"
       "D",
       "", true},
      {"\x1c\x1c", "\x1c", false},  // twice: one Ctrl-backslash
      {"\x1c"
       "x",
       "\x1c"
       "x",
       false},  // anything else: both
      {"d", "d", false},
  };
  for (const Case& c : cases) {
    console_wire::DetachKey key;
    bool detach = true;
    EXPECT_EQ(key.Filter(c.typed, &detach), c.sent) << c.typed;
    EXPECT_EQ(detach, c.detach) << c.typed;
  }
  // The two keys may come in separate reads.
  console_wire::DetachKey key;
  bool detach = false;
  EXPECT_EQ(key.Filter("x\x1c", &detach), "x");
  EXPECT_FALSE(detach);
  EXPECT_EQ(key.Filter("d", &detach), "");
  EXPECT_TRUE(detach);
}

TEST(Peer, OwnUserRootAndTheSysopGroupAdmitted) {
  struct Case {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    gid_t sysop_group;
    bool admitted;
  };
  const Case cases[] = {
      {1000, 1000, {}, kNoGroup, true},   // the door's own user
      {0, 0, {}, kNoGroup, true},         // root
      {1001, 1001, {}, kNoGroup, false},  // somebody else
      {1001, 1001, {27, 500}, kNoGroup, false},
      {1001, 1001, {27, 500}, 500, true},   // a member of the sysop group
      {1001, 500, {}, 500, true},           // whose own group it is
      {1001, 1001, {27, 501}, 500, false},  // of other groups only
  };
  for (const Case& c : cases) {
    PeerCredentials peer;
    peer.uid = c.uid;
    peer.gid = c.gid;
    peer.groups = c.groups;
    EXPECT_EQ(PeerAdmitted(peer, 1000, c.sysop_group), c.admitted) << c.uid << " " << c.sysop_group;
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  PeerCredentials peer;
  ASSERT_TRUE(GetPeerCredentials(pair[0], &peer));
  EXPECT_EQ(peer.uid, ::geteuid());
  EXPECT_EQ(peer.gid, ::getegid());
  EXPECT_EQ(peer.pid, ::getpid());
  std::vector<gid_t> own(64);
  own.resize(static_cast<std::size_t>(::getgroups(64, own.data())));
  std::sort(own.begin(), own.end());
  std::sort(peer.groups.begin(), peer.groups.end());
  EXPECT_EQ(peer.groups, own);
  ::close(pair[0]);
  ::close(pair[1]);
}

// A client that sends a descriptor anyway: the door never holds it.
TEST(Wire, ADescriptorSentBesideAMessageIsNeverTaken) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_NONBLOCK), 0);
  const std::string hello = console_wire::Encode(Message::kHello, "x");
  iovec iov{const_cast<char*>(hello.data()), hello.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &pipe_fds[1], sizeof(int));
  ASSERT_EQ(::sendmsg(pair[0], &msg, 0), static_cast<ssize_t>(hello.size()));
  ::close(pipe_fds[1]);
  char buf[64];
  EXPECT_EQ(Receive(pair[1], buf, sizeof buf), static_cast<ssize_t>(hello.size()));
  // The pipe's last writer was the one in flight: with it gone, the pipe ends
  // (were it kept, the read would find it still open).
  char byte;
  EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 0);
  for (int f : {pipe_fds[0], pair[0], pair[1]}) ::close(f);
}

// A socket whose door never accepts, its backlog full: the connect gives up at
// its time limit.
TEST(NodeSocket, ADoorThatNeverAcceptsCostsTheTimeLimit) {
  TempDir dir;
  const std::string path = dir.path() + "/node1.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      break;
    }
    fillers.push_back(fd);
  }
  const std::int64_t start = MonotonicNowMs();
  EXPECT_LT(ConnectToPath(path, 300), 0);
  EXPECT_EQ(errno, ETIMEDOUT);
  const std::int64_t took = MonotonicNowMs() - start;
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 3000);  // never the blocking connect's for good
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST(RunDirectory, GivenToTheSysopGroup) {
  TempDir dir;
  std::string error;
  const std::string run = dir.path() + "/natter";
  // A group this user is in; only root can give a directory any group at all.
  const gid_t group = ::geteuid() == 0 ? 4712 : ::getegid();
  ASSERT_TRUE(PrepareRunDirectory(run, &error, group)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(st.st_gid, group);
  int fd = ListenOnNode(run, 2, &error, group);
  ASSERT_GE(fd, 0) << error;
  ASSERT_EQ(::stat(NodeSocketPath(run, 2).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, group);
  ::close(fd);
  // Writable by another group, or by everyone: not a place for the door.
  ::chmod(run.c_str(), 0770);
  EXPECT_FALSE(PrepareRunDirectory(run, &error, kNoGroup));
  ::chmod(run.c_str(), 0757);
  EXPECT_FALSE(PrepareRunDirectory(run, &error, group));
  EXPECT_NE(error.find("writable by every user"), std::string::npos) << error;
}

// A directory made for the sysops (0750, the sysops' group), used by a door
// started without the group setting: the message names the setting, and does not
// ask for the directory to be removed.
TEST(RunDirectory, OneMadeForAGroupNamesTheGroupSetting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory any group";
  TempDir dir;
  const std::string run = dir.path() + "/natter";
  ASSERT_EQ(::mkdir(run.c_str(), 0750), 0);
  ASSERT_EQ(::chmod(run.c_str(), 0750), 0);
  ASSERT_EQ(::chown(run.c_str(), 0, 65534), 0);
  const std::string group = GroupName(65534);
  std::string error;
  EXPECT_FALSE(PrepareRunDirectory(run, &error, kNoGroup));
  EXPECT_NE(error.find("set NATTER_SYSOP_GROUP=" + group + " for the door"), std::string::npos)
      << error;
  EXPECT_EQ(error.find("remove it"), std::string::npos) << error;
  EXPECT_NE(error.find("group " + group + ", mode 0750"), std::string::npos) << error;
  EXPECT_TRUE(PrepareRunDirectory(run, &error, 65534)) << error;
  // Writable by the group: not made for it by anyone careful; remove it.
  ASSERT_EQ(::chmod(run.c_str(), 0770), 0);
  EXPECT_FALSE(PrepareRunDirectory(run, &error, kNoGroup));
  EXPECT_NE(error.find("remove it"), std::string::npos) << error;
}

TEST(RunDirectory, ASymbolicLinkIsRefused) {
  TempDir dir;
  const std::string real = dir.path() + "/real", link = dir.path() + "/natter";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  std::string error;
  EXPECT_FALSE(PrepareRunDirectory(link, &error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  EXPECT_LT(ListenOnNode(link, 1, &error), 0);
  struct stat st {};
  EXPECT_NE(::stat(NodeSocketPath(real, 1).c_str(), &st), 0);
}

// Another user took /tmp/natter-UID first: the door makes a private one beside
// it, and the next door takes that one again.
TEST(RunDirectory, ASquattedTmpDirectoryIsPassedForAPrivateOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play the other user";
  const uid_t uid = 4713;
  const std::string own = "/tmp/natter-" + std::to_string(uid);
  EXPECT_EQ(std::system(("rm -rf " + own + " " + own + ".*").c_str()), 0);
  ASSERT_EQ(::mkdir(own.c_str(), 0777), 0);
  ASSERT_EQ(::chown(own.c_str(), 4714, 4714), 0);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("NATTER_RUN_DIR");
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) _exit(10);
    std::string dir, again, error, note, note_again;
    if (!OfferRunDirectory(kNoGroup, &dir, &error, &note)) _exit(11);
    if (dir.rfind(own + ".", 0) != 0) _exit(12);
    if (!OfferRunDirectory(kNoGroup, &again, &error, &note_again) || again != dir) _exit(13);
    // Each door says it passed over the squatted one, and where it went.
    for (const std::string& said : {note, note_again})
      if (said.rfind("passed over the run directory " + own + " belongs to uid 4714", 0) != 0 ||
          said.find("; the console is offered in " + dir) == std::string::npos)
        _exit(15);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || st.st_uid != uid || (st.st_mode & 0777) != 0700)
      _exit(14);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(std::system(("rm -rf " + own + " " + own + ".*").c_str()), 0);
}

// A group the door's user cannot give its own directory to fails there and
// then: no directory beside it is made for it, at this start or the next.
TEST(RunDirectory, AGroupThatCannotBeGivenLeavesNoDirectoryBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play the other user";
  const uid_t uid = 4717;
  const gid_t not_a_member = 4718;
  const std::string own = "/tmp/natter-" + std::to_string(uid);
  EXPECT_EQ(std::system(("rm -rf " + own + " " + own + ".*").c_str()), 0);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("NATTER_RUN_DIR");
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      _exit(10);
    for (int start = 0; start < 2; ++start) {
      std::string dir, error;
      if (OfferRunDirectory(not_a_member, &dir, &error)) _exit(11);
      if (!OfferRunDirectory(kNoGroup, &dir, &error) || dir != own) _exit(12);
    }
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(std::system(("ls -d " + own + ".* > /dev/null 2>&1").c_str()), 0)
      << "a directory was left beside " << own;
  EXPECT_EQ(std::system(("rm -rf " + own + " " + own + ".*").c_str()), 0);
}

}  // namespace
}  // namespace natter
