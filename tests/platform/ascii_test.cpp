// Text made safe for terminals outside the door's screens: every control byte in
// caret form, everything else as it was.
#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace natter {
namespace {

TEST(VisibleControlsTest, ControlBytesBecomeTheirCaretFormAndNothingElseChanges) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"plain text, 100% | @H", "plain text, 100% | @H"},
      {"\x1b]0;PWNED\x07", "^[]0;PWNED^G"},              // a window title
      {"\x1b]52;c;ZXZpbA==\x07", "^[]52;c;ZXZpbA==^G"},  // the clipboard
      {"\x1bP+q544e\x1b\\", "^[P+q544e^[\\"},            // a device control string
      {"\x1b[2J\x1b[6n", "^[[2J^[[6n"},
      {std::string("\0\x01\x1f", 3), "^@^A^_"},
      {"tab\there\r\n", "tab^Ihere^M^J"},
      {"del\x7f", "del^?"},
      // Code page 437 letters and lines above 127 are characters, not controls.
      {"\x80\x9b\xc4\xff", "\x80\x9b\xc4\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleControls(c.text), c.shown) << c.shown;
}

TEST(VisibleC1Test, WhatA8BitOrUtf8TerminalTakesAsAC1SequenceBecomesVisible) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      // Code page 437 letters: e acute, a umlaut (IND), a grave (NEL), i grave (RI).
      {"caf\x82 \x84 \x85 \x8d \x80\x81\x99\x9a", "caf\x82 \x84 \x85 \x8d \x80\x81\x99\x9a"},
      // What opens or closes a sequence on an 8-bit terminal.
      {"\x9b"
       "2J",
       "M-^[2J"},
      {"\x9d"
       "0;TITLE\x9c",
       "M-^]0;TITLEM-^\\"},
      {"\x90q\x98\x9e\x9f", "M-^PqM-^XM-^^M-^_"},
      // UTF-8's C1 pair: no pair is left, and its second byte follows the rule above.
      {"\xc2\x9b"
       "2J",
       "M-BM-^[2J"},
      {"\xc2\x85\xc2\xa0\xc2", "M-B\x85\xc2\xa0\xc2"},
      // The door's own colours and plain text stay.
      {"\x1b[1;33mJane\x1b[0m", "\x1b[1;33mJane\x1b[0m"},
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleC1(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace natter
