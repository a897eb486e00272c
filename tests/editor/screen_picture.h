// Test support for the editor: a text picture of the emulated screen (glyphs,
// foreground and background of every cell, and the cursor), golden pictures kept
// in tests/editor/golden/, and a keyboard that snapshots the screen at each read.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pc/keyboard.h"
#include "platform/pc/pc_console.h"
#include "tests/fakes/fake_keyboard.h"

namespace natter::testing {

// Code page 437 glyph as UTF-8; control codes show as the control pictures
// U+2400 to U+241F (and U+2421 for 127) so they never look like spaces.
inline std::string Glyph(std::uint8_t ch) {
  auto utf8 = [](unsigned cp) {
    std::string out;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
    return out;
  };
  if (ch < 32) return utf8(0x2400 + ch);
  if (ch == 127) return utf8(0x2421);
  if (ch < 127) return std::string(1, static_cast<char>(ch));
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  char in[1] = {static_cast<char>(ch)};
  char out[8] = {};
  char* in_ptr = in;
  char* out_ptr = out;
  std::size_t in_left = 1, out_left = sizeof out;
  iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  return std::string(out, sizeof out - out_left);
}

// Rows first_row to last_row of the screen as three blocks (glyphs, foreground as a
// hex digit, attribute's high nibble as a hex digit) and the cursor.
inline std::string Picture(const PcConsole& console, int first_row = 1, int last_row = 0) {
  if (last_row == 0) last_row = console.Rows();
  std::ostringstream out;
  out << "# glyphs\n";
  for (int row = first_row; row <= last_row; ++row) {
    for (int column = 1; column <= PcConsole::kColumns; ++column) {
      out << Glyph(console.CharAt(row, column));
    }
    out << '\n';
  }
  const char* hex = "0123456789ABCDEF";
  out << "# foreground\n";
  for (int row = first_row; row <= last_row; ++row) {
    for (int column = 1; column <= PcConsole::kColumns; ++column) {
      out << hex[console.AttrAt(row, column) & 15];
    }
    out << '\n';
  }
  out << "# background\n";
  for (int row = first_row; row <= last_row; ++row) {
    for (int column = 1; column <= PcConsole::kColumns; ++column) {
      out << hex[console.AttrAt(row, column) >> 4];
    }
    out << '\n';
  }
  out << "# cursor row " << console.CursorRow() << " column " << console.CursorColumn() << '\n';
  return out.str();
}

// Compares with tests/editor/golden/NAME.txt. NATTER_UPDATE_GOLDEN=1 writes the
// picture instead, for review before it is committed.
inline void ExpectGolden(const std::string& picture, const std::string& name) {
  const std::string path = std::string(NATTER_SOURCE_DIR) + "/tests/editor/golden/" + name + ".txt";
  if (const char* update = std::getenv("NATTER_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream(path, std::ios::binary) << picture;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden picture " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(picture, expected.str()) << "picture differs from " << path;
}

// Scripted keys; the screen is pictured each time a key is read, so a test can
// look at the screen as the sysop sees it while the editor waits.
class RecordingKeyboard final : public Keyboard {
 public:
  explicit RecordingKeyboard(const PcConsole& console) : console_(console) {}
  void Push(std::uint8_t key) { keys_.Push(key); }
  void PushText(std::string_view text) { keys_.PushText(text); }
  void PushExtended(std::uint8_t scan_code) { keys_.PushExtended(scan_code); }
  bool KeyPressed() override { return keys_.KeyPressed(); }
  std::uint8_t ReadKey() override {
    pictures.push_back(Picture(console_));
    return keys_.ReadKey();
  }
  std::size_t Pending() const { return keys_.Pending(); }

  std::vector<std::string> pictures;

 private:
  const PcConsole& console_;
  FakeKeyboard keys_;
};

}  // namespace natter::testing
