// Letter case in ASCII alone, whatever the locale: the door's texts are code page
// 437, and the C library's tables would cost pages of its data for a few letters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace natter {

constexpr bool AsciiIsLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool AsciiIsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr char AsciiUpper(char c) { return AsciiIsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return AsciiIsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool AsciiSameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}
// A key code or code page 437 byte; bytes above 127 are never letters here.
constexpr std::uint8_t AsciiUpper(std::uint8_t b) {
  return static_cast<std::uint8_t>(AsciiUpper(static_cast<char>(b)));
}

// Text someone typed, made safe for what is read on terminals outside the door's
// screens (the chat log, notes on standard error, the environment of the sysop's
// commands): every control byte, C0 and DEL, becomes its caret form ("^[" for ESC,
// "^?" for DEL), as `cat -v` shows it. Caret forms are plain ASCII, so they read
// the same in code page 437 and UTF-8 and no terminal plays them, and the sysop
// still sees which key was typed.
inline std::string VisibleControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      out += '^';
      out += static_cast<char>(b ^ 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

// Code page 437 text made safe for a terminal that reads bytes 0x80-0x9F as C1
// controls. Those bytes are letters in code page 437 (0x82 is e acute) and stay,
// except the seven that open or close a string or sequence on an 8-bit terminal:
// DCS 0x90, SOS 0x98, CSI 0x9B, ST 0x9C, OSC 0x9D, PM 0x9E and APC 0x9F, which
// could clear the screen, set its title or swallow what follows. The controls
// that act alone (IND, NEL, RI, ...) are left as the letters they are. On a UTF-8
// terminal a C1 control is the pair 0xC2 0x80-0x9F; its 0xC2 is written so that
// no pair is left. What is changed is written as `cat -v` writes it ("M-^[" for
// CSI, "M-B" for 0xC2), in plain ASCII that every terminal shows as it is.
inline std::string VisibleC1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const bool opens = b == 0x90 || (b >= 0x98 && b != 0x99 && b != 0x9A && b <= 0x9F);
    if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += "M-B";
    } else if (opens) {
      out += "M-^";
      out += static_cast<char>((b & 0x7F) ^ 0x40);
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace natter
