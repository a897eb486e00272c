// The absent keyboard, and DOS-style line input over any keyboard.
#include "platform/pc/keyboard.h"

#include <unistd.h>

#include "platform/pc/pc_console.h"

namespace natter {

std::uint8_t NoKeyboard::ReadKey() {
  // No key will ever come; a signal ends the program.
  for (;;) ::pause();
}

std::string ReadConsoleLine(PcConsole& console, Keyboard& keyboard, std::size_t max_length,
                            std::size_t marked_from, std::uint8_t mark_color) {
  std::string line;
  for (;;) {
    std::uint8_t key = keyboard.ReadKey();
    if (key == 0) {
      keyboard.ReadKey();  // the scan code of an extended key, ignored
      continue;
    }
    if (key == 13) {
      console.Write("\r\n");
      return line;
    }
    if (key == 8) {
      if (!line.empty()) {
        line.pop_back();
        console.Write("\b \b");
      }
      continue;
    }
    if (key == 27) {
      // ESC throws the typed text away, as DOS line input does.
      while (!line.empty()) {
        line.pop_back();
        console.Write("\b \b");
      }
      continue;
    }
    if (key < 32) continue;
    if (line.size() >= max_length) {
      console.Bell();
      continue;
    }
    const bool marked = line.size() >= marked_from;
    line.push_back(static_cast<char>(key));
    if (!marked) {
      console.WriteChar(key);
      continue;
    }
    const std::uint8_t attr = console.Attribute();
    console.SetTextColor(mark_color);
    console.WriteChar(key);
    console.SetAttribute(attr);
  }
}

}  // namespace natter
