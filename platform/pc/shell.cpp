// The command interpreter for the sysop's shell and batch files: $COMSPEC given its
// command line word by word, or without COMSPEC the user's $SHELL (else /bin/sh),
// a batch file then run as "sh ./NAME" with NAME found whatever its case, so that
// it needs no execute bit (batch files come from DOS boards). No shell ever sees
// text that someone typed: only the fixed command lines arrive here.
//
// The child runs in a process group of its own, made the foreground of its
// terminal when that is the door's controlling terminal; a signal that ends the
// door ends that group first and takes the terminal back. An interpreter that could
// not start or ended in failure leaves its last words on the screen until a key.
#include "platform/pc/shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/run_error.h"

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
    return {"/bin/sh", "./" + batch};
  }
  return {};
}

// ---- The terminal the child runs on: NATTER_CONSOLE, else standard input/output.

int OpenConsoleTerminal() {
  // Only a device path: "attach", "tty" and "none" name no terminal to open.
  const char* console = std::getenv("NATTER_CONSOLE");
  if (console == nullptr || console[0] != '/') return -1;
  return open(console, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// ---- The child's process group and the terminal's foreground.

// What the signal path needs, set before it can run: the child's group (0: none),
// and the terminal to hand back to the door's group (-1: none was taken).
std::atomic<pid_t> g_child_group{0};
std::atomic<int> g_group_terminal{-1};
std::atomic<pid_t> g_door_group{0};

// True when fd is the door's controlling terminal with the door in its foreground.
bool DoorInForeground(int fd) { return isatty(fd) && tcgetpgrp(fd) == getpgrp(); }

// A terminal the door may set and read without being stopped: one that is not its
// controlling terminal, or is with the door in the foreground.
bool TerminalUsable(int fd) {
  if (!isatty(fd)) return false;
  const pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

// tcsetpgrp from a background group would stop the caller with SIGTTOU.
void SetForeground(int fd, pid_t group) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(fd, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void TakeTerminalBack() {
  const int fd = g_group_terminal.exchange(-1);
  if (fd >= 0) SetForeground(fd, g_door_group.load());
}

// The release handler while a child runs: runs from a signal handler, so plain
// system calls only. An interactive shell ignores SIGTERM but not SIGHUP.
void EndChildGroup() {
  const pid_t group = g_child_group.exchange(0);
  if (group > 0) {
    kill(-group, SIGTERM);
    kill(-group, SIGHUP);
    kill(-group, SIGCONT);
    const timespec pause{0, 20'000'000};
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = waitpid(group, nullptr, WNOHANG) != 0;
      if (!gone) nanosleep(&pause, nullptr);
    }
    if (!gone) {
      kill(-group, SIGKILL);
      while (waitpid(group, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  TakeTerminalBack();
}

// ---- After a failure: the output stays until the sysop has read it.

void WriteText(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string FailureText(const std::vector<std::string>& args, int exec_error, int status) {
  if (exec_error != 0) return "Could not start " + args[0] + ": " + std::strerror(exec_error);
  std::string program;
  for (const std::string& arg : args) program += (program.empty() ? "" : " ") + arg;
  if (WIFSIGNALED(status))
    return program + " was ended by signal " + std::to_string(WTERMSIG(status));
  return program + " ended with exit status " + std::to_string(WEXITSTATUS(status));
}

// Shows why, then waits for one key read from the terminal the child ran on. With
// no terminal there is no one to read it and nothing waits.
void HoldFailedOutput(int in_fd, int out_fd, const std::string& why) {
  termios saved{};
  if (!TerminalUsable(in_fd) || tcgetattr(in_fd, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(in_fd, TCSANOW, &raw);
  // A key typed before the text was shown does not count; one typed as soon as it
  // shows must, so the flush comes before the question.
  tcflush(in_fd, TCIFLUSH);
  WriteText(out_fd, "\r\n" + why + "\r\nPress a key to return to the chat ");
  char key = 0;
  while (read(in_fd, &key, 1) < 0 && errno == EINTR) {
  }
  tcsetattr(in_fd, TCSANOW, &saved);
  WriteText(out_fd, "\r\n");
}

// ---- The child.

// In the child: its terminal as standard input and output when that is not the
// door's own, a process group of its own (the terminal's foreground when asked),
// nothing else of the door's open (the caller's line above all), and the signals
// as a fresh program expects them.
void PrepareChild(int terminal_fd, bool foreground) {
  if (terminal_fd >= 0) {
    dup2(terminal_fd, 0);
    dup2(terminal_fd, 1);
    dup2(terminal_fd, 2);
  }
  setpgid(0, 0);
  if (foreground) SetForeground(0, getpid());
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

// Waits for the child. One stopped from its terminal (Ctrl-Z) is continued, since
// the door cannot take it over as a job; one stopped because its terminal belongs
// to another group (the door was started in the background) can never go on and
// is ended.
int WaitForChild(pid_t pid, bool foreground) {
  int status = 0;
  for (;;) {
    pid_t got = waitpid(pid, &status, WUNTRACED);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 0;
    if (!WIFSTOPPED(status)) return status;
    const int stop = WSTOPSIG(status);
    if (!foreground && (stop == SIGTTIN || stop == SIGTTOU)) kill(-pid, SIGHUP);
    kill(-pid, SIGCONT);
  }
}

// Runs args on the terminal terminal_fd (-1: standard input/output); answers
// whether the interpreter started.
bool RunOnTerminal(std::vector<std::string>& args, int terminal_fd) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int in_fd = terminal_fd >= 0 ? terminal_fd : STDIN_FILENO;
  const int out_fd = terminal_fd >= 0 ? terminal_fd : STDOUT_FILENO;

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

  // A signal that ends the door must find the child's group already recorded.
  const int release_id = AddReleaseHandler(EndChildGroup);
  sigset_t fatal, old_mask;
  sigemptyset(&fatal);
  for (int sig : {SIGHUP, SIGTERM}) sigaddset(&fatal, sig);
  sigprocmask(SIG_BLOCK, &fatal, &old_mask);
  const bool foreground = DoorInForeground(in_fd);
  g_door_group = getpgrp();
  g_group_terminal = foreground ? in_fd : -1;

  pid_t pid = fork();
  const int fork_error = pid < 0 ? errno : 0;
  if (pid == 0) {
    PrepareChild(terminal_fd, foreground);
    CloseFrom(3, report[1]);
    execvp(argv[0], argv.data());
    int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  if (pid > 0) {
    setpgid(pid, pid);  // also here, so the group exists whichever runs first
    if (foreground) SetForeground(in_fd, pid);
    g_child_group = pid;
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  close(report[1]);

  int exec_error = 0;
  int status = 0;
  if (pid > 0) {
    ssize_t got;
    do got = read(report[0], &exec_error, sizeof exec_error);
    while (got < 0 && errno == EINTR);
    if (got != sizeof exec_error) exec_error = 0;
    status = WaitForChild(pid, foreground);
  } else {
    exec_error = fork_error;
  }
  g_child_group = 0;
  TakeTerminalBack();
  RemoveReleaseHandler(release_id);
  close(report[0]);

  const bool started = exec_error == 0;
  if (!started || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    HoldFailedOutput(in_fd, out_fd, FailureText(args, exec_error, status));
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return started;
}

}  // namespace

bool RunCommandInterpreter(const std::string& command_line, int terminal_fd) {
  std::vector<std::string> args = InterpreterArgs(command_line);
  if (args.empty()) return false;
  if (terminal_fd >= 0) return RunOnTerminal(args, terminal_fd);
  const int console = OpenConsoleTerminal();
  const bool started = RunOnTerminal(args, console);
  if (console >= 0) close(console);
  return started;
}

}  // namespace natter
