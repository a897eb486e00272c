// The command interpreter for the sysop's shell and batch files: $COMSPEC given its
// command line word by word, or without COMSPEC the user's $SHELL (else /bin/sh),
// a batch file then run by "sh" with NAME found whatever its case, so that it needs
// no execute bit (batch files come from DOS boards). No shell ever sees text that
// someone typed: only the fixed command lines arrive here.
//
// A batch file is run only when it is the door's user's (or root's) and nobody
// else may change it: in a directory others can write to, anyone could plant one.
// The shell runs a private copy of what was checked, so a file swapped in after
// the check never runs, with the DOS line ends made Linux ones and the text ending
// at a Ctrl-Z, as DOS text does; $0 is still "./NAME".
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
#include <sys/mman.h>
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

#include "platform/pc/own_files.h"
#include "platform/pc/run_error.h"
#include "platform/write_all.h"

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

// What runs: the program and its arguments (none: nothing may run), the batch
// file's private copy to hand to it, and why a batch file was refused.
struct Interpreter {
  std::vector<std::string> args;
  std::string shown;    // what a report calls it ("./NATTER3.BAT"); empty: the args
  UniqueFd script_fd;   // the copy the shell reads, open in the child too
  std::string refusal;  // set when a batch file may not run, saying why
};

constexpr char kCtrlZ = 26;
// Far beyond any batch file; a bigger one is no batch file to copy.
constexpr off_t kLargestBatchFile = 1 << 20;

// The text as the shell must read it: CR LF lines end in LF, Ctrl-Z ends the text.
std::string ShellText(std::string text) {
  const std::size_t end = text.find(kCtrlZ);
  if (end != std::string::npos) text.resize(end);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || (i + 1 < text.size() && text[i + 1] != '\n')) out += text[i];
  return out;
}

bool ReadAll(int fd, std::string* text) {
  char block[4096];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(block, static_cast<std::size_t>(n));
  }
}

// A sealed in-memory copy: nobody, the script's own children included, can change
// it while the shell reads it.
UniqueFd SealedCopy(const std::string& text) {
  UniqueFd fd(memfd_create("natter-batch", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd || WriteAll(fd.get(), text) != 0) return UniqueFd();
  fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  return fd;
}

// The batch file a name finds in the current directory whatever its case
// (FindOwnEntry); empty, with the refusal set, when two names might be meant.
std::string FindBatchFile(const std::string& name, Interpreter* chosen) {
  std::string refusal;
  std::string found = FindOwnEntry("", name, &refusal);
  if (!refusal.empty()) chosen->refusal = name + " was not run: " + refusal;
  return found;
}

// Opens the batch file and checks it: its descriptor in *fd, or false with the
// refusal set when it may not run.
bool CheckBatchFile(const std::string& name, Interpreter* chosen, UniqueFd* fd) {
  const OwnFile file = OpenOwnFile(name, O_RDONLY);
  if (file.fd >= 0) {
    fd->reset(file.fd);
    return true;
  }
  chosen->refusal = name + " was not run: " +
                    (file.refusal.empty() ? std::string(std::strerror(file.error)) : file.refusal);
  return false;
}

void ChooseBatchCopy(const std::string& batch, Interpreter* chosen) {
  UniqueFd fd;
  if (!CheckBatchFile(batch, chosen, &fd)) return;
  struct stat st {};
  std::string text;
  const bool read =
      fstat(fd.get(), &st) == 0 && st.st_size <= kLargestBatchFile && ReadAll(fd.get(), &text);
  fd.reset();
  if (!read) {
    chosen->refusal = batch + " was not run: it cannot be read as a batch file";
    return;
  }
  chosen->script_fd = SealedCopy(ShellText(std::move(text)));
  if (!chosen->script_fd) {
    chosen->refusal = batch + " was not run: no copy could be made of it";
    return;
  }
  chosen->shown = "./" + batch;
  chosen->args = {"/bin/sh", "-c", ". /dev/fd/" + std::to_string(chosen->script_fd.get()),
                  chosen->shown};
}

void ChooseInterpreter(const std::string& command_line, Interpreter* chosen) {
  const char* comspec = std::getenv("COMSPEC");
  std::vector<std::string> words = SplitWords(command_line);
  const bool batch_file = words.size() == 2 && strcasecmp(words[0].c_str(), "/c") == 0;
  if (comspec != nullptr && *comspec != '\0') {
    // COMSPEC reads the batch file itself; a missing one is its to report.
    if (batch_file) {
      UniqueFd fd;  // only checked
      const std::string batch = FindBatchFile(words[1], chosen);
      if (batch.empty()) return;
      if ((access(batch.c_str(), F_OK) == 0 || errno != ENOENT) &&
          !CheckBatchFile(batch, chosen, &fd))
        return;
    }
    words.insert(words.begin(), comspec);
    chosen->args = std::move(words);
    return;
  }
  const char* user_shell = std::getenv("SHELL");
  std::string shell = user_shell != nullptr && *user_shell != '\0' ? user_shell : "/bin/sh";
  if (words.empty()) {
    chosen->args = {shell};
    return;
  }
  if (batch_file) {
    std::string batch = FindBatchFile(words[1], chosen);
    if (PlainFileName(batch)) ChooseBatchCopy(batch, chosen);
  }
}

// ---- The terminal the child runs on: NATTER_CONSOLE, else standard input/output.

UniqueFd OpenConsoleTerminal() {
  // Only a device path: "attach", "tty" and "none" name no terminal to open.
  const char* console = std::getenv("NATTER_CONSOLE");
  if (console == nullptr || console[0] != '/') return UniqueFd();
  return UniqueFd(open(console, O_RDWR | O_NOCTTY | O_CLOEXEC));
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

// What cannot be shown has nobody to be reported to.
void WriteText(int fd, const std::string& text) { WriteAll(fd, text); }

std::string FailureText(const std::vector<std::string>& args, const std::string& shown,
                        int exec_error, int status) {
  if (exec_error != 0) return "Could not start " + args[0] + ": " + std::strerror(exec_error);
  std::string program = shown;
  if (program.empty())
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

void CloseFrom(int first, int keep, int keep_too) {
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = first; fd < max; ++fd)
    if (fd != keep && fd != keep_too) close(fd);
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

// Runs the interpreter on the terminal terminal_fd (-1: standard input/output);
// answers whether it started.
bool RunOnTerminal(Interpreter& chosen, int terminal_fd) {
  std::vector<char*> argv;
  for (std::string& arg : chosen.args) argv.push_back(arg.data());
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
    CloseFrom(3, report[1], chosen.script_fd.get());
    if (chosen.script_fd) fcntl(chosen.script_fd.get(), F_SETFD, 0);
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
    HoldFailedOutput(in_fd, out_fd, FailureText(chosen.args, chosen.shown, exec_error, status));
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return started;
}

// In the child on a pty: a session of its own, the pty's slave as its controlling
// terminal and standard input, output and error; nothing of the door's open.
[[noreturn]] void ExecOnPty(const char* slave_name, const std::string& term,
                            std::vector<char*>& argv, int report, int script_fd) {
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
  CloseFrom(3, report, script_fd);
  if (script_fd >= 0) fcntl(script_fd, F_SETFD, 0);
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
  Interpreter chosen;
  ChooseInterpreter(command_line, &chosen);
  if (!chosen.refusal.empty() || chosen.args.empty()) {
    *why = !chosen.refusal.empty() ? chosen.refusal : "no command interpreter for " + command_line;
    return false;
  }
  child->args = std::move(chosen.args);
  child->shown = std::move(chosen.shown);
  child->script_fd = std::move(chosen.script_fd);
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char slave_name[128];
  if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
      ptsname_r(master.get(), slave_name, sizeof slave_name) != 0) {
    *why = std::string("cannot open a pty for the command interpreter: ") + std::strerror(errno);
    FinishInterpreterOnPty(child, -1);
    return false;
  }
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master.get(), TIOCSWINSZ, &size);
  termios modes{};
  if (tcgetattr(master.get(), &modes) == 0) {
    if (utf8)
      modes.c_iflag |= IUTF8;
    else
      modes.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
    tcsetattr(master.get(), TCSANOW, &modes);
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *why = std::string("cannot start the command interpreter: ") + std::strerror(errno);
    FinishInterpreterOnPty(child, -1);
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
  if (pid == 0) ExecOnPty(slave_name, term, argv, report[1], child->script_fd.get());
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
  child->master = std::move(master);
  if (exec_error != 0) {
    FinishInterpreterOnPty(child, -1);
    *why = FailureText(child->args, child->shown, exec_error, 0);
    return false;
  }
  const int fd = child->master.get();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  child->exited_fd.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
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
    failure = FailureText(child->args, child->shown, 0, status);
  }
  g_child_group = 0;
  if (child->release_id >= 0) RemoveReleaseHandler(child->release_id);
  child->release_id = -1;
  // A job the interpreter left behind keeps the pty's slave, and nothing else.
  child->master.reset();
  child->exited_fd.reset();
  child->script_fd.reset();
  return failure;
}

bool RunCommandInterpreter(const std::string& command_line, int terminal_fd) {
  Interpreter chosen;
  ChooseInterpreter(command_line, &chosen);
  if (chosen.args.empty() && chosen.refusal.empty()) return false;
  const UniqueFd console = terminal_fd >= 0 ? UniqueFd() : OpenConsoleTerminal();
  const int fd = terminal_fd >= 0 ? terminal_fd : console.get();
  bool started = false;
  if (chosen.refusal.empty()) {
    started = RunOnTerminal(chosen, fd);
  } else {
    // The sysop learns why nothing ran, as after a batch file that failed.
    HoldFailedOutput(fd >= 0 ? fd : STDIN_FILENO, fd >= 0 ? fd : STDOUT_FILENO, chosen.refusal);
  }
  return started;
}

}  // namespace natter
