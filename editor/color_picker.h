// The color picker: a grid of all 128 foreground and background combinations,
// each cell showing its number in its own colors, with a frame moved by the
// arrow keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace natter {

class Keyboard;
class PcConsole;

// The chosen color (background x 16 + foreground, 0 to 127), or nothing for ESC.
// The window is the one the caller set (screen rows 1 to 24).
std::optional<std::uint8_t> PickColor(PcConsole& console, Keyboard& keyboard,
                                      std::string_view title);

}  // namespace natter
