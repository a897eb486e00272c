// A door set up for a chat: two boxes with distinct colors and a split line, a
// chat log in a scratch directory, and the caller's screen rebuilt from the bytes
// sent to the line, so tests can compare what each side sees.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "door/chat_log.h"
#include "door/screens/color_codes.h"
#include "door/screens/session_clock.h"
#include "door/screens/text_helpers.h"
#include "door/session/chat_boxes.h"
#include "tests/door/door_fixture.h"

namespace natter {

// The characters of one screen row from column from to column to.
inline std::string RowOf(const PcConsole& screen, int row, int from, int to) {
  std::string text;
  for (int column = from; column <= to; ++column)
    text.push_back(static_cast<char>(screen.CharAt(row, column)));
  return text;
}

class ChatFixture : public DoorFixture {
 protected:
  static constexpr std::uint8_t kSysopLower = 3, kSysopUpper = 14;
  static constexpr std::uint8_t kUserLower = 2, kUserUpper = 10;
  static constexpr std::uint8_t kSplitColor = 8;
  static constexpr char kSplitChar = '\xC4';

  ChatFixture() {
    ScratchDir();
    Configuration& c = s.config;
    c.SysopLowerColor = kSysopLower;
    c.SysopUpperColor = kSysopUpper;
    c.UserLowerColor = kUserLower;
    c.UserUpperColor = kUserUpper;
    c.SplitLineColor = kSplitColor;
    c.SplitLineChar = static_cast<std::uint8_t>(kSplitChar);
    c.SysopBoxRect = BoxRect{3, 2, 6, 16};  // 4 rows of 15 columns
    c.UserBoxRect = BoxRect{10, 2, 13, 16};
    c.Logfile = "CHAT.LOG";
    OpenChatLog(s);
    TakeBoxRects(s);
    for (ChatBox* box : {&s.SysopBox, &s.UserBox}) {
      for (std::string& row : box->Rows) row.assign(1, '\0');
      box->Row = box->Rect.Top;
      box->Column = box->Rect.Left;
    }
  }

  ~ChatFixture() override { CloseChatLog(s); }

  // What the caller's ANSI terminal shows after everything sent so far.
  std::unique_ptr<PcConsole> CallerScreen() {
    auto screen = std::make_unique<PcConsole>();
    AnsiSys terminal(*screen);
    terminal.Write(Sent());
    return screen;
  }

  // The chat log's lines, without their CR LF.
  std::vector<std::string> LogLines() {
    std::ifstream in(s.Log.path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> lines;
    std::string text = all.str();
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  void Type(ChatBox& box, std::string_view text) {
    for (char c : text) TypeChar(s, box, static_cast<std::uint8_t>(c));
  }

  // A pass of the loop that handled one character: typing, then the end-of-pass steps.
  void TypeInPasses(ChatBox& box, std::string_view text) {
    for (char c : text) {
      TypeChar(s, box, static_cast<std::uint8_t>(c));
      MakeRoom(s);
      WrapLines(s);
    }
  }

  void TypeLine(ChatBox& box, std::string_view text) {
    TypeInPasses(box, text);
    EndLine(s, box);
  }

  std::string Ansi(std::uint8_t color) { return ColorToAnsi(s, color); }
  static std::string At(int row, int column) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "f";
  }
};

}  // namespace natter
