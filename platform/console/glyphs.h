// Code page 437 as the real terminal shows it: each byte's Unicode glyph (the PC
// font's pictures for the control range included), the way back from a typed
// Unicode character, and the fallbacks for a terminal that is not UTF-8.
#pragma once

#include <cstdint>

namespace natter {

// The glyph the PC font draws for a byte; 0 draws as a blank.
char32_t Cp437ToUnicode(std::uint8_t ch);
// The code page 437 byte for a typed character, -1 when the code page lacks it.
// Control characters below 32 are not glyphs here and give -1.
int UnicodeToCp437(char32_t code_point);

// The VT100 line-drawing character (the terminfo acsc letter: 'q' horizontal, 'x'
// vertical, 'l' 'k' 'm' 'j' corners, 't' 'u' 'v' 'w' 'n' tees and cross, 'a'
// shade, '0' block) that stands in for a box or block glyph, 0 for other bytes.
char LineDrawingFallback(std::uint8_t ch);
// A printable ASCII character near the glyph, for a terminal without Unicode.
char AsciiFallback(std::uint8_t ch);

}  // namespace natter
