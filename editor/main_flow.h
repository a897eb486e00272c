// The editor's start-up, its command loop and the ending: the file name from the
// argument or a prompt, the file or the new-file values, then menu bar, command
// and screen reset until the sysop saves, aborts or leaves with ESC.
#pragma once

#include <optional>
#include <string>

#include "editor/editor_state.h"

namespace natter {

class Clock;
class Keyboard;

inline constexpr const char* kDefaultConfigName = "natter1.cfg";

// Takes the file name (argument, or asked for) and loads the file or the new-file
// values. The clock serves the pause after "Configuring a NEW file.".
void StartEditor(EditorState& state, PcConsole& console, Keyboard& keyboard, Clock& clock,
                 const std::optional<std::string>& argument);

// Runs the command of a menu code; false when the program is to end.
bool RunCommand(EditorState& state, PcConsole& console, Keyboard& keyboard, int code);

// Menu bar, command, screen reset, until a command ends the program.
void RunMainLoop(EditorState& state, PcConsole& console, Keyboard& keyboard);

// The whole run: start-up and main loop. Run-time errors travel as RunError.
void RunEditor(EditorState& state, PcConsole& console, Keyboard& keyboard, Clock& clock,
               const std::optional<std::string>& argument);

}  // namespace natter
