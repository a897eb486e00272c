// The code page 437 tables, written out here so nothing depends on the system's
// character set converters (iconv leaves 0x01-0x1F and 0x7F as controls).
#include "platform/console/glyphs.h"

#include <array>

namespace natter {

namespace {

// Translates code page 437 bytes to Unicode and back, and to plainer substitutes for other
// terminals. Cp437ToUnicode indexes the two glyph tables and UnicodeToCp437 searches the same
// ones, so changing an entry changes both directions. AsciiFallback draws on LineDrawingFallback
// for 0xB0 to 0xDF, so regrouping a byte there can also change its ASCII form. The tables are
// constant and no call depends on an earlier one.
constexpr std::array<char32_t, 32> kLowGlyphs = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

// clang-format off
constexpr std::array<char32_t, 128> kHighGlyphs = {
    // 0x80
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 0x90
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // 0xA0
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // 0xB0
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // 0xC0
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // 0xD0
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // 0xE0
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // 0xF0
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
// clang-format on

// Near ASCII for 0x80-0xFF, row by row as in the table above.
constexpr char kHighAscii[] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>";

}  // namespace

// ASCII stands for itself and 0x7F is handled apart, so the high table starts at 128: byte 0x9C is
// 156, index 28, the pound sign U+00A3.
char32_t Cp437ToUnicode(std::uint8_t ch) {
  if (ch < 32) return kLowGlyphs[ch];
  if (ch < 127) return ch;
  if (ch == 127) return U'\u2302';
  return kHighGlyphs[ch - 128];
}

int UnicodeToCp437(char32_t code_point) {
  if (code_point >= 32 && code_point < 127) return static_cast<int>(code_point);
  if (code_point == U'\u2302') return 127;
  // The index plus 128 is the byte: U+00E9 stands at index 2 and gives 130.
  for (int i = 0; i < 128; ++i) {
    if (kHighGlyphs[i] == code_point) return 128 + i;
  }
  // Starts at 1 because entry 0 is only a blank; a typed space has already returned 32. Real
  // control characters are not in the table and fall through to -1.
  for (int i = 1; i < 32; ++i) {
    if (kLowGlyphs[i] == code_point) return i;
  }
  return -1;
}

char LineDrawingFallback(std::uint8_t ch) {
  switch (ch) {
    case 0xB0:
    case 0xB1:
    case 0xB2:
      return 'a';
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF:
      return '0';
    case 0xB3:
    case 0xBA:
      return 'x';
    case 0xC4:
    case 0xCD:
      return 'q';
    // Single, double and mixed corners share one letter, so the weight of a line is lost. The tees
    // and crosses below are grouped the same way.
    case 0xDA:
    case 0xC9:
    case 0xD5:
    case 0xD6:
      return 'l';
    case 0xBF:
    case 0xBB:
    case 0xB7:
    case 0xB8:
      return 'k';
    case 0xC0:
    case 0xC8:
    case 0xD3:
    case 0xD4:
      return 'm';
    case 0xD9:
    case 0xBC:
    case 0xBD:
    case 0xBE:
      return 'j';
    case 0xC3:
    case 0xCC:
    case 0xC6:
    case 0xC7:
      return 't';
    case 0xB4:
    case 0xB9:
    case 0xB5:
    case 0xB6:
      return 'u';
    case 0xC1:
    case 0xCA:
    case 0xCF:
    case 0xD0:
      return 'v';
    case 0xC2:
    case 0xCB:
    case 0xD1:
    case 0xD2:
      return 'w';
    case 0xC5:
    case 0xCE:
    case 0xD7:
    case 0xD8:
      return 'n';
    default:
      // Zero is no letter, so a caller can tell that the byte has no line-drawing form.
      return 0;
  }
}

char AsciiFallback(std::uint8_t ch) {
  if (ch >= 32 && ch < 127) return static_cast<char>(ch);
  switch (ch) {
    case 0x01:
    case 0x02:
      return 'o';
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x0F:
      return '*';
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
      return 'o';
    case 0x0B:
    case 0x0C:
      return 'o';
    case 0x0D:
    case 0x0E:
      return 'd';
    case 0x10:
      return '>';
    case 0x11:
      return '<';
    case 0x12:
    case 0x17:
      return '|';
    case 0x13:
      return '!';
    case 0x14:
      return 'P';
    case 0x15:
      return 'S';
    case 0x16:
      return '_';
    case 0x18:
    case 0x1E:
      return '^';
    case 0x19:
    case 0x1F:
      return 'v';
    case 0x1A:
      return '>';
    case 0x1B:
      return '<';
    case 0x1C:
      return 'L';
    case 0x1D:
      return '-';
    case 0x7F:
      return '^';
    default:
      break;
  }
  // The cases above cover 0x01 to 0x1F and 0x7F, so only byte 0 gets here.
  if (ch < 0x80) return ' ';
  // The string holds 48 characters, for 0x80 to 0xAF: byte 0x9C is index 28, 'L' for the pound
  // sign.
  if (ch < 0xB0) return kHighAscii[ch - 0x80];
  if (ch >= 0xB0 && ch < 0xE0) {
    // Each byte in this range has a letter, so the result is not 0 here. Corners, tees and crosses
    // end up as '+': 0xC9 gives 'l' and then '+'.
    char line = LineDrawingFallback(ch);
    if (line == 'x') return '|';
    if (line == 'q') return '-';
    if (line == 'a' || line == '0') return '#';
    return '+';
  }
  // One character for each byte from 0xE0 to 0xFF, 32 in all, so the string must keep its length.
  // Byte 0xFB is index 27, 'V' for the root sign, and 0xFF is the blank at the end.
  constexpr char kGreek[] = "aBGpSsmtFTOd8fen=+><()/=o..Vn2# ";
  return kGreek[ch - 0xE0];
}

}  // namespace natter
