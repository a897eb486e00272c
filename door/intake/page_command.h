// The sysop's alert for a page that nobody at a console can hear: the program named
// by NATTER_PAGE_COMMAND, started on its own (no shell, not waited for, its output
// discarded) with the caller's name, node and reason in its environment.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "door/door_state.h"

namespace natter {

// A command line as words: split at blanks and tabs, where '...' or "..." keeps
// blanks inside a word; the quotes themselves are dropped. No other character is
// special, so nothing of a shell's syntax applies.
std::vector<std::string> SplitCommandWords(const std::string& line);

// Starts argv[0] (searched on PATH when it has no "/") with argv, the door's
// environment plus `extra`, standard input/output/error on /dev/null and no other
// descriptor of the door's, in a session of its own; the door never waits for it
// and it leaves no zombie. False when it could not be started.
bool StartDetached(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& extra);

// Runs NATTER_PAGE_COMMAND, when it is set, for the page of this session.
void RunPageCommand(const DoorState& s, const std::string& reason);

}  // namespace natter
