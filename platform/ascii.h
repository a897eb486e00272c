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

}  // namespace natter
