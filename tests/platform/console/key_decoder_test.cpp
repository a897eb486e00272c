// The key decoder: terminal bytes in, PC key codes out, with the ESC timeout
// driven by the test instead of a clock.
#include "platform/console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace natter {
namespace {

using Codes = std::vector<int>;

Codes Decode(KeyDecoder& d, const std::string& bytes, bool timeout_after = false) {
  for (char c : bytes) d.Feed(static_cast<std::uint8_t>(c));
  if (timeout_after) d.Timeout();
  Codes out;
  while (d.HasKey()) out.push_back(d.TakeKey());
  return out;
}

Codes Decode(const std::string& bytes, bool utf8 = true) {
  KeyDecoder d(utf8);
  return Decode(d, bytes);
}

Codes Ext(int scan) { return {0, scan}; }

TEST(KeyDecoder, FunctionKeysInEveryForm) {
  struct Case {
    const char* bytes;
    Codes codes;
  };
  const Case cases[] = {
      // F1-F4: SS3 (xterm, tmux), CSI (some), Linux console ESC [ [ A
      {"\x1bOP", Ext(59)},
      {"\x1bOQ", Ext(60)},
      {"\x1bOR", Ext(61)},
      {"\x1bOS", Ext(62)},
      {"\x1b[11~", Ext(59)},
      {"\x1b[14~", Ext(62)},
      {"\x1b[[A", Ext(59)},
      {"\x1b[[E", Ext(63)},
      {"\x1b[15~", Ext(63)},
      {"\x1b[17~", Ext(64)},
      {"\x1b[18~", Ext(65)},
      {"\x1b[19~", Ext(66)},
      {"\x1b[20~", Ext(67)},
      {"\x1b[21~", Ext(68)},
      {"\x1b[23~", Ext(133)},
      {"\x1b[24~", Ext(134)},
      // Shift: xterm modifiers on either form, rxvt/Linux F13 .. F20
      {"\x1b[1;2P", Ext(84)},
      {"\x1b[1;2S", Ext(87)},
      {"\x1bO2Q", Ext(85)},
      {"\x1b[15;2~", Ext(88)},
      {"\x1b[18;2~", Ext(90)},
      {"\x1b[19;2~", Ext(91)},
      {"\x1b[21;2~", Ext(93)},
      {"\x1b[25~", Ext(86)},
      {"\x1b[31~", Ext(90)},
      {"\x1b[32~", Ext(91)},
      {"\x1b[34~", Ext(93)},
      // Control and Alt
      {"\x1b[1;5P", Ext(94)},
      {"\x1b[21;5~", Ext(103)},
      {"\x1b[1;3P", Ext(104)},
      {"\x1b[15;7~", Ext(108)},
  };
  for (const Case& t : cases) EXPECT_EQ(Decode(t.bytes), t.codes) << t.bytes + 1;
}

TEST(KeyDecoder, CursorAndEditingKeys) {
  struct Case {
    const char* bytes;
    Codes codes;
  };
  const Case cases[] = {
      {"\x1b[A", Ext(72)},          {"\x1b[B", Ext(80)},  {"\x1b[C", Ext(77)},
      {"\x1b[D", Ext(75)},          {"\x1bOA", Ext(72)},  {"\x1bOD", Ext(75)},
      {"\x1b[1;2A", Ext(72)},       {"\x1b[H", Ext(71)},  {"\x1b[F", Ext(79)},
      {"\x1bOH", Ext(71)},          {"\x1bOF", Ext(79)},  {"\x1b[1~", Ext(71)},
      {"\x1b[7~", Ext(71)},         {"\x1b[4~", Ext(79)}, {"\x1b[8~", Ext(79)},
      {"\x1b[2~", Ext(82)},         {"\x1b[3~", Ext(83)}, {"\x1b[5~", Ext(73)},
      {"\x1b[6~", Ext(81)},         {"\x1b[Z", Ext(15)},  {"\x1bOM", {13}},
      {"\x1bOp\x1bOy", {'0', '9'}},
  };
  for (const Case& t : cases) EXPECT_EQ(Decode(t.bytes), t.codes) << t.bytes + 1;
}

TEST(KeyDecoder, PlainKeys) {
  EXPECT_EQ(Decode("aZ~ "), (Codes{'a', 'Z', '~', ' '}));
  EXPECT_EQ(Decode("\r\n"), Codes{13});  // one Enter in newline mode
  EXPECT_EQ(Decode("\n\n\r\r"), (Codes{13, 13, 13, 13}));
  EXPECT_EQ(Decode("\ra\n"), (Codes{13, 'a', 13}));
  EXPECT_EQ(Decode("\x7f\x08"), (Codes{8, 8}));
  EXPECT_EQ(Decode("\x16\x03\x13\x11"), (Codes{22, 3, 19, 17}));  // ^V ^C ^S ^Q
  EXPECT_EQ(Decode(std::string("a\0b", 3)), (Codes{'a', 'b'}));
}

TEST(KeyDecoder, AltDigitsAsEscapeOrMeta) {
  for (int d = 1; d <= 9; ++d) {
    std::string esc = "\x1b" + std::string(1, static_cast<char>('0' + d));
    EXPECT_EQ(Decode(esc), Ext(119 + d)) << d;
    std::string meta(1, static_cast<char>(0xB0 + d));
    EXPECT_EQ(Decode(meta), Ext(119 + d)) << d;
    EXPECT_EQ(Decode(meta, false), Ext(119 + d)) << d;
  }
  EXPECT_EQ(Decode("\x1b"
                   "0"),
            Ext(129));
}

TEST(KeyDecoder, LoneEscapeWaitsForTheTimeout) {
  KeyDecoder d;
  EXPECT_EQ(Decode(d, "\x1b"), Codes{});
  EXPECT_TRUE(d.Pending());
  d.Timeout();
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(Decode(d, ""), Codes{27});
  // ESC ESC: the first is a key at once, the second after the timeout.
  EXPECT_EQ(Decode(d, "\x1b\x1b"), Codes{27});
  EXPECT_EQ(Decode(d, "", true), Codes{27});
  // ESC then a letter typed fast: both keys.
  EXPECT_EQ(Decode(d, "\x1bx"), (Codes{27, 'x'}));
  // A timeout with nothing pending does nothing.
  EXPECT_EQ(Decode(d, "", true), Codes{});
}

TEST(KeyDecoder, UnfinishedSequenceBecomesKeysOnTimeout) {
  KeyDecoder d;
  EXPECT_EQ(Decode(d, "\x1b[1", true), (Codes{27, '[', '1'}));
  EXPECT_EQ(Decode(d, "\x1bO", true), (Codes{27, 'O'}));
  EXPECT_EQ(Decode(d, "\x1b[[", true), (Codes{27, '[', '['}));
  EXPECT_EQ(Decode(d, "\x1b[A"), Ext(72));  // and decoding goes on normally
}

TEST(KeyDecoder, SequencesFedInPiecesAcrossReads) {
  KeyDecoder d;
  EXPECT_EQ(Decode(d, "\x1b["), Codes{});
  EXPECT_EQ(Decode(d, "18;"), Codes{});
  EXPECT_EQ(Decode(d, "2~x"), (Codes{0, 90, 'x'}));
}

TEST(KeyDecoder, UnknownOrBrokenSequencesAreDropped) {
  EXPECT_EQ(Decode("\x1b[?1;2cA"), Codes{'A'});          // a device attributes report
  EXPECT_EQ(Decode("\x1b[200~x\x1b[201~"), Codes{'x'});  // bracketed paste marks
  EXPECT_EQ(Decode("\x1b[99~\x1b[Iq"), Codes{'q'});
  EXPECT_EQ(Decode("\x1b[1\r"), Codes{13});  // a control byte breaks the sequence
  EXPECT_EQ(Decode("\x1b[" + std::string(100, '9') + "~z"), Codes{'z'});
}

TEST(KeyDecoder, Utf8BecomesCodePage437) {
  EXPECT_EQ(Decode("\xc3\xa9"), Codes{0x82});      // é
  EXPECT_EQ(Decode("\xe2\x95\x94"), Codes{0xC9});  // ╔
  EXPECT_EQ(Decode("\xe2\x98\xba"), Codes{0x01});  // ☺
  EXPECT_EQ(Decode("\xe2\x82\xac"), Codes{});      // € is not in the code page
  EXPECT_EQ(Decode("\xf0\x9f\x98\x80"
                   "a"),
            Codes{'a'});  // nor an emoji
  EXPECT_EQ(Decode("\xc3"
                   "a"),
            Codes{'a'});  // broken off
  EXPECT_EQ(Decode("\xff\xfe"
                   "b"),
            Codes{'b'});
  EXPECT_EQ(Decode("\xe9", false), Codes{0x82});  // Latin-1 é
  KeyDecoder d;
  EXPECT_EQ(Decode(d, "\xe2\x95"), Codes{});
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(Decode(d, "", true), Codes{});
  EXPECT_EQ(Decode(d, "\x94"), Codes{});  // the rest after the timeout is dropped
}

}  // namespace
}  // namespace natter
