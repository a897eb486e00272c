// The caller's character set: the door speaks code page 437, and a caller whose
// terminal is UTF-8 gets every glyph byte as its Unicode character and has what it
// types turned back into code page 437. Bytes the door means as controls (escape
// sequences, CR, LF, BS, BEL, TAB, FF, NUL) go out as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace natter {

enum class CallerCharset { kCp437, kUtf8, kAuto };

// NATTER_CHARSET's value ("cp437", "utf8", "auto", any case; "utf-8" too); false
// for anything else.
bool ParseCallerCharset(std::string_view text, CallerCharset* charset);

// Appends the UTF-8 form of the door's code page 437 bytes.
void Cp437ToUtf8(std::string_view cp437, std::string* out);

// Turns the caller's UTF-8 into code page 437 a byte at a time. A character the code
// page lacks becomes "?", and so does every byte of broken UTF-8; a sequence not yet
// complete is held until its next byte (or Flush).
class Utf8Decoder {
 public:
  // Appends what the byte completes: nothing while a sequence is open, else one or
  // more code page 437 bytes.
  void Take(std::uint8_t byte, std::string* out);
  // Gives up on an open sequence: "?" for each of its bytes.
  void Flush(std::string* out);
  bool Open() const { return held_ > 0; }

 private:
  void Fail(std::string* out);

  char32_t code_ = 0;
  int held_ = 0;                           // bytes of the open sequence taken so far
  int needed_ = 0;                         // bytes the open sequence has in all
  std::uint8_t low_ = 0x80, high_ = 0xBF;  // the range the next continuation byte must be in
};

}  // namespace natter
