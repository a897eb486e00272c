// The sysop's alert command: split into words without a shell and started as the
// door's child in a session of its own. A pipe that closes on exec tells the door
// at once whether it started; how it ended is looked at only when the door passes
// by (the page's end, the door's end), never waited for.
#include "door/intake/page_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ascii.h"
#include "platform/diagnostics.h"

extern char** environ;

namespace natter {

std::vector<std::string> SplitCommandWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

namespace {

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The descriptor in the child that tells the door why exec failed; it closes on a
// successful exec, which the door sees as the end of the pipe.
constexpr int kReportFd = 3;

// In the child, between fork and exec: system calls only.
[[noreturn]] void ExecDetached(char* const* argv, char* const* envp, int report) {
  ::setsid();
  // Moved first: a door whose standard error was closed may have the pipe there.
  if (report != kReportFd) ::dup2(report, kReportFd);
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) ::_exit(127);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
  // The caller's line, the log and the console's socket stay the door's.
  ::close_range(kReportFd + 1, ~0U, 0);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvpe(argv[0], argv, envp);
  const int failed = errno;
  if (::write(kReportFd, &failed, sizeof failed) < 0) ::_exit(126);
  ::_exit(127);
}

// A report of exec's errno, read without waiting: true when the pipe has said
// all it will (the exec failed, with *failed set, or succeeded, *failed 0).
bool ReadExecReport(int fd, int* failed) {
  int value = 0;
  ssize_t n;
  do n = ::read(fd, &value, sizeof value);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  *failed = n == static_cast<ssize_t>(sizeof value) ? value : 0;
  return true;
}

// How long a start waits for exec to succeed or fail: long enough for a program
// on a local disk, short enough that a hung one never holds the page up.
constexpr int kExecWaitMs = 500;

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

}  // namespace

bool StartDetached(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& extra,
                   StartedCommand* started, std::string* error) {
  if (argv.empty()) {
    *error = "no command";
    return false;
  }
  // Everything the child needs is made before the fork.
  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& [name, value] : extra)
      if (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=')
        replaced = true;
    if (!replaced) env.emplace_back(*e);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  std::vector<char*> arg_pointers = Pointers(args);
  std::vector<char*> env_pointers = Pointers(env);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid == 0) ExecDetached(arg_pointers.data(), env_pointers.data(), report[1]);
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    *error = std::strerror(fork_error);
    return false;
  }
  *started = StartedCommand{pid, UniqueFd(report[0]), Joined(argv)};
  pollfd p{report[0], POLLIN, 0};
  int ready;
  do ready = ::poll(&p, 1, kExecWaitMs);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    // Not yet known: CheckStarted reads the report later.
    ::fcntl(report[0], F_SETFL, O_NONBLOCK);
    return true;
  }
  int failed = 0;
  ReadExecReport(report[0], &failed);
  started->exec_report.reset();
  if (failed == 0) return true;
  // The child ends right after its report.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  started->pid = -1;
  *error = std::strerror(failed);
  return false;
}

bool CheckStarted(StartedCommand& command, std::string* failure) {
  failure->clear();
  if (command.exec_report) {
    int failed = 0;
    if (ReadExecReport(command.exec_report.get(), &failed)) {
      command.exec_report.reset();
      if (failed != 0) *failure = std::string("could not be started: ") + std::strerror(failed);
    }
  }
  if (command.pid < 0) return true;
  int status = 0;
  pid_t got;
  do got = ::waitpid(command.pid, &status, WNOHANG);
  while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  command.pid = -1;
  if (command.exec_report) {
    int failed = 0;
    ReadExecReport(command.exec_report.get(), &failed);
    command.exec_report.reset();
    if (failed != 0) *failure = std::string("could not be started: ") + std::strerror(failed);
  }
  if (!failure->empty() || got < 0) return true;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    *failure = "exited with status " + std::to_string(WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    *failure = "was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
  return true;
}

bool RunPageCommand(DoorState& s, const std::string& reason, const char* missed) {
  const char* command = std::getenv("NATTER_PAGE_COMMAND");
  if (command == nullptr) return false;
  std::vector<std::string> argv = SplitCommandWords(command);
  if (argv.empty()) return false;
  if (missed != nullptr) argv.push_back("--missed");
  // The node the sysop attaches to; without a console socket, the node given.
  const int number = s.ConsoleNode > 0 ? s.ConsoleNode : s.session.NodeNumber;
  const std::string node = number > 0               ? std::to_string(number)
                           : s.session.Node.empty() ? "1"
                                                    : s.session.Node;
  // Whatever the command does with them, a mail or a terminal notification, the
  // caller's bytes must not arrive there as escape sequences.
  std::vector<std::pair<std::string, std::string>> extra = {
      {"NATTER_PAGE_NAME", VisibleControls(s.session.UserName)},
      {"NATTER_PAGE_NODE", VisibleControls(node)},
      {"NATTER_PAGE_REASON", VisibleControls(reason)}};
  if (missed != nullptr) extra.push_back({"NATTER_PAGE_END", missed});
  StartedCommand started;
  std::string error;
  if (!StartDetached(argv, extra, &started, &error)) {
    Diagnose("NATTER_PAGE_COMMAND: " + Joined(argv) + " could not be started: " + error);
    return false;
  }
  s.PageCommands.push_back(std::move(started));
  return true;
}

void CheckPageCommands(DoorState& s) {
  std::erase_if(s.PageCommands, [](StartedCommand& command) {
    std::string failure;
    if (!CheckStarted(command, &failure)) return false;
    if (!failure.empty()) Diagnose("NATTER_PAGE_COMMAND: " + command.name + " " + failure);
    return true;
  });
}

}  // namespace natter
