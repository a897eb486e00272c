// The sysop's alert command: split into words without a shell, started through a
// double fork so that the grandchild belongs to init and the door's only wait is
// for the short-lived middle child.
#include "door/intake/page_command.h"

#include <fcntl.h>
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

// In the grandchild, between fork and exec: system calls only.
[[noreturn]] void ExecDetached(char* const* argv, char* const* envp) {
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) ::_exit(127);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
  // The caller's line, the log and the console's socket stay the door's.
  ::close_range(3, ~0U, 0);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvpe(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace

bool StartDetached(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& extra) {
  if (argv.empty()) return false;
  // Everything the children need is made before the fork.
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

  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    ::setsid();
    const pid_t command = ::fork();
    if (command == 0) ExecDetached(arg_pointers.data(), env_pointers.data());
    ::_exit(command < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RunPageCommand(const DoorState& s, const std::string& reason) {
  const char* command = std::getenv("NATTER_PAGE_COMMAND");
  if (command == nullptr) return;
  const std::vector<std::string> argv = SplitCommandWords(command);
  if (argv.empty()) return;
  // The node the sysop attaches to; without a console socket, the node given.
  const int number = s.ConsoleNode > 0 ? s.ConsoleNode : s.session.NodeNumber;
  const std::string node = number > 0               ? std::to_string(number)
                           : s.session.Node.empty() ? "1"
                                                    : s.session.Node;
  // Whatever the command does with them, a mail or a terminal notification, the
  // caller's bytes must not arrive there as escape sequences.
  if (!StartDetached(argv, {{"NATTER_PAGE_NAME", VisibleControls(s.session.UserName)},
                            {"NATTER_PAGE_NODE", VisibleControls(node)},
                            {"NATTER_PAGE_REASON", VisibleControls(reason)}}))
    Diagnose("NATTER_PAGE_COMMAND could not be started");
}

}  // namespace natter
