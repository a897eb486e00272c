// The rule for the files the programs act on: who may have changed them, and
// which of the names that differ only in case a lookup takes.
#include "platform/pc/own_files.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/pc/dos_files.h"
#include "platform/pc/run_error.h"

namespace natter {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class OwnFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/natter_own_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    unsetenv("NATTER_SYSOP_GROUP");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    unsetenv("NATTER_SYSOP_GROUP");
  }
  std::string Put(const std::string& name, mode_t mode = 0644, uid_t uid = geteuid(),
                  gid_t gid = getegid()) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << name;
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
    return path;
  }
  std::string Refusal(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(lstat((dir_ + "/" + name).c_str(), &st), 0);
    return OwnFileRefusal(st);
  }
  std::string dir_;
};

TEST_F(OwnFilesTest, WhoMayHaveChangedTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user and group";
  Put("own", 0644);
  Put("private-group", 0664);
  Put("everyone", 0646);
  Put("nobody", 0644, kNobody, kNobody);
  Put("group", 0664, 0, kNobody);
  ASSERT_EQ(symlink("own", (dir_ + "/link").c_str()), 0);
  const struct {
    const char* name;
    const char* sysops;  // NATTER_SYSOP_GROUP, or none
    std::string refusal;
  } cases[] = {
      {"own", nullptr, ""},
      {"private-group", nullptr, ""},
      {"everyone", nullptr, "writable by other users"},
      {"everyone", "nogroup", "writable by other users"},
      {"nobody", nullptr, "owned by nobody, not by the door's user (root)"},
      // nobody's own group is nogroup: a sysop's file is the board's.
      {"nobody", "nogroup", ""},
      {"nobody", "root", "owned by nobody, not by the door's user (root) nor one of group root"},
      {"group", nullptr, "writable by group nogroup"},
      {"group", "nogroup", ""},
      {"link", nullptr, "a symbolic link"},
      {"link", "nogroup", "a symbolic link"},
  };
  for (const auto& c : cases) {
    if (c.sysops != nullptr)
      setenv("NATTER_SYSOP_GROUP", c.sysops, 1);
    else
      unsetenv("NATTER_SYSOP_GROUP");
    EXPECT_EQ(Refusal(c.name), c.refusal) << c.name << " with " << (c.sysops ? c.sysops : "none");
  }
}

TEST_F(OwnFilesTest, ALookupWhateverTheCaseTakesTheOneThatPasses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another user";
  std::string refusal;
  // Only one name: found in its own case, whatever the lookup's.
  Put("natter1.cfg");
  EXPECT_EQ(FindOwnEntry(dir_, "NATTER1.CFG", &refusal), "natter1.cfg");
  EXPECT_EQ(refusal, "");
  // A stranger's exact-case file beside it is passed over.
  Put("NATTER1.CFG", 0644, kNobody, kNobody);
  EXPECT_EQ(FindOwnEntry(dir_, "NATTER1.CFG", &refusal), "natter1.cfg");
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(OwnFilePath(dir_ + "/NATTER1.CFG", &refusal), dir_ + "/natter1.cfg");
  // As is the board's own file that others may change.
  Put("Natter1.cfg", 0666);
  EXPECT_EQ(FindOwnEntry(dir_, "NATTER1.CFG", &refusal), "natter1.cfg");
  // Two that pass: neither is guessed.
  Put("NATTER1.cfg");
  EXPECT_EQ(FindOwnEntry(dir_, "natter1.cfg", &refusal), "");
  EXPECT_EQ(refusal, "NATTER1.cfg and natter1.cfg differ only in case; remove or rename one");
  EXPECT_EQ(OwnFilePath(dir_ + "/natter1.cfg", &refusal), "");
  try {
    DosTextReader::Open(dir_ + "/natter1.cfg", true);
    ADD_FAILURE() << "opened one of two names";
  } catch (const RunError& e) {
    EXPECT_EQ(RunErrorMessage(e), "Runtime error 5: File access denied (" + dir_ +
                                      "/natter1.cfg: NATTER1.cfg and natter1.cfg differ only in "
                                      "case; remove or rename one)");
  }
  // None that passes: the exact name, whose refusal the open gives.
  fs::remove(dir_ + "/natter1.cfg");
  fs::remove(dir_ + "/NATTER1.cfg");
  EXPECT_EQ(FindOwnEntry(dir_, "NATTER1.CFG", &refusal), "NATTER1.CFG");
  EXPECT_EQ(FindOwnEntry(dir_, "natter1.CFG", &refusal), "NATTER1.CFG");  // the smallest
  EXPECT_EQ(FindOwnEntry(dir_, "missing.cfg", &refusal), "missing.cfg");
  EXPECT_EQ(refusal, "");
}

TEST_F(OwnFilesTest, EveryFileReadByRuleIsCheckedAndTheLogToo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another user";
  const std::string planted = Put("PLANTED.ANS", 0644, kNobody, kNobody);
  Put("OPEN.LOG", 0666);
  const std::function<void()> opens[] = {
      [&] { DosTextReader::Open(planted, false); },
      [&] { DosTextReader::Open(planted, false, FileRule::kOwnTarget); },
      [&] { OpenForAppend(dir_ + "/OPEN.LOG"); },
  };
  for (const auto& open : opens) {
    try {
      open();
      ADD_FAILURE() << "a file others may change was opened";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code, run_error::kAccessDenied);
    }
  }
  // The drop file keeps its rules: the board's user writes it.
  EXPECT_NO_THROW(DosTextReader::Open(planted, false, FileRule::kDropFile));
}

// Links: the door follows none; nattercfg one whose owner may point it there; the
// drop file one of the door's user or root.
TEST_F(OwnFilesTest, ALinkIsFollowedOnlyWhenItsOwnerMay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
  const std::string target = Put("root-only", 0600);
  const std::string own = dir_ + "/own-link";
  const std::string strangers = dir_ + "/strangers-link";
  ASSERT_EQ(symlink(target.c_str(), own.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), strangers.c_str()), 0);
  ASSERT_EQ(lchown(strangers.c_str(), kNobody, kNobody), 0);
  const auto refused = [](const std::string& name, FileRule rule) -> std::string {
    try {
      DosTextReader::Open(name, true, rule);
    } catch (const RunError& e) {
      return e.detail;
    }
    return {};
  };
  EXPECT_EQ(refused(own, FileRule::kOwnFile), own + ": a symbolic link");
  EXPECT_EQ(refused(own, FileRule::kOwnTarget), "");
  EXPECT_EQ(refused(own, FileRule::kDropFile), "");
  EXPECT_EQ(refused(strangers, FileRule::kOwnFile), strangers + ": a symbolic link");
  EXPECT_EQ(refused(strangers, FileRule::kOwnTarget),
            strangers + ": a symbolic link of nobody, to a file of root: not followed");
  EXPECT_EQ(refused(strangers, FileRule::kDropFile),
            strangers + ": a symbolic link of nobody: not followed");
}

}  // namespace
}  // namespace natter
