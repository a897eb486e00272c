// The command interpreter for the sysop's shell and batch files: $COMSPEC given its
// command line word by word, or without COMSPEC the user's $SHELL (else /bin/sh),
// a batch file then run as "sh -c ./NAME" with NAME found whatever its case. No
// shell ever sees text that someone typed: only the fixed command lines arrive here.
#include "platform/shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace natter {
namespace {

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Only plain file names may follow "./" in a shell command.
bool PlainFileName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name[0] == '-') return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

// The entry of the current directory named like name in any case, else name.
std::string FindAnyCase(const std::string& name) {
  DIR* dir = opendir(".");
  if (dir == nullptr) return name;
  std::string found = name;
  while (dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      if (found == name) break;
    }
  }
  closedir(dir);
  return found;
}

std::vector<std::string> InterpreterArgs(const std::string& command_line) {
  const char* comspec = std::getenv("COMSPEC");
  std::vector<std::string> words = SplitWords(command_line);
  if (comspec != nullptr && *comspec != '\0') {
    words.insert(words.begin(), comspec);
    return words;
  }
  const char* user_shell = std::getenv("SHELL");
  std::string shell = user_shell != nullptr && *user_shell != '\0' ? user_shell : "/bin/sh";
  if (words.empty()) return {shell};
  if (words.size() == 2 && strcasecmp(words[0].c_str(), "/c") == 0) {
    std::string batch = FindAnyCase(words[1]);
    if (!PlainFileName(batch)) return {};
    return {"/bin/sh", "-c", "./" + batch};
  }
  return {};
}

// In the child: the sysop's terminal as standard input and output when the local
// console is elsewhere, nothing else of the door's open (the caller's line above
// all), and the signals as a fresh program expects them.
void PrepareChild(int terminal_fd) {
  const char* console = std::getenv("NATTER_CONSOLE");
  if (terminal_fd >= 0) {
    dup2(terminal_fd, 0);
    dup2(terminal_fd, 1);
    dup2(terminal_fd, 2);
  } else if (console != nullptr && console[0] == '/') {
    int fd = open(console, O_RDWR | O_NOCTTY);
    if (fd >= 0) {
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      if (fd > 2) close(fd);
    }
  }
  signal(SIGINT, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void CloseFrom(int first, int keep) {
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = first; fd < max; ++fd)
    if (fd != keep) close(fd);
}

}  // namespace

bool RunCommandInterpreter(const std::string& command_line, int terminal_fd) {
  std::vector<std::string> args = InterpreterArgs(command_line);
  if (args.empty()) return false;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The child tells a failed exec through this pipe; a successful one closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;

  // Ctrl-C in the shell is meant for the shell, not for the door waiting on it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_int {
  }, old_quit{};
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  pid_t pid = fork();
  if (pid == 0) {
    PrepareChild(terminal_fd);
    CloseFrom(3, report[1]);
    execvp(argv[0], argv.data());
    int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  bool started = false;
  if (pid > 0) {
    int err = 0;
    ssize_t got;
    do got = read(report[0], &err, sizeof err);
    while (got < 0 && errno == EINTR);
    started = got == 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(report[0]);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return started;
}

}  // namespace natter
