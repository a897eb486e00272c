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

}  // namespace
}  // namespace natter
