// The console device: bytes written to it are interpreted as DOS ANSI.SYS does and
// drawn on the emulated console over the whole screen (the output window does not
// apply). It keeps its own color, separate from the console's text attribute, and
// shares the console's cursor (the BIOS cursor). It never answers anything: a
// cursor-position request is swallowed like every other unknown sequence.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/csi_params.h"
#include "platform/pc/pc_console.h"

namespace natter {

class AnsiSys {
 public:
  explicit AnsiSys(PcConsole& console) : console_(console) {}

  // Interprets bytes; a sequence split across calls is carried over.
  void Write(std::string_view bytes);

  // The attribute new glyphs are drawn in (reverse video applied).
  std::uint8_t Attribute() const;
  // Takes attr as the plain color state (reverse off).
  void SetAttribute(std::uint8_t attr);
  // Forgets a half-read sequence (used when the device is reopened).
  void Reset();

 private:
  enum class State : std::uint8_t { kText, kEscape, kCsi };
  // SGR acts on this many parameters at most.
  static constexpr int kMaxParams = 16;

  void Byte(std::uint8_t b);
  void Text(std::uint8_t b);
  void Csi(std::uint8_t b);
  void Dispatch(std::uint8_t final_byte);
  void SelectGraphicRendition();
  void Advance();
  void NextRow();

  PcConsole& console_;
  // Color state kept apart so that reverse video can be switched on and off.
  std::uint8_t fg_ = 7, bg_ = 0;
  bool bold_ = false, blink_ = false, reverse_ = false;

  State state_ = State::kText;
  CsiParams params_;
  bool private_marker_ = false;  // a '?', '=', '<' or '>' parameter prefix
  bool intermediate_ = false;
  int saved_row_ = 1, saved_col_ = 1;
};

}  // namespace natter
