// The command interpreter: $COMSPEC with its command line, or the user's $SHELL
// (else /bin/sh) when COMSPEC is not set, waited for until it ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace natter {

// Runs the interpreter with the command line ("" for an interactive shell,
// "/c natter3.bat" for a batch file). Answers false when it could not be started.
// terminal_fd, when given, is the terminal it runs on (its standard input, output
// and error); otherwise the one NATTER_CONSOLE names, else the program's own.
bool RunCommandInterpreter(const std::string& command_line, int terminal_fd = -1);

// The interpreter on a pty of the door's own, for a sysop whose terminal is
// elsewhere (an attached console): the door relays the pty's master, and never
// holds the sysop's terminal. The child leads a session of its own with the pty's
// slave as its controlling terminal; a signal that ends the door ends it first.
struct PtyInterpreter {
  pid_t pid = -1;
  UniqueFd master;     // non-blocking
  UniqueFd exited_fd;  // readable once the child has ended (a pidfd); none without one
  std::vector<std::string> args;
  std::string shown;   // what a report calls it ("./NATTER3.BAT"); empty: the args
  UniqueFd script_fd;  // a batch file's checked private copy, read by the shell
  int release_id = -1;
};
// Starts it with the command line as RunCommandInterpreter takes it, on a pty of
// rows x columns whose TERM is term. false with *why set when it could not start
// (nothing is left open then).
bool StartInterpreterOnPty(const std::string& command_line, const std::string& term, bool utf8,
                           int rows, int columns, PtyInterpreter* child, std::string* why);
// Whether the child has ended; its wait status in *status then.
bool InterpreterEnded(PtyInterpreter* child, int* status);
// Ends the child's session when it still runs (a hang-up, then SIGKILL after a
// grace), waits for it, and closes the master. Returns what the sysop should read
// about an interpreter that failed ("" when it ended well); status is what
// InterpreterEnded gave, or -1.
std::string FinishInterpreterOnPty(PtyInterpreter* child, int status);

}  // namespace natter
