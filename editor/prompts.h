// The prompted field editors of the Files & Paths and Messages menus: a line
// prompt showing the current value, a one-key choice, the door type letter, the
// split-line character (a key, or a decimal value begun with a digit) and the
// scroll flag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace natter {

class Keyboard;
class PcConsole;
struct Configuration;

// The four characters shown in front of typed text.
inline constexpr std::string_view kInputPrompt = "\xF0\xC4\xAF ";
inline constexpr std::string_view kDoortypeLine =
    "(C)HAIN.TXT (D)ORINFO.DAT (G)DOOR.SYS (S)FDOORS.INF (W)CALLINFO.BBS (N)ONE";
// The choice that does not fit on the line above, shown in a frame below it.
inline constexpr std::string_view kDoortypeMoreLine = "(3)DOOR32.SYS";
inline constexpr std::string_view kDoortypeKeys = "CDGSWN3";
// A key set beginning with this code accepts every key.
inline constexpr char kAnyKey = '\xFF';
// The frame a line is typed in, drawn before a command of the first two menus.
inline constexpr int kInputTop = 15, kInputLeft = 2, kInputBottom = 17, kInputRight = 79;

// Returns the typed line, or current when the sysop typed nothing. Text past
// door_length characters, which the door does not show, is drawn in
// kPastDoorColor, in the current value and as it is typed.
inline constexpr std::uint8_t kPastDoorColor = 12;
std::string PromptLine(PcConsole& console, Keyboard& keyboard, std::string_view title,
                       std::string_view prompt, std::string_view current,
                       std::size_t door_length = std::string::npos);

// Returns the first key, upper-cased, that is in keys; Enter stands for the first
// of the keys. An extended key counts as one key of code 0, so its scan code
// never reaches the next screen.
std::uint8_t PromptKey(PcConsole& console, Keyboard& keyboard, std::string_view title,
                       std::string_view line, std::string_view keys);

void EditDoortype(Configuration& config, PcConsole& console, Keyboard& keyboard);
void EditSplitLineChar(Configuration& config, PcConsole& console, Keyboard& keyboard);
void ToggleScrolling(Configuration& config);

}  // namespace natter
