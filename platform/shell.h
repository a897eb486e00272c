// The command interpreter: $COMSPEC with its command line, or the user's $SHELL
// (else /bin/sh) when COMSPEC is not set, waited for until it ends.
#pragma once

#include <string>

namespace natter {

// Runs the interpreter with the command line ("" for an interactive shell,
// "/c natter3.bat" for a batch file). Answers false when it could not be started.
bool RunCommandInterpreter(const std::string& command_line);

}  // namespace natter
