// The command interpreter: $COMSPEC with its command line, or the user's $SHELL
// (else /bin/sh) when COMSPEC is not set, waited for until it ends.
#pragma once

#include <string>

namespace natter {

// Runs the interpreter with the command line ("" for an interactive shell,
// "/c natter3.bat" for a batch file). Answers false when it could not be started.
// terminal_fd, when given, is the terminal it runs on (its standard input, output
// and error); otherwise the one NATTER_CONSOLE names, else the program's own.
bool RunCommandInterpreter(const std::string& command_line, int terminal_fd = -1);

}  // namespace natter
