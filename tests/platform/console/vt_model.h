// The terminal the renderer draws on, for the console's tests: the one terminal
// model of the tests (tests/vt_model.h), strict, fed UTF-8 and the tests' own
// addressing, and compared with the emulated console it shows.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/console/glyphs.h"
#include "platform/console/render.h"
#include "platform/pc/pc_console.h"
#include "tests/vt_model.h"

namespace natter {

// Anything the renderer may not send fails the test, unless lenient: then the
// sequences a terminal's set-up sends (modes, window reports, a second character
// set, shifts) pass. Every cell starts as 'X', what an earlier program left there.
struct Vt : VtModel {
  Vt(int rows, int columns) : VtModel(rows, columns, 'X') { utf8 = vt52 = strict = true; }

  void Play(const std::string& s) {
    VtModel::Play(s);
    for (const std::string& what : odd) ADD_FAILURE() << what;
    odd.clear();
  }

  // The terminal shows the model through the viewport, the note on the view's
  // note row, with the cursor where the model has it, and nothing but blanks
  // beside them.
  void ExpectShows(const PcConsole& c, const Viewport& v, const TerminalCodes& codes,
                   bool utf8_text) const {
    const std::string note = SmallTerminalNote(c.Rows(), v.columns);
    for (int ty = 0; ty < Rows(); ++ty) {
      for (int tx = 0; tx < Columns(); ++tx) {
        const Cell& cell = At(ty + 1, tx + 1);
        if (ty == v.note && tx < v.columns) {
          ASSERT_EQ(cell.glyph, static_cast<char32_t>(note[static_cast<std::size_t>(tx)]))
              << "note " << ty << "," << tx;
          ASSERT_FALSE(cell.line_set) << "note " << ty << "," << tx;
          CellStyle want = StyleFor(0x70, codes.depth), got = cell.style;
          if (codes.depth == ColorDepth::kNone) got.fg = want.fg, got.bg = want.bg;
          ASSERT_EQ(got, want) << "note " << ty << "," << tx;
          continue;
        }
        if (ty >= v.rows || tx >= v.columns) {
          ASSERT_EQ(cell.glyph, U' ') << ty << "," << tx;
          continue;
        }
        std::uint8_t ch = c.CharAt(ModelRow(v, ty), v.left + tx);
        std::uint8_t attr = c.AttrAt(ModelRow(v, ty), v.left + tx);
        if (utf8_text) {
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
        if (codes.depth == ColorDepth::kNone) got.fg = want.fg, got.bg = want.bg;
        ASSERT_EQ(got, want) << ty << "," << tx << " attr " << int(attr);
      }
    }
    int cy = TerminalRow(v, c.CursorRow());
    int cx = c.CursorColumn() - v.left;
    bool in_view = cy >= 0 && cx >= 0 && cx < v.columns;
    EXPECT_EQ(cursor_visible, c.CursorShown() && in_view);
    if (in_view) {
      EXPECT_EQ(Row() - 1, cy);
      EXPECT_EQ(Column() - 1, cx);
      EXPECT_FALSE(PendingWrap());
    }
  }
};

}  // namespace natter
