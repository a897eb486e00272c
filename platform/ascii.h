// Letter case in ASCII alone, whatever the locale: the door's texts are code page
// 437, and the C library's tables would cost pages of its data for a few letters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace natter {

constexpr bool AsciiIsLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool AsciiIsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr char AsciiUpper(char c) {
  return AsciiIsLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char AsciiLower(char c) {
  return AsciiIsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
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

}  // namespace natter
