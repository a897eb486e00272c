// The command interpreter: which program runs with which arguments, batch files
// found whatever their case, nothing of the caller's open descriptors handed on,
// and a Ctrl-C in the shell not ending the program that waits for it.
#include "platform/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace natter {
namespace {

namespace fs = std::filesystem;

// Each test works in a scratch directory of its own, made the current one, because the scripts and
// the files they write go by relative names. The directory and the environment belong to the whole
// process, so the destructor puts both back for the next test.
class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    std::string pattern = (fs::temp_directory_path() / "natter-shell-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place. A fatal assertion cannot be used in a
    // constructor, hence ADD_FAILURE.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
    old_dir_ = fs::current_path();
    fs::current_path(dir_);
    // Saving has to come before unsetenv, or the destructor would restore an unset COMSPEC.
    Remember("COMSPEC");
    Remember("SHELL");
    unsetenv("COMSPEC");
  }
  ~ShellTest() override {
    for (const auto& [name, value] : saved_) {
      if (value.has_value())
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // Leave the directory before it is removed. The error_code form keeps a failed removal from
    // throwing out of the destructor.
    fs::current_path(old_dir_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The value is copied, since a later setenv may invalidate getenv's pointer; nullopt marks a
  // variable that was not set.
  void Remember(const std::string& name) {
    const char* value = getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  // An executable shell script in the scratch directory; answers its full path.
  std::string Script(const std::string& name, const std::string& body) {
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is run.
    std::ofstream(name) << "#!/bin/sh\n" << body << "\n";
    chmod(name.c_str(), 0755);
    return (dir_ / name).string();
  }

  static std::string Read(const std::string& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path dir_, old_dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ShellTest, ComspecGetsItsCommandLineWordByWord) {
  setenv("COMSPEC", Script("comspec.sh", "for a in \"$@\"; do echo \"[$a]\"; done > args").c_str(),
         1);
  EXPECT_TRUE(RunCommandInterpreter("/c natter3.bat"));
  EXPECT_EQ(Read("args"), "[/c]\n[natter3.bat]\n");
  EXPECT_TRUE(RunCommandInterpreter(""));
  // With no words the loop body never runs, but its redirection still empties args; the first
  // run's text would otherwise remain.
  EXPECT_EQ(Read("args"), "");
}

TEST_F(ShellTest, WithoutComspecABatchFileIsFoundWhateverItsCase) {
  Script("NATTER3.BAT", "echo \"$0\" > ran");
  setenv("SHELL", "/nonexistent/shell", 1);  // a batch file does not need it
  EXPECT_TRUE(RunCommandInterpreter("/c natter3.bat"));
  EXPECT_EQ(Read("ran"), "./NATTER3.BAT\n");
}

TEST_F(ShellTest, WithoutComspecTheShellIsTheUsersShell) {
  setenv("SHELL", Script("myshell", "echo \"$#\" > shell-args").c_str(), 1);
  EXPECT_TRUE(RunCommandInterpreter(""));
  EXPECT_EQ(Read("shell-args"), "0\n");
}

// True tells that an interpreter was started, not that the command succeeded.
TEST_F(ShellTest, AMissingBatchFileIsLeftToTheShellToReport) {
  EXPECT_TRUE(RunCommandInterpreter("/c natter7.bat"));
}

TEST_F(ShellTest, AnInterpreterThatCannotStartAnswersFalse) {
  setenv("COMSPEC", "/nonexistent/command.com", 1);
  EXPECT_FALSE(RunCommandInterpreter(""));
}

TEST_F(ShellTest, OpenDescriptorsAreNotHandedOn) {
  const int fd = open("line", O_RDWR | O_CREAT, 0600);  // no close-on-exec, as a line may be
  // A number below 3 would clash with the standard streams, which the child does have.
  ASSERT_GE(fd, 3);
  setenv("COMSPEC", Script("fds.sh", "ls /proc/$$/fd > fds").c_str(), 1);
  EXPECT_TRUE(RunCommandInterpreter(""));
  std::istringstream listed(Read("fds"));
  std::string entry;
  bool seen_stdin = false;
  while (listed >> entry) {
    EXPECT_NE(entry, std::to_string(fd));
    // Seeing descriptor 0 proves that the listing was written; an empty one would pass the loop
    // unchecked.
    seen_stdin |= entry == "0";
  }
  EXPECT_TRUE(seen_stdin);
  close(fd);
}

TEST_F(ShellTest, ACtrlCInTheShellDoesNotReachTheWaitingProgram) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  // The script interrupts its parent, this very process, which would end here if SIGINT kept its
  // default action during the wait.
  setenv("COMSPEC", Script("interrupt.sh", "kill -INT $PPID; echo survived > done").c_str(), 1);
  EXPECT_TRUE(RunCommandInterpreter(""));
  EXPECT_EQ(Read("done"), "survived\n");
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  // The protection lasts only for the wait: the earlier handler must be back afterwards.
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace natter
