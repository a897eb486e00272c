// A small model of a terminal for tests: plays the bytes the renderer sends and
// compares what it shows with the emulated console.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/console/glyphs.h"
#include "platform/console/render.h"
#include "platform/pc/pc_console.h"

namespace natter {

// A terminal that understands what the encoder may send and nothing else:
// cursor addressing (ESC [ r ; c H, ESC [ n C, and ESC Y r c for the test's own
// addressing), erase, SGR, the line-drawing set, cursor modes and UTF-8 text.
// Anything else fails the test, unless lenient: then the sequences a terminal's
// set-up sends (modes, window reports, a second character set, shifts) pass.
struct Vt {
  struct Cell {
    char32_t glyph = 'X';  // what an earlier program left there
    CellStyle style{-1, -1, false, false, false};
    bool line_set = false;
  };
  Vt(int r, int c) : rows(r), columns(c), cells(static_cast<std::size_t>(r * c)) {}
  int rows, columns;
  std::vector<Cell> cells;
  int y = 0, x = 0;
  bool pending_wrap = false;
  CellStyle style{-1, -1, false, false, false};
  bool line_set = false;
  bool cursor_visible = true, cursor_block = false;
  bool lenient = false;

  void Play(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
      auto b = static_cast<unsigned char>(s[i]);
      if (b == 0x1b) {
        i = Escape(s, i + 1);
        continue;
      }
      char32_t c = b;
      std::size_t n = 1;
      if (b >= 0xE0) {
        c = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
        n = 3;
      } else if (b >= 0xC0) {
        c = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
        n = 2;
      } else if (b < 0x20 || b == 0x7f) {
        if (!lenient || (b != 0x0e && b != 0x0f && b != 0x07))
          ADD_FAILURE() << "control byte " << int(b);
        i += 1;
        continue;
      }
      Put(c);
      i += n;
    }
  }
  void Put(char32_t c) {
    if (pending_wrap) {
      // Wrapping is not something the encoder may rely on.
      ADD_FAILURE() << "wrapped past the right edge at row " << y;
      pending_wrap = false;
      x = 0;
      y = std::min(y + 1, rows - 1);
    }
    cells[static_cast<std::size_t>(y * columns + x)] = {c, style, line_set};
    if (x == columns - 1) {
      pending_wrap = true;
    } else {
      ++x;
    }
  }
  std::size_t Escape(const std::string& s, std::size_t i) {
    char c = s[i];
    if (c == '(') {
      line_set = s[i + 1] == '0';
      return i + 2;
    }
    if (lenient && c == ')') return i + 2;
    if (c == 'Y') {
      y = s[i + 1] - 32;
      x = s[i + 2] - 32;
      pending_wrap = false;
      return i + 3;
    }
    EXPECT_EQ(c, '[');
    ++i;
    bool priv = s[i] == '?';
    if (priv) ++i;
    std::vector<int> params{0};
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) {
      if (s[i] == ';') {
        params.push_back(0);
      } else {
        params.back() = params.back() * 10 + (s[i] - '0');
      }
      ++i;
    }
    char final_byte = s[i];
    if (priv) {
      for (int p : params) {
        if (p == 25) cursor_visible = final_byte == 'h';
        if (p == 12) cursor_block = final_byte == 'h';
      }
    } else if (final_byte == 'H') {
      y = std::max(params[0], 1) - 1;
      x = params.size() > 1 ? std::max(params[1], 1) - 1 : 0;
      pending_wrap = false;
    } else if (final_byte == 'C') {
      x = std::min(x + std::max(params[0], 1), columns - 1);
      pending_wrap = false;
    } else if (final_byte == 'J' && params[0] == 2) {
      cells.assign(cells.size(), Cell{U' ', style, false});
    } else if (final_byte == 'm') {
      for (int p : params) Sgr(p);
    } else if (!lenient || final_byte != 't') {
      ADD_FAILURE() << "unexpected sequence ending " << final_byte;
    }
    return i + 1;
  }
  void Sgr(int p) {
    if (p == 0) {
      style = CellStyle{-1, -1, false, false, false};
    } else if (p == 1) {
      style.bold = true;
    } else if (p == 5) {
      style.blink = true;
    } else if (p == 7) {
      style.reverse = true;
    } else if (p >= 30 && p <= 37) {
      style.fg = p - 30;
    } else if (p >= 40 && p <= 47) {
      style.bg = p - 40;
    } else if (p >= 90 && p <= 97) {
      style.fg = p - 90 + 8;
    } else if (p >= 100 && p <= 107) {
      style.bg = p - 100 + 8;
    } else {
      ADD_FAILURE() << "SGR " << p;
    }
  }

  // The terminal shows the model through the viewport, the note on the view's
  // note row, with the cursor where the model has it, and nothing but blanks
  // beside them.
  void ExpectShows(const PcConsole& c, const Viewport& v, const TerminalCodes& codes,
                   bool utf8) const {
    const std::string note = SmallTerminalNote(c.Rows(), v.columns);
    for (int ty = 0; ty < rows; ++ty) {
      for (int tx = 0; tx < columns; ++tx) {
        const Cell& cell = cells[static_cast<std::size_t>(ty * columns + tx)];
        if (ty == v.note && tx < v.columns) {
          ASSERT_EQ(cell.glyph, static_cast<char32_t>(note[static_cast<std::size_t>(tx)]))
              << "note " << ty << "," << tx;
          ASSERT_FALSE(cell.line_set) << "note " << ty << "," << tx;
          CellStyle want = StyleFor(0x70, codes.depth), got = cell.style;
          if (codes.depth == ColourDepth::kNone) got.fg = want.fg, got.bg = want.bg;
          ASSERT_EQ(got, want) << "note " << ty << "," << tx;
          continue;
        }
        if (ty >= v.rows || tx >= v.columns) {
          ASSERT_EQ(cell.glyph, U' ') << ty << "," << tx;
          continue;
        }
        std::uint8_t ch = c.CharAt(ModelRow(v, ty), v.left + tx);
        std::uint8_t attr = c.AttrAt(ModelRow(v, ty), v.left + tx);
        if (utf8) {
          ASSERT_EQ(cell.glyph, Cp437ToUnicode(ch)) << ty << "," << tx;
          ASSERT_FALSE(cell.line_set);
        } else if (char line = LineDrawingFallback(ch); line != 0) {
          ASSERT_EQ(cell.glyph, static_cast<char32_t>(line)) << ty << "," << tx;
          ASSERT_TRUE(cell.line_set) << ty << "," << tx;
        } else {
          ASSERT_EQ(cell.glyph, static_cast<char32_t>(AsciiFallback(ch))) << ty << "," << tx;
          ASSERT_FALSE(cell.line_set) << ty << "," << tx;
        }
        CellStyle want = StyleFor(attr, codes.depth);
        CellStyle got = cell.style;
        if (codes.depth == ColourDepth::kNone) got.fg = want.fg, got.bg = want.bg;
        ASSERT_EQ(got, want) << ty << "," << tx << " attr " << int(attr);
      }
    }
    int cy = TerminalRow(v, c.CursorRow());
    int cx = c.CursorColumn() - v.left;
    bool in_view = cy >= 0 && cx >= 0 && cx < v.columns;
    EXPECT_EQ(cursor_visible, c.CursorShown() && in_view);
    if (in_view) {
      EXPECT_EQ(y, cy);
      EXPECT_EQ(x, cx);
      EXPECT_FALSE(pending_wrap);
    }
  }
};

}  // namespace natter
