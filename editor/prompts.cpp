// The line prompt, the key prompt and the field editors built on them.
#include "editor/prompts.h"

#include "config/configuration.h"
#include "editor/editor_state.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pc_console.h"

namespace natter {
namespace {

constexpr std::uint8_t kEnter = 13;

// Where a prompt stands: its title on row 14, the prompt inside the input frame
// (rows 15 to 17), the current value inside a frame of its own below.
constexpr int kTitleColumn = 2, kTitleRow = 14;
constexpr int kPromptColumn = 4, kPromptRow = 16;
constexpr int kCurrentTop = 19, kCurrentLeft = 2, kCurrentBottom = 21, kCurrentRight = 79;
constexpr int kCurrentColumn = 4, kCurrentRow = 20;
// Titles and prompts stand out; values and typing are in the text color.
constexpr std::uint8_t kTitleColor = 12, kTextColor = 11;

void WriteTitle(PcConsole& console, std::string_view title) {
  console.GotoXY(kTitleColumn, kTitleRow);
  console.Write("\xC9\xCD  ");
  console.SetTextColor(kTitleColor);
  console.Write(title);
  console.Write("\r\n");
}

// The line as typed, empty when the sysop only pressed Enter.
std::string ReadPromptedLine(PcConsole& console, Keyboard& keyboard, std::string_view title,
                             std::string_view prompt, std::string_view current,
                             std::size_t door_length = std::string::npos) {
  WriteTitle(console, title);
  DrawFrame(console, kCurrentTop, kCurrentLeft, kCurrentBottom, kCurrentRight);
  console.GotoXY(kCurrentColumn, kCurrentRow);
  console.SetTextColor(kTextColor);
  console.Write("Current: ");
  console.Write(current.substr(0, door_length));
  if (current.size() > door_length) {
    console.SetTextColor(kPastDoorColor);
    console.Write(current.substr(door_length));
    console.SetTextColor(kTextColor);
  }
  console.Write("\r\n");
  console.GotoXY(kPromptColumn, kPromptRow);
  console.SetTextColor(kTitleColor);
  console.Write(prompt);
  console.SetTextColor(kTextColor);
  return ReadConsoleLine(console, keyboard, 255, door_length, kPastDoorColor);
}

}  // namespace

std::string PromptLine(PcConsole& console, Keyboard& keyboard, std::string_view title,
                       std::string_view prompt, std::string_view current, std::size_t door_length) {
  std::string line = ReadPromptedLine(console, keyboard, title, prompt, current, door_length);
  return line.empty() ? std::string(current) : line;
}

std::uint8_t PromptKey(PcConsole& console, Keyboard& keyboard, std::string_view title,
                       std::string_view line, std::string_view keys) {
  WriteTitle(console, title);
  console.GotoXY(kPromptColumn, kPromptRow);
  console.SetTextColor(kTitleColor);
  console.Write(line);
  console.SetTextColor(kTextColor);
  const bool any_key = !keys.empty() && keys.front() == kAnyKey;
  for (;;) {
    std::uint8_t key = UpperKey(keyboard.ReadKey());
    if (key == 0) keyboard.ReadKey();  // the scan code belongs to this key
    if (key == kEnter && !keys.empty()) key = static_cast<std::uint8_t>(keys.front());
    if (any_key || (key != 0 && keys.find(static_cast<char>(key)) != std::string_view::npos)) {
      return key;
    }
  }
}

void EditDoortype(Configuration& config, PcConsole& console, Keyboard& keyboard) {
  // Framed as the line prompts frame the current value, in the choices' color.
  console.SetTextColor(kTitleColor);
  DrawFrame(console, kCurrentTop, kCurrentLeft, kCurrentBottom, kCurrentRight);
  console.GotoXY(kCurrentColumn, kCurrentRow);
  console.Write(kDoortypeMoreLine);
  std::uint8_t key =
      PromptKey(console, keyboard, "Select doorfile type", kDoortypeLine, kDoortypeKeys);
  config.Doortype = std::string(1, static_cast<char>(key));
}

void EditSplitLineChar(Configuration& config, PcConsole& console, Keyboard& keyboard) {
  // kAnyKey is a single char without a terminator, so the view is given its length of 1.
  std::uint8_t key = PromptKey(console, keyboard, "Enter Character to use or enter Decimal Value",
                               kInputPrompt, std::string_view(&kAnyKey, 1));
  // Any key but a digit is stored directly as the character, with letters already upper-cased by
  // PromptKey.
  if (key < '0' || key > '9') {
    config.SplitLineChar = key;
    return;
  }
  const std::string digit(1, static_cast<char>(key));
  std::string prompt(kInputPrompt);
  prompt += digit;
  // The first digit was already consumed as a key, so it is shown in the prompt and put back in
  // front of the rest: 1 and then 96 make "196". PromptLine would not do here, since on Enter
  // alone it returns the current value and a 7 would become "77".
  std::string entry = digit + ReadPromptedLine(console, keyboard, "", prompt, digit);
  std::int32_t value = 0;
  // The cast keeps the low eight bits, so a parsed 300 is stored as 44. Text that is not a number
  // gives 0.
  config.SplitLineChar = ParseDosNumber(entry, &value) ? static_cast<std::uint8_t>(value) : 0;
}

void ToggleScrolling(Configuration& config) { config.Scrolling = !config.Scrolling; }

}  // namespace natter
