// Letter case in ASCII alone, whatever the locale: the door's texts are code page
// 437, and the C library's tables would cost pages of its data for a few letters.
#pragma once

namespace natter {

constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace natter
