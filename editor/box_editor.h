// The placement screens of the Window Positions menu: the background picture,
// the two-corner box editor, the single-position editor and the centred-or-left
// question, all driven by the arrow keys over the door's background screen.
#pragma once

#include <optional>
#include <string_view>

#include "editor/editor_state.h"

namespace natter {

class Keyboard;

struct PlacedPosition {
  int row = 0;
  int column = 0;
};

// Draws the screen file through the console's ANSI driver and sets the state's
// screen height: 50 once the picture has reached the bottom of the 25-line screen.
void ShowBackground(EditorState& state, PcConsole& console, std::string_view file_name);

// Lets the sysop set both corners; nothing when ESC ends it. The other box is
// drawn for reference with its label.
std::optional<BoxRect> DefineBox(EditorState& state, PcConsole& console, Keyboard& keyboard,
                                 std::string_view title, const BoxRect& other_box,
                                 std::string_view other_label);

// Lets the sysop place one position; nothing when ESC ends it. mark, when given,
// is shown as a solid block.
std::optional<PlacedPosition> PlacePosition(EditorState& state, PcConsole& console,
                                            Keyboard& keyboard, std::string_view title,
                                            std::optional<ScreenPos> mark);

// Asks whether the item is centred (true) or left-justified (false). item is
// "StatusLine" or "User Name".
bool AskCentred(const EditorState& state, PcConsole& console, Keyboard& keyboard,
                std::string_view item);

}  // namespace natter
