// The lean stream's parser alone: bytes in, commands out, the same however the
// bytes are split.
#include "door/line/lean_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace natter::lean {
namespace {

// The commands for bytes, written as "kind:bytes" with sequences' ESC as '^'.
std::vector<std::string> Commands(const std::vector<std::string>& pieces) {
  Parser parser;
  std::vector<std::string> out;
  for (const std::string& piece : pieces) {
    for (char c : piece) {
      const Command command = parser.Feed(static_cast<std::uint8_t>(c));
      std::string seq(command.seq);
      for (char& s : seq)
        if (s == '\x1b') s = '^';
      switch (command.kind) {
        case Command::Kind::kNone:
          break;
        case Command::Kind::kText:
          out.push_back("text:" + std::string(1, static_cast<char>(command.byte)));
          break;
        case Command::Kind::kControl:
          out.push_back("control:" + std::to_string(command.byte));
          break;
        case Command::Kind::kEscape:
          out.push_back("esc:" + seq);
          break;
        case Command::Kind::kCsi: {
          std::string text = "csi:" + seq + " " + command.final_byte;
          if (command.plain) {
            text += " " + std::to_string(command.params.Count());
            for (int i = 0; i < command.params.Count(); ++i)
              text += "," + std::to_string(command.params.Get(i));
          } else {
            text += " odd";
          }
          out.push_back(text);
          break;
        }
        case Command::Kind::kUnsure:
          out.push_back("unsure:" + seq);
          break;
        case Command::Kind::kBroken:
          out.push_back("broken:" + seq);
          break;
      }
    }
  }
  return out;
}

struct Case {
  std::string bytes;
  std::vector<std::string> commands;
};

const std::vector<Case> kCases = {
    {"a\r\n\x7f", {"text:a", "control:13", "control:10", "control:127"}},
    {"\xC4\xB3", {"text:\xC4", "text:\xB3"}},
    {"\x1b[1;32m", {"csi:^[1;32m m 2,1,32"}},
    {"\x1b[m\x1b[H", {"csi:^[m m 0", "csi:^[H H 0"}},
    {"\x1b[;5H", {"csi:^[;5H H 2,0,5"}},
    {"\x1b[99999;1f", {"csi:^[99999;1f f 2,9999,1"}},
    {"\x1b[?25l", {"csi:^[?25l l odd"}},
    {"\x1b[1:2m", {"csi:^[1:2m m odd"}},
    {"\x1b[ q", {"csi:^[ q q odd"}},
    {"\x1b"
     "7\x1b"
     "M\x1b(B",
     {"esc:^7", "esc:^M", "esc:^(B"}},
    // A caller's ESC cuts a sequence short; the one after it is the terminal's too.
    {"\x1b[1\x1b[2m", {"unsure:^[1", "unsure:^[2m"}},
    {"\x1b\x1b[K", {"unsure:^", "unsure:^[K"}},
    // Ended by a byte that cannot end it, or too long to be one that is followed.
    {"\x1b[1\r", {"broken:^[1\r"}},
    {"\x1b\n", {"broken:^\n"}},
    {"\x1b[" + std::string(29, '1') + "m", {"csi:^[" + std::string(29, '1') + "m m 1,9999"}},
    {"\x1b[" + std::string(30, '1') + "m", {"broken:^[" + std::string(30, '1'), "text:m"}},
};

TEST(LeanParser, TurnsBytesIntoCommands) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.commands.front());
    EXPECT_EQ(Commands({c.bytes}), c.commands);
  }
}

TEST(LeanParser, BytesSplitAnywhereGiveTheSameCommands) {
  for (const Case& c : kCases) {
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      SCOPED_TRACE(c.commands.front() + " cut at " + std::to_string(cut));
      EXPECT_EQ(Commands({c.bytes.substr(0, cut), c.bytes.substr(cut)}), c.commands);
    }
  }
}

TEST(LeanParser, ClearForgetsAHeldSequence) {
  Parser parser;
  for (char c : std::string("\x1b[1")) parser.Feed(static_cast<std::uint8_t>(c));
  parser.Clear();
  EXPECT_EQ(parser.Feed('m').kind, Command::Kind::kText);
  // And the cut that went before it no longer makes the next sequence unsure.
  parser.Feed(0x1b);
  parser.Feed('[');
  parser.Feed(0x1b);  // cut
  parser.Clear();
  for (char c : std::string("\x1b[")) parser.Feed(static_cast<std::uint8_t>(c));
  EXPECT_EQ(parser.Feed('K').kind, Command::Kind::kCsi);
}

}  // namespace
}  // namespace natter::lean
