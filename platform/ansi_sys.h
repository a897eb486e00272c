// The console device: bytes written to it are interpreted as DOS ANSI.SYS does and
// drawn on the emulated console over the whole screen (the output window does not
// apply). It keeps its own colour, separate from the console's text attribute, and
// never answers anything (no reply to a cursor-position request).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc_console.h"

namespace natter {

class AnsiSys {
 public:
  explicit AnsiSys(PcConsole& console) : console_(console) {}

  // Interprets bytes; a sequence split across calls is carried over.
  void Write(std::string_view bytes);

  std::uint8_t Attribute() const { return attr_; }
  void SetAttribute(std::uint8_t attr) { attr_ = attr; }
  // Forgets a half-read sequence (used when the device is reopened).
  void Reset();

 private:
  PcConsole& console_;
  std::uint8_t attr_ = 7;
  int state_ = 0;
  std::string params_;
  int saved_row_ = 1, saved_col_ = 1;
};

}  // namespace natter
