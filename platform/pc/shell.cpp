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
#include <sys/ioctl.h>
#include <sys/syscall.h>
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
  WriteText(out_fd, "\r\n" + why + "\r\nPress a key to return to the chat ");
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(in_fd, TCSANOW, &raw);
  tcflush(in_fd, TCIFLUSH);  // a key typed before the text was shown does not count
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

// In the child on a pty: a session of its own, the pty's slave as its controlling
// terminal and standard input, output and error; nothing of the door's open.
[[noreturn]] void ExecOnPty(const char* slave_name, const std::string& term,
                            std::vector<char*>& argv, int report) {
  setsid();
  const int slave = open(slave_name, O_RDWR);
  if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) {
    int err = errno;
    (void)!write(report, &err, sizeof err);
    _exit(127);
  }
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  CloseFrom(3, report);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU})
    signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!term.empty()) setenv("TERM", term.c_str(), 1);
  execvp(argv[0], argv.data());
  int err = errno;
  (void)!write(report, &err, sizeof err);
  _exit(127);
}

}  // namespace

bool StartInterpreterOnPty(const std::string& command_line, const std::string& term, bool utf8,
                           int rows, int columns, PtyInterpreter* child, std::string* why) {
  *child = PtyInterpreter{};
  child->args = InterpreterArgs(command_line);
  if (child->args.empty()) {
    *why = "no command interpreter for " + command_line;
    return false;
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slave_name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slave_name, sizeof slave_name) != 0) {
    *why = std::string("cannot open a pty for the command interpreter: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return false;
  }
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master, TIOCSWINSZ, &size);
  termios modes{};
  if (tcgetattr(master, &modes) == 0) {
    if (utf8)
      modes.c_iflag |= IUTF8;
    else
      modes.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
    tcsetattr(master, TCSANOW, &modes);
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *why = std::string("cannot start the command interpreter: ") + std::strerror(errno);
    close(master);
    return false;
  }
  std::vector<char*> argv;
  for (std::string& arg : child->args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // A signal that ends the door must find the child already recorded.
  child->release_id = AddReleaseHandler(EndChildGroup);
  sigset_t fatal, old_mask;
  sigemptyset(&fatal);
  for (int sig : {SIGHUP, SIGTERM}) sigaddset(&fatal, sig);
  sigprocmask(SIG_BLOCK, &fatal, &old_mask);
  g_group_terminal = -1;
  const pid_t pid = fork();
  const int fork_error = errno;
  if (pid == 0) ExecOnPty(slave_name, term, argv, report[1]);
  if (pid > 0) g_child_group = pid;  // the session's leader leads its group too
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  close(report[1]);
  int exec_error = pid < 0 ? fork_error : 0;
  if (pid > 0) {
    ssize_t got;
    do got = read(report[0], &exec_error, sizeof exec_error);
    while (got < 0 && errno == EINTR);
    if (got != sizeof exec_error) exec_error = 0;
  }
  close(report[0]);
  child->pid = pid;
  child->master = master;
  if (exec_error != 0) {
    FinishInterpreterOnPty(child, -1);
    *why = FailureText(child->args, exec_error, 0);
    return false;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  child->exited_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return true;
}

bool InterpreterEnded(PtyInterpreter* child, int* status) {
  if (child->pid <= 0) return true;
  pid_t got;
  do got = waitpid(child->pid, status, WNOHANG);
  while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  if (got < 0) *status = 0;
  child->pid = -1;
  return true;
}

std::string FinishInterpreterOnPty(PtyInterpreter* child, int status) {
  std::string failure;
  if (child->pid > 0) {
    // Still running: its terminal is going away, as when a terminal closes.
    EndChildGroup();
    child->pid = -1;
  } else if (status >= 0 && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    failure = FailureText(child->args, 0, status);
  }
  g_child_group = 0;
  if (child->release_id >= 0) RemoveReleaseHandler(child->release_id);
  child->release_id = -1;
  // A job the interpreter left behind keeps the pty's slave, and nothing else.
  if (child->master >= 0) close(child->master);
  if (child->exited_fd >= 0) close(child->exited_fd);
  child->master = child->exited_fd = -1;
  return failure;
}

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
