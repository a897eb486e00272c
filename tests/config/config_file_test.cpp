// The configuration file on disk: the door's load (screen cleared, wildcard pick,
// user-name centring, a missing file), the editor's read, and its save, which keeps
// the old file whole when it fails.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <set>

#include "config/configuration.h"
#include "platform/pc/clock.h"
#include "platform/pc/own_files.h"
#include "platform/pc/pc_console.h"
#include "platform/pc/run_error.h"
#include "tests/config/config_fixture.h"
#include "tests/fakes/fake_clock.h"

namespace natter {
namespace {

using testing_config::FileText;

class ConfigFileTest : public testing_config::TempDirTest {
 protected:
  bool Load(Configuration& config, const std::string& name, const std::string& user = "") {
    return LoadConfiguration(config, console_, name, user, clock_);
  }
  // The run-time error code the save ends with, or 0.
  int SaveError(const Configuration& config, const std::string& name) {
    try {
      WriteConfigFile(config, name);
    } catch (const RunError& e) {
      EXPECT_EQ(e.detail, name);
      return e.code;
    }
    return 0;
  }

  PcConsole console_{25};
  FakeClock clock_;
};

TEST_F(ConfigFileTest, SavedNewFileIsTheThirtyFiveLinesAndReadsBackInBothPrograms) {
  WriteConfigFile(NewFileConfiguration(), "NATTER1.CFG");
  EXPECT_EQ(Get("NATTER1.CFG"), FileText());

  Configuration editor;
  ReadConfigFile(editor, "natter1.cfg");
  EXPECT_EQ(editor, NewFileConfiguration());

  Configuration door;
  ASSERT_TRUE(Load(door, "NATTER1.CFG"));
  Configuration expected = NewFileConfiguration();
  expected.ReservedFlag.clear();
  EXPECT_EQ(door, expected);
}

TEST_F(ConfigFileTest, LoadClearsTheScreenAndAMissingFileChangesNothing) {
  console_.Write("old picture");
  Configuration config = NewFileConfiguration();
  config.WelcomeMessage = "kept";
  const Configuration before = config;
  EXPECT_FALSE(Load(config, "NOSUCH.CFG", "Bob"));
  EXPECT_EQ(config, before);
  EXPECT_EQ(console_.CharAt(1, 1), ' ');
  EXPECT_FALSE(Load(config, "", "Bob"));
  EXPECT_FALSE(Load(config, "NOSUCH?.CFG"));
  EXPECT_EQ(config, before);
}

TEST_F(ConfigFileTest, LoadCentresTheUserNameColumn) {
  struct Case {
    std::string column;
    std::string user;
    int expected;
  };
  const Case cases[] = {
      {"-40", "Joe Smith", 36},
      {"-3", "Ann Jones!", -2},
      {"12", "Joe Smith", 12},
      {"0", "Bob", -1},
      {"0", "", 0},
      {"-40", "", -40},
      {"-128", "X", -128},
      {"-128", "Xy", 127},
      {"1", "Long Name Here", 1},
  };
  for (const Case& c : cases) {
    Put("natter1.cfg", FileText({{34, c.column}}));
    Configuration config;
    ASSERT_TRUE(Load(config, "NATTER1.CFG", c.user));
    EXPECT_EQ(config.UserNamePos.Column, c.expected) << c.column << " '" << c.user << "'";
  }
}

TEST_F(ConfigFileTest, WildcardLoadsOneOfTheMatchesPickedAnewEachTime) {
  Put("natter1.cfg", FileText({{3, "one"}}));
  Put("NATTER2.CFG", FileText({{3, "two"}}));
  Put("natter.bak", FileText({{3, "backup"}}));
  std::set<std::string> seen;
  for (int second = 0; second < 40; ++second) {
    clock_.SetTime(20, 15, second);
    Configuration config;
    ASSERT_TRUE(Load(config, "NATTER?.CFG"));
    seen.insert(config.WelcomeMessage);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"one", "two"}));
}

TEST_F(ConfigFileTest, ReadFailuresAreRunErrors) {
  std::filesystem::create_directory(root_ + "/dir.cfg");
  Put("bad.cfg", FileText({{6, "12x"}}));
  struct Case {
    std::string name;
    int code;
  };
  const Case cases[] = {{"NOSUCH.CFG", 2}, {"NODIR\\X.CFG", 3}, {"DIR.CFG", 5}, {"BAD.CFG", 106}};
  for (const Case& c : cases) {
    Configuration config;
    try {
      ReadConfigFile(config, c.name);
      ADD_FAILURE() << c.name << " was read";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code, c.code) << c.name;
    }
  }
  Configuration door;
  try {
    Load(door, "BAD.CFG");
    ADD_FAILURE() << "the door read a bad number";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code, run_error::kInvalidNumber);
  }
}

TEST_F(ConfigFileTest, SaveReplacesTheFileFoundWhateverItsCaseAndKeepsItsMode) {
  Put("natter1.cfg", "old\r\n");
  chmod((root_ + "/natter1.cfg").c_str(), 0640);
  Configuration config = NewFileConfiguration();
  config.ReservedFlag = "kept as it was typed";
  WriteConfigFile(config, "NATTER1.CFG");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"natter1.cfg"}));
  EXPECT_EQ(Get("natter1.cfg"), FormatConfigFile(config));
  struct stat st {};
  ASSERT_EQ(stat((root_ + "/natter1.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A new file keeps the name as given.
  WriteConfigFile(config, "C:NEW.CFG");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"NEW.CFG", "natter1.cfg"}));
}

TEST_F(ConfigFileTest, SaveThroughASymbolicLinkReplacesItsTarget) {
  std::filesystem::create_directory(root_ + "/real");
  Put("real/natter1.cfg", "old\r\n");
  std::filesystem::create_symlink("real/natter1.cfg", root_ + "/link.cfg");
  WriteConfigFile(NewFileConfiguration(), "LINK.CFG");
  EXPECT_TRUE(std::filesystem::is_symlink(root_ + "/link.cfg"));
  EXPECT_EQ(Get("real/natter1.cfg"), FileText());
}

TEST_F(ConfigFileTest, SaveIntoAMissingDirectoryIsPathNotFound) {
  Put("plain", "x");
  EXPECT_EQ(SaveError(NewFileConfiguration(), "NOSUCH\\NATTER1.CFG"), run_error::kPathNotFound);
  EXPECT_EQ(SaveError(NewFileConfiguration(), "PLAIN\\NATTER1.CFG"), run_error::kPathNotFound);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"plain"}));
}

TEST_F(ConfigFileTest, SaveOverADirectoryIsAccessDeniedAndLeavesNoTemporaryFile) {
  std::filesystem::create_directory(root_ + "/natter1.cfg");
  try {
    WriteConfigFile(NewFileConfiguration(), "NATTER1.CFG");
    ADD_FAILURE() << "saved over a directory";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code, run_error::kAccessDenied);
    EXPECT_EQ(e.detail, "NATTER1.CFG: not a regular file");
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"natter1.cfg"}));
}

// The body runs in a child as an ordinary user (root may write into any
// directory); the child's exit code is the run-time error, or 0.
constexpr uid_t kNobody = 65534;

int AsOrdinaryUser(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(99);
    try {
      body();
    } catch (const RunError& e) {
      _exit(e.code);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A directory the saver may not write, holding a file they may: the file is
// rewritten in place, so a hard link to it sees the saved text too; a new file
// there cannot be made.
TEST_F(ConfigFileTest, SaveIntoAReadOnlyDirectoryWritesAWritableFileInPlace) {
  const std::string locked = root_ + "/locked";
  std::filesystem::create_directory(locked);
  Put("locked/natter1.cfg", FileText({{3, "a much longer old welcome than the new one has"}}));
  ASSERT_EQ(link((locked + "/natter1.cfg").c_str(), (locked + "/linked.cfg").c_str()), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown((locked + "/natter1.cfg").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  }
  chmod(locked.c_str(), 0555);
  Configuration config = NewFileConfiguration();
  config.WelcomeMessage = "new";
  EXPECT_EQ(AsOrdinaryUser([&] { WriteConfigFile(config, "LOCKED\\NATTER1.CFG"); }), 0);
  EXPECT_EQ(AsOrdinaryUser([&] { WriteConfigFile(config, "LOCKED\\NEW.CFG"); }),
            run_error::kAccessDenied);
  chmod(locked.c_str(), 0755);
  EXPECT_EQ(Get("locked/natter1.cfg"), FormatConfigFile(config));
  EXPECT_EQ(Get("locked/linked.cfg"), FormatConfigFile(config));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(locked))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"linked.cfg", "natter1.cfg"}));
}

// The temporary name is not the file's name with a suffix: names up to the longest
// a directory entry may have save like any other.
TEST_F(ConfigFileTest, SaveOfALongestNameWorks) {
  for (std::size_t length : {249u, 250u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".cfg";
    Put(name, "old\r\n");
    EXPECT_EQ(SaveError(NewFileConfiguration(), name), 0) << length;
    EXPECT_EQ(Get(name), FileText()) << length;
    std::filesystem::remove(root_ + "/" + name);
    EXPECT_EQ(Entries(), std::vector<std::string>{}) << length;
  }
}

// A save killed part-way (here by the file-size signal) leaves its temporary file;
// the next save of that file removes it, and leaves another file's alone.
TEST_F(ConfigFileTest, ASaveRemovesWhatAKilledSaveOfTheSameFileLeft) {
  Put("natter1.cfg", "old\r\n");
  Put("other.cfg", "old\r\n");
  for (const char* name : {"NATTER1.CFG", "OTHER.CFG"}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      rlimit limit{64, 64};
      setrlimit(RLIMIT_FSIZE, &limit);
      Configuration config = NewFileConfiguration();
      config.WelcomeMessage = std::string(200, 'w');
      WriteConfigFile(config, name);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  ASSERT_EQ(Entries().size(), 4u);
  WriteConfigFile(NewFileConfiguration(), "NATTER1.CFG");
  const std::vector<std::string> left = Entries();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[2], "other.cfg");
  EXPECT_EQ(left[1], "natter1.cfg");
  // What is left is the other file's, with a short name.
  EXPECT_LT(left[0].size(), 40u);
  WriteConfigFile(NewFileConfiguration(), "OTHER.CFG");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"natter1.cfg", "other.cfg"}));
}

// A write that fails part-way (here the file-size limit, as a full disk would) ends
// with error 101; the old file stays as it was and the temporary file is gone.
TEST_F(ConfigFileTest, FailedWriteLeavesTheOldFileWhole) {
  const std::string old_text = FileText({{3, "the old welcome"}});
  Put("natter1.cfg", old_text);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    Configuration config = NewFileConfiguration();
    config.WelcomeMessage = std::string(200, 'w');
    try {
      WriteConfigFile(config, "NATTER1.CFG");
    } catch (const RunError& e) {
      _exit(e.code);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), run_error::kDiskWrite);
  EXPECT_EQ(Get("natter1.cfg"), old_text);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"natter1.cfg"}));
}

// The save as an ordinary user, root giving the test directory to nobody first.
int SaveErrorAsOrdinaryUser(const std::string& root) {
  if (geteuid() == 0 && chown(root.c_str(), kNobody, kNobody) != 0) return -1;
  return AsOrdinaryUser([] { WriteConfigFile(NewFileConfiguration(), "NATTER1.CFG"); });
}

TEST_F(ConfigFileTest, ReadOnlyFileIsNotReplacedBySave) {
  Put("natter1.cfg", "old\r\n");
  if (geteuid() == 0) {
    ASSERT_EQ(chown((root_ + "/natter1.cfg").c_str(), kNobody, kNobody), 0);
  }
  chmod((root_ + "/natter1.cfg").c_str(), 0444);
  EXPECT_EQ(SaveErrorAsOrdinaryUser(root_), run_error::kAccessDenied);
  EXPECT_EQ(Get("natter1.cfg"), "old\r\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"natter1.cfg"}));

  chmod((root_ + "/natter1.cfg").c_str(), 0644);
  EXPECT_EQ(SaveErrorAsOrdinaryUser(root_), 0);
  EXPECT_EQ(Get("natter1.cfg"), FileText());
}

TEST_F(ConfigFileTest, SaveByRootKeepsTheFilesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root saves a file that another user owns";
  Put("natter1.cfg", "old\r\n");
  ASSERT_EQ(chown((root_ + "/natter1.cfg").c_str(), kNobody, kNobody), 0);
  EditForFileOwnersAsRoot();
  WriteConfigFile(NewFileConfiguration(), "NATTER1.CFG");
  struct stat st {};
  ASSERT_EQ(stat((root_ + "/natter1.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(Get("natter1.cfg"), FileText());
}

// Root's nattercfg follows its own link, and refuses a stranger's before reading a
// byte of what it leads to: the stranger could point it at any file of root's.
TEST_F(ConfigFileTest, RootFollowsOnlyALinkWhoseOwnerMayPointThere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
  EditForFileOwnersAsRoot();
  Put("root-only", "secret=1\r\n");
  ASSERT_EQ(chmod((root_ + "/root-only").c_str(), 0600), 0);
  std::filesystem::create_symlink("root-only", root_ + "/natter2.cfg");
  ASSERT_EQ(lchown((root_ + "/natter2.cfg").c_str(), kNobody, kNobody), 0);
  const std::string why = "natter2.cfg: a symbolic link of nobody, to a file of root: not followed";
  Configuration config = NewFileConfiguration();
  for (const auto& act : {std::function<void()>([&] { ReadConfigFile(config, "natter2.cfg"); }),
                          std::function<void()>([&] { WriteConfigFile(config, "natter2.cfg"); })}) {
    try {
      act();
      ADD_FAILURE() << "the stranger's link was followed";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code, run_error::kAccessDenied);
      EXPECT_EQ(e.detail, why);
    }
  }
  EXPECT_EQ(Get("root-only"), "secret=1\r\n");
  // Root's own link, and one of the file's owner, lead to the file they name.
  for (uid_t owner : {uid_t{0}, kNobody}) {
    Put("target.cfg", "old\r\n");
    ASSERT_EQ(chown((root_ + "/target.cfg").c_str(), owner, owner), 0);
    std::filesystem::remove(root_ + "/own.cfg");
    std::filesystem::create_symlink("target.cfg", root_ + "/own.cfg");
    ASSERT_EQ(lchown((root_ + "/own.cfg").c_str(), owner, owner), 0);
    WriteConfigFile(NewFileConfiguration(), "own.cfg");
    EXPECT_TRUE(std::filesystem::is_symlink(root_ + "/own.cfg"));
    EXPECT_EQ(Get("target.cfg"), FileText()) << "owner " << owner;
    EXPECT_NO_THROW(ReadConfigFile(config, "own.cfg"));
  }
}

}  // namespace
}  // namespace natter
