// The console socket's pieces: which run directory a user gets, the checks on
// it, a stale socket told from a live one, the message framing, the hello, the
// detach key and the peer check.
#include "platform/console/socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

TEST(RunDirectory, CandidatesStartWithTheOneInUseAndHoldNoneTwice) {
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  std::vector<std::string> dirs = RunDirectoryCandidates();
  ASSERT_FALSE(dirs.empty());
  EXPECT_EQ(dirs[0], dir.path() + "/natter");
  EXPECT_EQ(dirs[0], RunDirectory());
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), "/tmp/natter-" + std::to_string(::geteuid())),
            dirs.end());
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(std::adjacent_find(dirs.begin(), dirs.end()), dirs.end());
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
    EXPECT_NE(error.find("owner 65534"), std::string::npos) << error;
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

TEST(Peer, OwnUserAndRootAdmitted) {
  EXPECT_TRUE(PeerAdmitted(1000, 1000));
  EXPECT_TRUE(PeerAdmitted(0, 1000));
  EXPECT_FALSE(PeerAdmitted(1001, 1000));
  EXPECT_FALSE(PeerAdmitted(65534, 0));
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  uid_t uid = 12345;
  ASSERT_TRUE(PeerUid(pair[0], &uid));
  EXPECT_EQ(uid, ::geteuid());
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(Wire, ADescriptorTravelsBesideAMessage) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_TRUE(SendMessage(pair[0], console_wire::Encode(Message::kHello, "x"), pipe_fds[1]));
  char buf[64];
  int fd = -1;
  ssize_t n = ReceiveWithDescriptor(pair[1], buf, sizeof buf, &fd);
  EXPECT_EQ(n, static_cast<ssize_t>(console_wire::kHeaderBytes + 1));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "z", 1), 1);  // the same pipe
  char c = 0;
  EXPECT_EQ(::read(pipe_fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'z');
  for (int f : {fd, pipe_fds[0], pipe_fds[1], pair[0], pair[1]}) ::close(f);
}

}  // namespace
}  // namespace natter
