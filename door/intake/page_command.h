// The sysop's alert for a page that nobody at a console can hear: the program named
// by NATTER_PAGE_COMMAND, started on its own (no shell, not waited for, its output
// discarded) with the caller's name, node and reason in its environment, once when
// the page begins and once more, with --missed, when it ends unanswered.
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
// to end. False with *error set when it could not be started (no such program,
// not executable); otherwise *started describes it for CheckStarted.
bool StartDetached(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& extra,
                   StartedCommand* started, std::string* error);

// Looks, without waiting, whether a started command has ended: true when it has
// (reaped), with *failure saying how it failed, or empty when it exited 0; false
// while it runs.
bool CheckStarted(StartedCommand& command, std::string* failure);

// Runs NATTER_PAGE_COMMAND, when it is set, for the page of this session; with
// `missed` (how the page ended: "unanswered", "declined", "left") --missed is
// added as its last argument and NATTER_PAGE_END says how. True when it started;
// a command that cannot start is a note.
bool RunPageCommand(DoorState& s, const std::string& reason, const char* missed = nullptr);

// A note for each page command that has ended with a failure (or turned out not
// to have started); those still running are looked at again next time. Never
// waits.
void CheckPageCommands(DoorState& s);

}  // namespace natter
