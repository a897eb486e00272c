// The viewport, the frame difference, the color mapping and the encoding of a
// drawing into the terminal's bytes.
#include "platform/console/render.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/console/glyphs.h"

namespace natter {

namespace {

// One axis of the viewport: where it starts for a model of size cells shown on a
// terminal of shown cells with the cursor at cursor.
int FollowAxis(int previous_start, int size, int shown, int cursor) {
  if (shown >= size) return 1;
  int last_start = size - shown + 1;
  if (previous_start >= 1 && previous_start <= last_start && cursor >= previous_start &&
      cursor < previous_start + shown) {
    return previous_start;
  }
  return std::clamp(cursor - shown / 2, 1, last_start);
}

void AppendNumber(std::string& out, int n) {
  char digits[12];
  int i = 0;
  do {
    digits[i++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (i > 0) out += digits[--i];
}

// A select-graphic-rendition piece ESC [ params m at the end of piece: where it
// starts, npos when piece does not end with one.
std::size_t TrailingSgr(std::string_view piece) {
  if (piece.empty() || piece.back() != 'm') return std::string_view::npos;
  std::size_t at = piece.rfind("\x1b[");
  if (at == std::string_view::npos || piece.size() < at + 3) return std::string_view::npos;
  for (std::size_t i = at + 2; i + 1 < piece.size(); ++i) {
    char c = piece[i];
    if ((c < '0' || c > '9') && c != ';') return std::string_view::npos;
  }
  return at;
}

// Appends one piece of a style change; a piece that is a bare ESC [ params m
// joins the one just before it, so a change costs one sequence, not four.
void AddSgr(std::string& out, const std::string& piece, std::size_t& open) {
  if (piece.empty()) return;
  std::size_t tail = TrailingSgr(piece);
  if (tail == 0 && open != std::string::npos) {
    if (out[out.size() - 2] == '[') out.insert(out.size() - 1, "0");
    out.back() = ';';
    std::string_view params(piece.data() + 2, piece.size() - 3);
    if (params.empty()) params = "0";
    out.append(params);
    out += 'm';
    return;
  }
  std::size_t start = out.size();
  out += piece;
  open = tail == std::string::npos ? std::string::npos : start + tail;
}

// StyleFor of every attribute at each depth, worked out once: a screen where
// every cell has its own color asks for it twice per cell.
const CellStyle& Style(std::uint8_t attr, ColorDepth depth) {
  static const auto tables = [] {
    std::array<std::array<CellStyle, 256>, 3> t{};
    for (int d = 0; d < 3; ++d) {
      for (int a = 0; a < 256; ++a) {
        t[static_cast<std::size_t>(d)][static_cast<std::size_t>(a)] =
            StyleFor(static_cast<std::uint8_t>(a), static_cast<ColorDepth>(d));
      }
    }
    return t;
  }();
  return tables[static_cast<std::size_t>(depth)][attr];
}

// The pieces that take the terminal from style have (fg -1: unknown colors)
// to want, joined.
void AddStyle(const CellStyle& have, const CellStyle& want, const TerminalCodes& codes,
              std::string& out, std::size_t& open) {
  if (want.bold && !have.bold) AddSgr(out, codes.bold, open);
  if (want.blink && !have.blink) AddSgr(out, codes.blink, open);
  if (want.reverse && !have.reverse) AddSgr(out, codes.reverse, open);
  if (codes.depth != ColorDepth::kNone) {
    if (want.fg != have.fg) AddSgr(out, codes.foreground[static_cast<std::size_t>(want.fg)], open);
    if (want.bg != have.bg) AddSgr(out, codes.background[static_cast<std::size_t>(want.bg)], open);
  }
}

void SetStyle(Frame& frame, std::uint8_t attr, const TerminalCodes& codes, std::string& out) {
  const CellStyle& want = Style(attr, codes.depth);
  const CellStyle* have =
      frame.style < 0 ? nullptr : &Style(static_cast<std::uint8_t>(frame.style), codes.depth);
  frame.style = attr;
  if (have == nullptr || (have->bold && !want.bold) || (have->blink && !want.blink) ||
      (have->reverse && !want.reverse)) {
    out += codes.styles[attr];
    // Where the reset also leaves the line-drawing set, say so.
    if (!codes.line_set_off.empty() && codes.sgr0.find(codes.line_set_off) != std::string::npos) {
      frame.line_set = 0;
    }
    return;
  }
  if (want.bold != have->bold || want.blink != have->blink || want.reverse != have->reverse) {
    std::size_t open = std::string::npos;
    AddStyle(*have, want, codes, out, open);
    return;
  }
  // Only the colors change, the common case.
  if (want.fg != have->fg && want.bg != have->bg) {
    out += codes.color_pairs[static_cast<std::size_t>(want.fg * 16 + want.bg)];
  } else if (want.fg != have->fg) {
    out += codes.foreground[static_cast<std::size_t>(want.fg)];
  } else if (want.bg != have->bg) {
    out += codes.background[static_cast<std::size_t>(want.bg)];
  }
}

void MoveTo(Frame& frame, int y, int x, const TerminalCodes& codes, std::string& out) {
  if (codes.ansi_address) {
    out += "\x1b[";
    if (y == frame.cursor_y && frame.cursor_x >= 0 && x > frame.cursor_x) {
      AppendNumber(out, x - frame.cursor_x);
      out += 'C';
    } else {
      AppendNumber(out, y + 1);
      if (x > 0) {
        out += ';';
        AppendNumber(out, x + 1);
      }
      out += 'H';
    }
  } else if (codes.address) {
    out += codes.address(y, x);
  }
  frame.cursor_y = y;
  frame.cursor_x = x;
}

// A short gap of unchanged cells on the row costs fewer bytes sent again as they
// are than as a cursor move, when they need no change of color or set.
void SkipUnchanged(Frame& frame, const PcConsole& console, const Viewport& view, int to_x,
                   const TerminalCodes& codes, std::string& out) {
  constexpr std::size_t kMoveBytes = 4;  // ESC [ n C
  const std::uint8_t* row =
      console.Video() +
      static_cast<std::size_t>(ModelRow(view, frame.cursor_y) - 1) * PcConsole::kColumns * 2 +
      static_cast<std::size_t>(view.left - 1) * 2;
  std::size_t bytes = 0;
  for (int x = frame.cursor_x; x < to_x; ++x) {
    const std::uint8_t* cell = row + static_cast<std::size_t>(x) * 2;
    const TerminalCodes::Glyph& g = codes.glyphs[cell[0]];
    bool set_ok = codes.line_set_on.empty() || (g.line_set ? 1 : 0) == frame.line_set;
    bytes += g.length;
    if (cell[1] != frame.style || !set_ok || bytes > kMoveBytes) return;
  }
  for (int x = frame.cursor_x; x < to_x; ++x) {
    const TerminalCodes::Glyph& g = codes.glyphs[row[static_cast<std::size_t>(x) * 2]];
    out.append(g.bytes, g.length);
  }
  frame.cursor_x = to_x;
}

// Black on grey, as the PC's own status lines: the note reads as the terminal's,
// not as part of the picture.
constexpr std::uint8_t kNoteAttribute = 0x70;

// One cell at the cursor, in its color and character set.
void PutCell(Frame& frame, std::uint8_t ch, std::uint8_t attr, const Viewport& view,
             const TerminalCodes& codes, std::string& out) {
  if (attr != frame.style) SetStyle(frame, attr, codes, out);
  const TerminalCodes::Glyph& g = codes.glyphs[ch];
  int line_set = g.line_set ? 1 : 0;
  if (line_set != frame.line_set && !codes.line_set_on.empty()) {
    out += g.line_set ? codes.line_set_on : codes.line_set_off;
    frame.line_set = line_set;
  }
  out.append(g.bytes, g.length);
  // At the right edge a terminal either waits to wrap or stays put: where the
  // cursor is then is not worth guessing.
  if (++frame.cursor_x >= view.columns) frame.cursor_y = frame.cursor_x = -1;
}

void AppendUtf8(TerminalCodes::Glyph& g, char32_t c) {
  if (c < 0x80) {
    g.bytes[0] = static_cast<char>(c);
    g.length = 1;
  } else if (c < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 3;
  }
}

}  // namespace

Viewport FollowCursor(const Viewport& previous, int model_rows, int term_rows, int term_columns,
                      int cursor_row, int cursor_column) {
  Viewport v;
  v.rows = std::clamp(term_rows, 0, model_rows);
  v.columns = std::clamp(term_columns, 0, static_cast<int>(PcConsole::kColumns));
  if (v.rows == 0 || v.columns == 0) return v;
  v.left = FollowAxis(previous.left, PcConsole::kColumns, v.columns, cursor_column);
  if (v.rows < model_rows && v.rows >= 2) {
    // The programs keep their prompts and readouts on the last row: it stays on
    // the terminal's last line, and the lines above follow the cursor over the
    // rest. With the cursor on the last row they show the rows just above it.
    v.pinned = model_rows;
    int above = v.rows - 1;
    v.top = cursor_row >= model_rows ? model_rows - above
                                     : FollowAxis(previous.top, model_rows - 1, above, cursor_row);
  } else {
    v.top = FollowAxis(previous.top, model_rows, v.rows, cursor_row);
  }
  return v;
}

Viewport ViewFor(const Viewport& previous, int model_rows, int term_rows, int term_columns,
                 CellPoint follow) {
  const bool fits = term_rows >= model_rows && term_columns >= PcConsole::kColumns;
  if (fits || term_rows < 2 || term_columns < 1)
    return FollowCursor(previous, model_rows, term_rows, term_columns, follow.row, follow.column);
  const int note = term_rows > model_rows ? model_rows : term_rows - 1;
  Viewport view = FollowCursor(previous, model_rows, std::min(term_rows - 1, model_rows),
                               term_columns, follow.row, follow.column);
  view.note = note;
  return view;
}

std::string SmallTerminalNote(int model_rows, int columns) {
  std::string note =
      "Terminal smaller than 80x" + std::to_string(model_rows) + "; the view follows the cursor";
  note.resize(static_cast<std::size_t>(std::max(0, columns)), ' ');
  return note;
}

int ModelRow(const Viewport& view, int y) {
  if (view.pinned != 0 && y == view.rows - 1) return view.pinned;
  return view.top + y;
}

int TerminalRow(const Viewport& view, int model_row) {
  if (view.pinned != 0 && model_row == view.pinned) return view.rows - 1;
  int y = model_row - view.top;
  int shown = view.pinned != 0 ? view.rows - 1 : view.rows;
  return y >= 0 && y < shown ? y : -1;
}

bool PlanRender(Frame& frame, const PcConsole& console, const Viewport& view,
                std::vector<CellUpdate>& updates) {
  bool full = !frame.valid || frame.rows != console.Rows() || !(frame.view == view);
  // A keystroke changes one row: the others are neither compared nor copied again.
  const bool known = !full && frame.source == &console;
  const std::uint8_t* video = console.Video();
  for (int y = 0; y < view.rows; ++y) {
    const int model_row = ModelRow(view, y);
    if (known && console.RowGeneration(model_row) <= frame.generation) continue;
    std::size_t row_at = static_cast<std::size_t>(model_row - 1) * PcConsole::kColumns * 2;
    std::size_t span_at = row_at + static_cast<std::size_t>(view.left - 1) * 2;
    // Most rows are unchanged between two drawings: one compare skips them.
    if (!full && std::memcmp(frame.video.data() + span_at, video + span_at,
                             static_cast<std::size_t>(view.columns) * 2) == 0) {
      continue;
    }
    for (int x = 0; x < view.columns; ++x) {
      std::size_t at = span_at + static_cast<std::size_t>(x) * 2;
      if (full || frame.video[at] != video[at] || frame.video[at + 1] != video[at + 1]) {
        updates.push_back(
            {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x), video[at], video[at + 1]});
      }
    }
    if (!full)
      std::copy(video + row_at, video + row_at + PcConsole::kColumns * 2,
                frame.video.begin() + row_at);
  }
  // Rows outside the view are taken too: a view that changes redraws everything anyway.
  if (full || !known) std::copy(video, video + PcConsole::kVideoBytes, frame.video.begin());
  frame.source = &console;
  frame.generation = console.Generation();
  bool erase = !frame.valid || frame.rows != console.Rows();
  frame.rows = console.Rows();
  frame.view = view;
  frame.valid = true;
  return erase;
}

int AnsiColor(int pc_color) {
  int c = pc_color & 7;
  return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2) | (pc_color & 8);
}

CellStyle StyleFor(std::uint8_t attr, ColorDepth depth) {
  CellStyle s;
  int fg = attr & 15;
  int bg = (attr >> 4) & 7;
  bool blink = (attr & 0x80) != 0;
  switch (depth) {
    case ColorDepth::kSixteen:
      s.fg = AnsiColor(fg);
      s.bg = AnsiColor(bg) | (blink ? 8 : 0);
      break;
    case ColorDepth::kEight:
      s.fg = AnsiColor(fg & 7);
      s.bg = AnsiColor(bg);
      s.bold = (fg & 8) != 0;
      s.blink = blink;
      break;
    case ColorDepth::kNone:
      s.bold = (fg & 8) != 0;
      s.blink = blink;
      s.reverse = bg != 0;
      break;
  }
  return s;
}

TerminalCodes XtermCodes(ColorDepth depth) {
  TerminalCodes c;
  c.depth = depth;
  c.clear = "\x1b[H\x1b[2J";
  c.sgr0 = "\x1b(B\x1b[m";
  c.bold = "\x1b[1m";
  c.blink = "\x1b[5m";
  c.reverse = "\x1b[7m";
  int n = depth == ColorDepth::kSixteen ? 16 : depth == ColorDepth::kEight ? 8 : 0;
  for (int i = 0; i < n; ++i) {
    std::string number = std::to_string(i & 7);
    c.foreground[static_cast<std::size_t>(i)] = (i < 8 ? "\x1b[3" : "\x1b[9") + number + "m";
    c.background[static_cast<std::size_t>(i)] = (i < 8 ? "\x1b[4" : "\x1b[10") + number + "m";
  }
  c.line_set_on = "\x1b(0";
  c.line_set_off = "\x1b(B";
  c.cursor_hidden = "\x1b[?25l";
  c.cursor_normal = "\x1b[?12l\x1b[?25h";
  c.cursor_block = "\x1b[?12;25h";
  JoinStyles(c);
  SetGlyphs(c, true, "");
  return c;
}

void JoinStyles(TerminalCodes& codes) {
  const CellStyle unknown{-1, -1, false, false, false};
  for (int a = 0; a < 256; ++a) {
    std::string& style = codes.styles[static_cast<std::size_t>(a)];
    style.clear();
    std::size_t open = std::string::npos;
    AddSgr(style, codes.sgr0, open);
    AddStyle(unknown, Style(static_cast<std::uint8_t>(a), codes.depth), codes, style, open);
  }
  int n = codes.depth == ColorDepth::kSixteen ? 16 : codes.depth == ColorDepth::kEight ? 8 : 0;
  for (int fg = 0; fg < n; ++fg) {
    for (int bg = 0; bg < n; ++bg) {
      std::string& pair = codes.color_pairs[static_cast<std::size_t>(fg * 16 + bg)];
      pair.clear();
      std::size_t open = std::string::npos;
      AddSgr(pair, codes.foreground[static_cast<std::size_t>(fg)], open);
      AddSgr(pair, codes.background[static_cast<std::size_t>(bg)], open);
    }
  }
}

void SetGlyphs(TerminalCodes& codes, bool utf8, const std::string& acsc) {
  for (int b = 0; b < 256; ++b) {
    auto ch = static_cast<std::uint8_t>(b);
    TerminalCodes::Glyph& g = codes.glyphs[ch];
    g = {};
    if (utf8) {
      AppendUtf8(g, Cp437ToUnicode(ch));
      continue;
    }
    if (char line = LineDrawingFallback(ch); line != 0 && !codes.line_set_on.empty()) {
      for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
        if (acsc[i] == line) {
          g.bytes[0] = acsc[i + 1];
          g.length = 1;
          g.line_set = true;
          break;
        }
      }
      if (g.length != 0) continue;
    }
    g.bytes[0] = AsciiFallback(ch);
    g.length = 1;
  }
}

void EncodeRender(Frame& frame, const PcConsole& console, const Viewport& view,
                  const TerminalCodes& codes, std::vector<CellUpdate>& scratch, std::string& out) {
  if (!frame.valid) {
    frame.cursor_y = frame.cursor_x = -1;
    frame.cursor_mode = -1;
    frame.style = -1;
    frame.line_set = -1;
  }
  scratch.clear();
  if (PlanRender(frame, console, view, scratch)) {
    std::size_t open = std::string::npos;
    AddSgr(out, codes.sgr0, open);
    out += codes.clear;
    frame.style = -1;
    frame.cursor_y = frame.cursor_x = -1;
    frame.note = -1;
  }
  for (const CellUpdate& u : scratch) {
    if (u.y == frame.cursor_y && u.x > frame.cursor_x && frame.cursor_x >= 0) {
      SkipUnchanged(frame, console, view, u.x, codes, out);
    }
    if (u.y != frame.cursor_y || u.x != frame.cursor_x) MoveTo(frame, u.y, u.x, codes, out);
    PutCell(frame, u.ch, u.attr, view, codes, out);
  }
  if (view.note >= 0 && frame.note != view.note) {
    MoveTo(frame, view.note, 0, codes, out);
    for (const char c : SmallTerminalNote(console.Rows(), view.columns))
      PutCell(frame, static_cast<std::uint8_t>(c), kNoteAttribute, view, codes, out);
    frame.note = view.note;
  }

  int y = TerminalRow(view, console.CursorRow());
  int x = console.CursorColumn() - view.left;
  bool in_view = y >= 0 && x >= 0 && x < view.columns;
  int mode = 0;
  if (console.CursorShown() && in_view) {
    mode = console.CursorEndLine() - console.CursorStartLine() >= 3 ? 2 : 1;
  }
  if (in_view && (y != frame.cursor_y || x != frame.cursor_x)) MoveTo(frame, y, x, codes, out);
  if (mode != frame.cursor_mode) {
    const std::string& shape =
        mode == 0   ? codes.cursor_hidden
        : mode == 2 ? (codes.cursor_block.empty() ? codes.cursor_normal : codes.cursor_block)
                    : codes.cursor_normal;
    out += shape;
    frame.cursor_mode = mode;
  }
}

}  // namespace natter
