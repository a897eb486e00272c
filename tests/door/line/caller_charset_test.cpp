// Code page 437 to UTF-8 for a UTF-8 caller, and the caller's UTF-8 back: every
// byte, the controls left alone, broken input, and input split at every byte.
#include "door/line/caller_charset.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console/glyphs.h"

namespace natter {
namespace {

std::string Encode(std::string_view cp437) {
  std::string out;
  Cp437ToUtf8(cp437, &out);
  return out;
}

std::string Decode(std::string_view utf8) {
  Utf8Decoder decoder;
  std::string out;
  for (char c : utf8) decoder.Take(static_cast<std::uint8_t>(c), &out);
  decoder.Flush(&out);
  return out;
}

// The UTF-8 bytes of one code point, written out independently of the encoder.
std::string Utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(CallerCharset, EveryGlyphByteGoesOutAsItsCharacterAndComesBack) {
  const std::string controls("\0\a\b\t\n\f\r\x1b", 8);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string byte(1, static_cast<char>(b));
    const bool control = controls.find(static_cast<char>(b)) != std::string::npos;
    const std::string expected =
        control ? byte : Utf8Of(Cp437ToUnicode(static_cast<std::uint8_t>(b)));
    EXPECT_EQ(Encode(byte), expected);
    EXPECT_EQ(Decode(Encode(byte)), byte);
  }
}

TEST(CallerCharset, PicturesOfTheControlRangeAndTheHouse) {
  EXPECT_EQ(Encode("\x01"), "\u263A");
  EXPECT_EQ(Encode("\x7f"), "\u2302");
  EXPECT_EQ(Encode("\xCD\xB5"
                   "entered"
                   "\xC6\xCD"),
            "\u2550\u2561entered\u255E\u2550");
  // A color sequence and a cursor move go out unchanged around the glyphs.
  EXPECT_EQ(Encode("\x1b[1;31m\x1b[5;12f\xBA\r\n"), "\x1b[1;31m\x1b[5;12f\u2551\r\n");
}

TEST(CallerCharset, WhatTheCallerTypesBecomesCodePage437) {
  struct Case {
    std::string typed, expected;
  } cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\x82 ?"},  // "café €": the euro is not in the code page
      {"\xE2\x95\x90", "\xCD"},
      {"\x7f\b\r", "\x7f\b\r"},      // Backspace and Enter stay keys
      {"\xF0\x9F\x98\x80!", "?!"},   // a character beyond the basic plane
      {"\x80x", "?x"},               // a continuation without a lead
      {"\xC3x", "?x"},               // a lead broken off: "?" at once
      {"\xE2\x82x", "??x"},          // one "?" per byte of the broken sequence
      {"\xC0\xAF", "??"},            // an overlong form
      {"\xED\xA0\x80", "???"},       // a surrogate
      {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
      {"\xFF\xFE", "??"},
      {"\xC3\xC3\xA9", "?\x82"},  // a new lead ends the old sequence
      {"\xE2\x82", "??"},         // cut off at the end: given up on Flush
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(Decode(c.typed), c.expected);
  }
}

TEST(CallerCharset, InputSplitAtAnyByteGivesTheSameText) {
  const std::string typed = "a\xC3\xA9\xE2\x95\x90\xF0\x9F\x98\x80z";
  const std::string whole = Decode(typed);
  EXPECT_EQ(whole, "a\x82\xCD?z");
  for (std::size_t cut = 0; cut <= typed.size(); ++cut) {
    SCOPED_TRACE(cut);
    Utf8Decoder decoder;
    std::string out;
    for (std::size_t i = 0; i < cut; ++i) decoder.Take(static_cast<std::uint8_t>(typed[i]), &out);
    // What came out so far is the start of the whole text: an open sequence gave
    // nothing yet and waits for its next byte.
    EXPECT_EQ(out, whole.substr(0, out.size()));
    for (std::size_t i = cut; i < typed.size(); ++i)
      decoder.Take(static_cast<std::uint8_t>(typed[i]), &out);
    EXPECT_FALSE(decoder.Open());
    EXPECT_EQ(out, whole);
  }
}

TEST(CallerCharset, SettingNames) {
  struct Case {
    const char* text;
    bool ok;
    CallerCharset charset;
  } cases[] = {
      {"cp437", true, CallerCharset::kCp437},  {"UTF8", true, CallerCharset::kUtf8},
      {"utf-8", true, CallerCharset::kUtf8},   {"auto", true, CallerCharset::kAuto},
      {"latin1", false, CallerCharset::kAuto}, {"", false, CallerCharset::kAuto},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CallerCharset charset = CallerCharset::kAuto;
    EXPECT_EQ(ParseCallerCharset(c.text, &charset), c.ok);
    EXPECT_EQ(charset, c.charset);
  }
}

}  // namespace
}  // namespace natter
