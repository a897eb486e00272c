// The lean caller stream: what it leaves out of the exact stream, and that a VT-class
// terminal and an ANSI-BBS one (which knows no scroll region), of 24 or 25 rows,
// show the same screen and cursor after every piece either way, for the door's own
// sequences, art, a caller's stray escapes, cut pieces and random streams.
#include "door/line/lean_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "door/line/caller_terminal.h"
#include "tests/fakes/fake_connection.h"
#include "tests/vt_model.h"

namespace natter {
namespace {

// Ends in "f" where the lean stream's own addresses end in "H". In the expected strings below, an
// "H" therefore shows an address the stream made itself and not one it passed through.
std::string At(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "f";
}

// Both streams played on VT-class terminals of 24 and of 25 rows and, unless the
// lean stream may count on a VT, on an ANSI-BBS terminal (of 25 rows, as they are:
// one of 24 that wraps at once would scroll whenever the exact stream writes the
// last cell of the 24th row).
class Pair {
 public:
  explicit Pair(lean::Terminal terminal = lean::Terminal::kAnsiBbs)
      : stream_(terminal), models_(terminal == lean::Terminal::kVt ? 2 : 3) {
    exact_[2].ansi_bbs = lean_[2].ansi_bbs = true;
  }
  // The lean bytes for one piece of the exact stream.
  std::string Piece(std::string_view exact) {
    std::string out;
    stream_.Take(exact, &out);
    for (int i = 0; i < models_; ++i) {
      exact_[i].Play(exact);
      lean_[i].Play(out);
    }
    exact_bytes += exact.size();
    lean_bytes += out.size();
    return out;
  }
  // The first difference between the two screens, "" when there is none.
  std::string Difference() const {
    for (int i = 0; i < models_; ++i) {
      const std::string d = lean_[i].DifferenceFrom(exact_[i]);
      const std::string kind = i < 2 ? " rows, VT: " : " rows, ANSI-BBS: ";
      if (!d.empty()) return std::to_string(exact_[i].Rows()) + kind + d;
    }
    // Nothing an ANSI-BBS terminal does not know, but what the exact stream sent.
    for (int i = 2; i < models_; ++i) {
      for (const std::string& unknown : lean_[i].unknown)
        if (std::find(exact_[i].unknown.begin(), exact_[i].unknown.end(), unknown) ==
            exact_[i].unknown.end())
          return "sent an ANSI-BBS terminal " + unknown;
    }
    return "";
  }
  const VtModel& Exact() const { return exact_[1]; }

  std::size_t exact_bytes = 0, lean_bytes = 0;

 private:
  LeanStream stream_;
  int models_;
  VtModel exact_[3] = {VtModel(24), VtModel(25), VtModel(25)};
  VtModel lean_[3] = {VtModel(24), VtModel(25), VtModel(25)};
};

TEST(CallerOutput, Parses) {
  CallerOutput output = CallerOutput::kExact;
  EXPECT_TRUE(ParseCallerOutput("LEAN", &output));
  EXPECT_EQ(output, CallerOutput::kLean);
  EXPECT_TRUE(ParseCallerOutput("exact", &output));
  EXPECT_EQ(output, CallerOutput::kExact);
  EXPECT_FALSE(ParseCallerOutput("small", &output));
  EXPECT_FALSE(ParseCallerOutput("", &output));
  lean::Terminal terminal = lean::Terminal::kAnsiBbs;
  EXPECT_TRUE(ParseCallerTerminal("VT", &terminal));
  EXPECT_EQ(terminal, lean::Terminal::kVt);
  EXPECT_TRUE(ParseCallerTerminal("ansi", &terminal));
  EXPECT_EQ(terminal, lean::Terminal::kAnsiBbs);
  EXPECT_FALSE(ParseCallerTerminal("vt100", &terminal));
  EXPECT_FALSE(ParseCallerTerminal("", &terminal));
}

// Each piece's exact bytes and what the lean stream sends for them, in order.
struct Step {
  std::string exact;
  // Empty in a case's first step means the output is not compared, as that step just prepares the
  // screen. Empty in a later step would demand that nothing is sent.
  std::string lean;
};

TEST(LeanStream, LeavesOutWhatTheCallersScreenHasAlready) {
  // (A color is known once a reset has been seen: before it, the board may have
  // left anything set.)
  const std::string green = "\x1b[1;32m\x1b[40m";
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"an echo where the cursor stands, in the colour that is set",
       {{"\x1b[0m" + At(19, 21) + green + "a", "\x1b[19;21H\x1b[0;1;32;40ma"},
        {At(19, 22) + green + "b", "b"},
        {At(19, 23) + green + "c", "c"}}},
      {"a colour change sends only what changed",
       {{At(5, 1) + "\x1b[0;32m\x1b[40mx", "\x1b[5H\x1b[0;32;40mx"},
        {At(5, 2) + "\x1b[1;32m\x1b[40my", "\x1b[1my"},
        {At(5, 3) + "\x1b[0;32m\x1b[40mz", "\x1b[0;32;40mz"}}},
      {"the cheapest move: back, forward, to the next row's start",
       {{At(3, 10) + "\x1b[0;37m\x1b[40mab", "\x1b[3;10H\x1b[0;37;40mab"},
        {At(3, 9) + "\x1b[0;37m\x1b[40mq", "\b\b\bq"},
        {At(3, 30) + "\x1b[0;37m\x1b[40mr", "\x1b[20Cr"},
        {At(4, 1) + "\x1b[0;37m\x1b[40ms", "\r\ns"}}},
      {"a cell written again as it was is not sent; the cursor still moves",
       {{At(7, 1) + "\x1b[0;36m\x1b[40mhello", "\x1b[7H\x1b[0;36;40mhello"},
        {At(7, 1) + "\x1b[0;36m\x1b[40mhelp", "\b\bp"}}},
      {"a backspace's erase: only the cell and the cursor",
       {{At(9, 1) + "\x1b[0;33m\x1b[40mabc", "\x1b[9H\x1b[0;33;40mabc"},
        {At(9, 4) + "\x1b[0;33m\x1b[40m\b \b", "\b \b"}}},
      {"a row of spaces to the end becomes one erase",
       {{At(2, 1) + "\x1b[0;35m\x1b[40m" + std::string(80, 'x'), ""},
        {At(2, 1) + "\x1b[0;35m\x1b[40m" + std::string(80, ' ') + At(2, 1), "\x1b[2H\x1b[K"}}},
      {"a bell and a request pass as they are", {{"\a", "\a"}, {"\x1b[6n", "\x1b[6n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const std::string out = pair.Piece(c.steps[i].exact);
      if (!c.steps[i].lean.empty() || i > 0) {
        EXPECT_EQ(out, c.steps[i].lean);
      }
      EXPECT_EQ(pair.Difference(), "");
    }
  }
}

// A chat box's rows as the door rewrites them when it scrolls: each row from the one
// below, padded with spaces, and the bottom row blank.
std::string Rewrite(const std::vector<std::string>& rows, int top, const std::string& color) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string text = rows[i];
    text.resize(80, ' ');
    out += At(top + static_cast<int>(i), 1) + color + text;
  }
  return out;
}

// Lines of chat of different lengths and words.
std::string ChatLine(int n) {
  const char* words[] = {"well",    "I",    "think", "the",  "board",  "is",
                         "running", "fine", "today", "but",  "nobody", "called",
                         "yet",     "so",   "we",    "wait", "and",    "see"};
  std::string line;
  for (int i = 0; i < 4 + (n * 7) % 11; ++i) line += std::string(words[(n * 5 + i * 3) % 18]) + " ";
  return line;
}

TEST(LeanStream, AFullBoxsNewLineCostsLessThanTheCellsThatChange) {
  for (const lean::Terminal terminal : {lean::Terminal::kAnsiBbs, lean::Terminal::kVt}) {
    const bool vt = terminal == lean::Terminal::kVt;
    SCOPED_TRACE(vt ? "VT" : "ANSI-BBS");
    const std::string color = "\x1b[1;32m\x1b[40m";
    std::vector<std::string> rows;
    for (int i = 0; i < 11; ++i) rows.push_back(ChatLine(i));
    Pair pair(terminal);
    pair.Piece("\x1b[0m" + Rewrite(rows, 13, color));
    for (int line = 11; line < 40; ++line) {
      const std::vector<std::string> before = rows;
      rows.erase(rows.begin());
      rows.push_back("");
      int changed = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string a = before[i], b = rows[i];
        a.resize(80, ' ');
        b.resize(80, ' ');
        for (int c = 0; c < 80; ++c) changed += a[c] != b[c];
      }
      const std::string out = pair.Piece(Rewrite(rows, 13, color) + At(23, 1));
      ASSERT_EQ(pair.Difference(), "");
      EXPECT_LT(static_cast<int>(out.size()), changed) << "line " << line;
      // Rows 13 to 23 up by one: a scroll region on a VT; elsewhere the top row
      // deleted and a row inserted at the foot.
      EXPECT_NE(out.find(vt ? "\x1b[13;23r" : "\x1b[13H\x1b[M\x1b[23H\x1b[L"), std::string::npos)
          << out;
      // The typing row gets its text as it is typed, one byte a character.
      rows.back() = ChatLine(line);
      std::size_t typed = 0;
      for (std::size_t i = 0; i < rows.back().size(); ++i)
        typed += pair.Piece(At(23, 1 + static_cast<int>(i)) + color + rows.back()[i]).size();
      EXPECT_EQ(typed, rows.back().size());
    }
  }
}

TEST(LeanStream, AScrollingBoxLeavesAnAnsiBbsTerminalAsTheExactStreamDoes) {
  // A growing box opens a line, a full one scrolls: on a terminal that knows no
  // scroll region or reverse index, both must come out as the exact stream's.
  const std::string color = "\x1b[0;32m\x1b[40m";
  const std::string split = "\x1b[0;1;30m\x1b[40m" + std::string(80, '\xC4');
  VtModel exact(25), lean(25);
  exact.ansi_bbs = lean.ansi_bbs = true;
  LeanStream stream;
  auto piece = [&](const std::string& bytes) {
    std::string out;
    stream.Take(bytes, &out);
    exact.Play(bytes);
    lean.Play(out);
  };
  piece("\x1b[0m\x1b[2J" + At(1, 1) + color + "Board chat" + At(12, 1) + split);
  std::vector<std::string> rows;
  for (int line = 0; line < 16; ++line) {
    // The split line under the row being typed, then the line typed into it.
    const int row = 3 + std::min(line, 4);
    const std::string text = ChatLine(line);
    if (line < 5) {
      piece(At(row, 1) + color + std::string(80, ' ') + At(row + 1, 1) + split + At(row, 1));
      rows.push_back(text);
    } else {
      rows.erase(rows.begin());
      rows.push_back("");
      piece(Rewrite(rows, 3, color) + At(7, 1));
      rows.back() = text;
    }
    for (std::size_t i = 0; i < text.size(); ++i)
      piece(At(row, 1 + static_cast<int>(i)) + color + text[i]);
    ASSERT_EQ(lean.DifferenceFrom(exact), "") << "line " << line;
  }
  EXPECT_EQ(lean.RowText(7).substr(0, 10), ChatLine(15).substr(0, 10));
  EXPECT_EQ(lean.unknown, exact.unknown);
}

TEST(LeanStream, WhatItCannotBeSureOfPassesAsItCame) {
  const std::string white = "\x1b[0;37m\x1b[40m";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"art of 80 columns with a line end after each row",
       {"\x1b[2J\x1b[1;1H" + white + std::string(80, '=') + "\r\n" + std::string(80, '-') +
            "\r\nend",
        At(1, 1) + white + std::string(80, '=') + At(3, 1) + "x"}},
      {"text left in the last column, then more text",
       {At(5, 75) + white + "abcdefghij", At(5, 75) + white + "abcdef" + "\r\n" + "k"}},
      {"a caller who typed escape in the middle of the echo",
       {At(10, 2) + white + "a", At(10, 3) + white + "\x1b", At(10, 4) + white + "[",
        At(10, 5) + white + "b"}},
      {"a caller's escape held at the end of a piece",
       {At(10, 2) + white + "\x1b", "\x1b[2Ax" + At(10, 3) + white + "y"}},
      {"the rows past the 24th",
       {At(25, 1) + white + "status", At(24, 70) + white + "12:00pm", At(24, 80) + white + "z",
        At(1, 1) + white + "q"}},
      {"line feeds at the bottom and from the middle of a row",
       {At(24, 1) + white + "a\nb", At(10, 10) + white + "c\nd", At(10, 1) + "e\r\nf"}},
      {"erasing the screen and the line in colours",
       {At(3, 3) + "\x1b[0;31m\x1b[44m" + "abc\x1b[K\x1b[2J" + At(3, 3) + "d", "\x1b[1Kx\x1b[2Ky"}},
      {"saved and restored cursors",
       {At(6, 6) + white + "a\x1b[s" + At(1, 1) + "b\x1b[uc",
        "\x1b"
        "7" +
            At(2, 2) +
            "d\x1b"
            "8e"}},
      {"colours the models do not follow",
       {At(8, 1) + "\x1b[0;32m\x1b[4mund", "\x1b[1;33mer" + At(8, 20) + "\x1b[0;32m\x1b[40mok"}},
      {"control characters and a tab",
       {At(12, 1) + white + "a\tb\x01" +
            "c\x7f"
            "d",
        At(12, 1) + white +
            "\x0e"
            "qq\x0f"
            "rr"}},
      {"a box cleared in its own colour",
       {At(13, 1) + "\x1b[0;37m\x1b[44m" + std::string(80, ' ') + At(13, 1) + "hi",
        At(13, 1) + "\x1b[0;37m\x1b[44m" + std::string(80, ' ')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    for (const std::string& piece : c.pieces) {
      pair.Piece(piece);
      ASSERT_EQ(pair.Difference(), "");
    }
  }
}

TEST(LeanStream, AModeItDoesNotFollowEndsTheLeanness) {
  // The second piece repeats what the screen already shows and ends where the cursor stands, so a
  // stream still leaving things out would shorten it. Getting it back byte for byte shows that it
  // has stopped. The screens are not compared, because CallerVt does not act on some of these
  // modes.
  for (const std::string mode : {"\x1b[?7l", "\x1b[5;10r", "\x1b(0", "\x1b[4h", "\x1b[M"}) {
    SCOPED_TRACE(mode);
    Pair pair;
    pair.Piece(At(1, 1) + "\x1b[0;37m\x1b[40mabc" + mode);
    const std::string rest = At(1, 1) + "\x1b[0;37m\x1b[40mabc";
    EXPECT_EQ(pair.Piece(rest), rest);
  }
}

TEST(LeanStream, APieceCutAnywhereGivesTheSameScreen) {
  const std::string exact = "\x1b[2J" + At(3, 1) + "\x1b[0;36m\x1b[40mHello there" + At(3, 12) +
                            "\x1b[1;33m!" + "\r\n\x1b[K" + At(4, 78) + "edge" + At(5, 1) + "\b\b";
  for (std::size_t cut = 0; cut <= exact.size(); ++cut) {
    // Makes three pieces from two cuts, many of them inside an escape sequence. With second equal
    // to cut the middle piece is empty, and the first and last can be empty too. The step of 7
    // keeps the number of pairs down.
    for (std::size_t second = cut; second <= exact.size(); second += 7) {
      Pair pair;
      pair.Piece(exact.substr(0, cut));
      pair.Piece(exact.substr(cut, second - cut));
      pair.Piece(exact.substr(second));
      ASSERT_EQ(pair.Difference(), "") << "cut at " << cut << " and " << second;
    }
  }
}

// Random streams of what the door sends: cursor addresses on and off the screen,
// colors, text with line-drawing glyphs, line ends, erases, moves, stray escapes,
// and boxes scrolled by rewriting their rows, cut into pieces anywhere.
std::string RandomStream(std::mt19937& random, int tokens) {
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::string glyphs = "abc xyz \xC4\xB3\xDB";
  std::string out;
  std::vector<std::string> box(6);
  for (int t = 0; t < tokens; ++t) {
    switch (pick(20)) {
      case 0:
      case 1:
      case 2:
        out += At(1 + pick(26), pick(82));
        break;
      case 3:
        out += "\x1b[" + std::string(pick(2) ? "0" : "1") + ";3" + std::to_string(pick(8)) + "m";
        break;
      case 4:
        out += "\x1b[4" + std::to_string(pick(8)) + "m";
        break;
      case 5: {
        const char* rare[] = {"\x1b[5m", "\x1b[7m", "\x1b[m", "\x1b[4m", "\x1b[22m", "\x1b[0m"};
        out += rare[pick(6)];
        break;
      }
      case 6:
      case 7:
      case 8:
        for (int n = 1 + pick(12); n > 0; --n)
          out += glyphs[static_cast<std::size_t>(pick(static_cast<int>(glyphs.size())))];
        break;
      case 9: {
        const char* controls[] = {"\r", "\n", "\r\n", "\b", "\a", "\t", "\b \b"};
        out += controls[pick(7)];
        break;
      }
      case 10: {
        const char* erases[] = {"\x1b[K", "\x1b[1K", "\x1b[2J", "\x1b[0K"};
        out += erases[pick(4)];
        break;
      }
      case 11: {
        const char moves[] = "ABCD";
        out += "\x1b[" + std::to_string(pick(4)) + moves[pick(4)];
        break;
      }
      case 12:
        if (pick(4) == 0) out += "\x1b";
        break;
      case 13: {
        const char* saves[] = {"\x1b[s",
                               "\x1b[u",
                               "\x1b"
                               "7",
                               "\x1b"
                               "8",
                               "\x1b"
                               "M",
                               "\x1b"
                               "D"};
        out += saves[pick(6)];
        break;
      }
      default: {
        // A box of six rows scrolled up, as the door rewrites it.
        box.erase(box.begin());
        std::string line;
        for (int n = pick(70); n > 0; --n)
          line += glyphs[static_cast<std::size_t>(pick(static_cast<int>(glyphs.size())))];
        box.push_back(line);
        const int top = 1 + pick(2) * 12;
        const int left = pick(3) == 0 ? 5 : 1;
        for (std::size_t i = 0; i < box.size(); ++i) {
          std::string text = box[i];
          text.resize(static_cast<std::size_t>(81 - left), ' ');
          out += At(top + static_cast<int>(i), left) + "\x1b[1;32m\x1b[40m" + text;
        }
        out += At(top + 5, left);
        break;
      }
    }
  }
  return out;
}

TEST(LeanStream, RandomStreamsLeaveTheSameScreen) {
  for (unsigned seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string exact = RandomStream(random, 300);
    Pair pair;
    std::size_t at = 0;
    while (at < exact.size()) {
      // Pieces are 1 to 120 bytes long, with no regard to where sequences end. The last one is cut
      // short by substr, and at may then pass the end, which also ends the loop.
      const std::size_t n = 1 + random() % 120;
      pair.Piece(exact.substr(at, n));
      at += n;
      ASSERT_EQ(pair.Difference(), "") << "after " << at << " bytes";
    }
  }
}

TEST(LeanStream, WhatTheCallerNeverGotIsNotReliedOn) {
  // Through the caller's terminal layer: a piece the line refuses is lost to both
  // streams, and the lean one must not count on what it would have drawn.
  auto fake = std::make_unique<FakeConnection>();
  FakeConnection* line = fake.get();
  CallerTerminal terminal(std::move(fake), CallerCharset::kCp437, nullptr, CallerOutput::kLean);
  VtModel exact, lean;
  const std::string white = "\x1b[0;37m\x1b[40m";
  const std::vector<std::string> pieces = {At(4, 1) + white + "one", At(4, 1) + white + "two",
                                           At(4, 1) + white + "one" + At(5, 1) + "x"};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    line->accept_writes = i != 1;
    const bool sent = terminal.Write(reinterpret_cast<const std::uint8_t*>(pieces[i].data()),
                                     pieces[i].size(), 0);
    EXPECT_EQ(sent, i != 1);
    if (sent) exact.Play(pieces[i]);
  }
  lean.Play(line->written);
  EXPECT_EQ(lean.DifferenceFrom(exact), "");
}

TEST(LeanStream, AnotherCharacterSetForgetsTheScreen) {
  auto fake = std::make_unique<FakeConnection>();
  FakeConnection* line = fake.get();
  CallerTerminal terminal(std::move(fake), CallerCharset::kAuto, nullptr, CallerOutput::kLean);
  const std::string piece = At(4, 1) + "\x1b[0;37m\x1b[40m\xC4\xC4";
  auto send = [&] {
    // Cleared first, so that the result holds this one piece's bytes and not those of earlier
    // sends.
    line->written.clear();
    terminal.Write(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), 0);
    return line->written;
  };
  send();
  EXPECT_EQ(send(), "");  // nothing changed
  // The cells were drawn as raw bytes under the old character set, so what the caller saw there
  // may differ from the new glyphs. The same piece must now go out in full, address and colour
  // included, with each 0xC4 as the three UTF-8 bytes of its line glyph.
  terminal.SetCharset(CallerCharset::kUtf8);
  EXPECT_EQ(send(), "\x1b[4H\x1b[0;37;40m\xE2\x94\x80\xE2\x94\x80");
}

}  // namespace
}  // namespace natter
