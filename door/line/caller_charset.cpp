// Code page 437 to UTF-8 and back, over the glyph table the sysop's terminal uses.
#include "door/line/caller_charset.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/console/glyphs.h"

namespace natter {
namespace {

// The bytes the door sends as controls for the caller's terminal to act on: the
// other bytes below 32 are the PC font's pictures, as on the sysop's screen.
bool IsControl(std::uint8_t byte) {
  switch (byte) {
    case 0:   // NUL: padding, drawn as nothing
    case 7:   // BEL
    case 8:   // BS
    case 9:   // TAB
    case 10:  // LF
    case 12:  // FF: a plain caller's clear screen
    case 13:  // CR
    case 27:  // ESC: the sequences that follow are ASCII
      return true;
    default:
      return false;
  }
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Every glyph of the code page lies in the basic plane.
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

bool ParseCallerCharset(std::string_view text, CallerCharset* charset) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return AsciiLower(c); });
  if (lower == "cp437") {
    *charset = CallerCharset::kCp437;
  } else if (lower == "utf8" || lower == "utf-8") {
    *charset = CallerCharset::kUtf8;
  } else if (lower == "auto") {
    *charset = CallerCharset::kAuto;
  } else {
    return false;
  }
  return true;
}

void Cp437ToUtf8(std::string_view cp437, std::string* out) {
  for (char c : cp437) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80 && (byte >= 32 ? byte != 127 : IsControl(byte))) {
      out->push_back(c);
    } else {
      AppendUtf8(Cp437ToUnicode(byte), out);
    }
  }
}

void Utf8Decoder::Take(std::uint8_t byte, std::string* out) {
  if (held_ > 0) {
    if (byte >= low_ && byte <= high_) {
      code_ = (code_ << 6) | (byte & 0x3F);
      low_ = 0x80;
      high_ = 0xBF;
      if (++held_ < needed_) return;
      held_ = 0;
      const int cp437 = UnicodeToCp437(code_);
      out->push_back(cp437 >= 0 ? static_cast<char>(cp437) : '?');
      return;
    }
    // The sequence broke off; the byte that broke it starts afresh.
    Fail(out);
  }
  if (byte < 0x80) {
    out->push_back(static_cast<char>(byte));
    return;
  }
  // The lead bytes and the first continuation ranges that exclude overlong forms,
  // surrogates and code points past U+10FFFF.
  low_ = 0x80;
  high_ = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    needed_ = 2;
    code_ = byte & 0x1F;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    needed_ = 3;
    code_ = byte & 0x0F;
    if (byte == 0xE0) low_ = 0xA0;
    if (byte == 0xED) high_ = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    needed_ = 4;
    code_ = byte & 0x07;
    if (byte == 0xF0) low_ = 0x90;
    if (byte == 0xF4) high_ = 0x8F;
  } else {
    out->push_back('?');  // a continuation without a lead, or a byte UTF-8 never has
    return;
  }
  held_ = 1;
}

void Utf8Decoder::Flush(std::string* out) {
  if (held_ > 0) Fail(out);
}

void Utf8Decoder::Fail(std::string* out) {
  out->append(static_cast<std::size_t>(held_), '?');
  held_ = 0;
  low_ = 0x80;
  high_ = 0xBF;
}

}  // namespace natter
