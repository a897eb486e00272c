// The lean caller stream. The exact stream is parsed as a VT parses it; what the
// models follow (text, CR, BS, a line feed from the first column, cursor address
// and moves, SGR 0/1/5/7/30-37/40-47, erase to the end of the line) only changes the
// wanted screen, and the end of each piece sends the difference. Everything else is
// passed on in order, once the caller's screen matches the wanted one.
#include "door/line/lean_stream.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "platform/ascii.h"

namespace natter {
namespace {

constexpr char kEsc = '\x1b';
// An escape sequence longer than this is not one the models follow.
constexpr std::size_t kLongestSequence = 32;
// Scroll region moves of more rows than this are left to the cell difference.
constexpr int kMostScrolled = 3;

void AppendNumber(std::string& s, int n) {
  char digits[12];
  s.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

std::string Control(int n, char final_byte) {
  std::string s = "\x1b[";
  if (n != 1) AppendNumber(s, n);
  s += final_byte;
  return s;
}

std::string Address(int row, int column) {
  std::string s = "\x1b[";
  if (row != 1 || column != 1) AppendNumber(s, row);
  if (column != 1) {
    s += ';';
    AppendNumber(s, column);
  }
  s += 'H';
  return s;
}

// The numbers of a CSI's parameters; an empty one is -1.
std::vector<int> Params(std::string_view body) {
  std::vector<int> params;
  int value = -1;
  for (char c : body) {
    if (c == ';') {
      params.push_back(value);
      value = -1;
    } else {
      value = std::min((value < 0 ? 0 : value) * 10 + (c - '0'), 9999);
    }
  }
  params.push_back(value);
  return params;
}

int CountOf(int param) { return param <= 0 ? 1 : param; }

}  // namespace

bool ParseCallerOutput(std::string_view text, CallerOutput* output) {
  std::string lower;
  for (char c : text) lower += AsciiLower(c);
  if (lower == "exact") {
    *output = CallerOutput::kExact;
  } else if (lower == "lean") {
    *output = CallerOutput::kLean;
  } else {
    return false;
  }
  return true;
}

LeanStream::Attr LeanStream::Sgr::Pack() const {
  return static_cast<Attr>((bold ? 1 : 0) | (blink ? 2 : 0) | (reverse ? 4 : 0) | (fg << 3) |
                           (bg << 7));
}

LeanStream::Sgr LeanStream::Unpack(Attr attr) {
  Sgr s;
  s.bold = (attr & 1) != 0;
  s.blink = (attr & 2) != 0;
  s.reverse = (attr & 4) != 0;
  s.fg = static_cast<std::uint8_t>((attr >> 3) & 15);
  s.bg = static_cast<std::uint8_t>((attr >> 7) & 15);
  s.known = kAllParts;
  return s;
}

LeanStream::LeanStream() = default;

// A space shows its background, not its foreground: cells alike in all a caller can
// see are alike, so the door's spaces in two colours of one background are one.
bool LeanStream::Looks(const Cell& shown, const Cell& want) {
  if (shown.ch != want.ch) return false;
  if (shown.attr >= kStale || want.attr >= kStale) return shown.attr == want.attr;
  constexpr Attr kInk = 1 | (15 << 3);  // bold and the foreground
  constexpr Attr kReverse = 4;
  const bool blank = want.ch == ' ' && ((shown.attr | want.attr) & kReverse) == 0;
  return blank ? (shown.attr & ~kInk) == (want.attr & ~kInk) : shown.attr == want.attr;
}

// Writes a wanted cell where the cursor stands, in the colour that is set when the
// cell looks the same in it.
void LeanStream::Put(int row, int column, const Cell& want) {
  Sgr& sgr = shown_.sgr;
  if (!sgr.Full() || !Looks(Cell{want.ch, sgr.Pack()}, want)) SetAttr(want.attr);
  out_->push_back(static_cast<char>(want.ch));
  shown_.At(row, column) = Cell{want.ch, sgr.Pack()};
  if (column < kColumns)
    shown_.cursor = Cursor{Where::kKnown, row, column + 1};
  else
    shown_.cursor = Cursor{Where::kPastEnd, row, kColumns};
}

void LeanStream::Forget() {
  want_ = Screen{};
  shown_ = Screen{};
  dirty_.fill(false);
  any_dirty_ = false;
  held_.clear();
  after_lone_escape_ = false;
}

void LeanStream::Take(std::string_view exact, std::string* out) {
  out_ = out;
  for (char c : exact) Byte(static_cast<std::uint8_t>(c));
  if (!passing_) Render();
  out_ = nullptr;
}

void LeanStream::Byte(std::uint8_t b) {
  if (passing_) {
    out_->push_back(static_cast<char>(b));
    return;
  }
  const char c = static_cast<char>(b);
  if (!held_.empty()) {
    const bool csi = held_.size() >= 2 && held_[1] == '[';
    if (b == 0x1b) {
      // A sequence cut short by a new one (a caller who typed ESC): what the
      // terminal makes of the pair is passed on exactly as it came.
      PassOn(held_, Touches::kEverything);
      after_lone_escape_ = true;
      held_.assign(1, kEsc);
      return;
    }
    held_ += c;
    if (held_.size() == 2 && c == '[') return;
    const bool intermediate = b >= 0x20 && b <= 0x2f;
    const bool parameter = csi && b >= 0x30 && b <= 0x3f;
    const bool final_byte = csi ? b >= 0x40 && b <= 0x7e : b >= 0x30 && b <= 0x7e;
    if ((intermediate || parameter) && held_.size() < kLongestSequence) return;
    std::string seq;
    seq.swap(held_);
    if (!final_byte || after_lone_escape_) {
      after_lone_escape_ = false;
      PassOn(seq, final_byte ? Touches::kEverything : Touches::kModes);
    } else if (csi) {
      Csi(seq);
    } else {
      Sequence(seq);
    }
    return;
  }
  switch (b) {
    case 0x1b:
      held_.assign(1, kEsc);
      return;
    case '\a':
      Emit("\a");
      return;
    case '\r':
      if (want_.cursor.where == Where::kKnown) {
        want_.cursor.column = 1;
      } else {
        PassOn("\r", Touches::kCursor);
      }
      return;
    case '\b':
      if (want_.cursor.where == Where::kKnown) {
        want_.cursor.column = std::max(1, want_.cursor.column - 1);
      } else {
        PassOn("\b", Touches::kCursor);
      }
      return;
    case '\n': {
      const Cursor& at = want_.cursor;
      if (at.where == Where::kKnown && at.row < kRows && at.column == 1) {
        ++want_.cursor.row;
      } else {
        // Where a line feed leaves the column is the terminal's; at the bottom it scrolls.
        const bool may_scroll = at.where != Where::kKnown || at.row == kRows;
        PassOn("\n", may_scroll ? Touches::kScreen : Touches::kCursor);
      }
      return;
    }
    case 0x0e:
    case 0x0f:
      PassOn(std::string(1, c), Touches::kModes);  // a character set shifted
      return;
    default:
      break;
  }
  if (b < 0x20 || b == 0x7f) {
    PassOn(std::string(1, c), Touches::kScreen);
    return;
  }
  Text(b);
}

void LeanStream::Sequence(std::string_view seq) {
  switch (seq.size() == 2 ? seq[1] : 0) {
    case '7':  // DECSC
    case '=':
    case '>':
      PassOn(seq, Touches::kNothing);
      return;
    case '8':  // DECRC
      PassOn(seq, Touches::kCursor);
      return;
    case 'D':  // IND
    case 'E':  // NEL
    case 'M':  // RI
      PassOn(seq, Touches::kScreen);
      return;
    default:
      // Character sets, resets and the rest change what later bytes mean.
      PassOn(seq, Touches::kModes);
      return;
  }
}

void LeanStream::Csi(std::string_view seq) {
  const char final_byte = seq.back();
  const std::string_view body = seq.substr(2, seq.size() - 3);
  const bool plain = std::all_of(body.begin(), body.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
  if (!plain) {
    // DECTCEM shows or hides the cursor and nothing else.
    if (body == "?25" && (final_byte == 'h' || final_byte == 'l'))
      Emit(seq);
    else
      PassOn(seq, Touches::kModes);
    return;
  }
  const std::vector<int> p = Params(body);
  switch (final_byte) {
    case 'H':  // CUP
    case 'f':  // HVP
      if (p.size() <= 2) {
        const int row = CountOf(p[0]);
        const int column = p.size() > 1 ? CountOf(p[1]) : 1;
        if (row <= kRows && column <= kColumns) {
          want_.cursor = Cursor{Where::kKnown, row, column};
          return;
        }
      }
      PassOn(seq, Touches::kCursor);  // a row the terminal may not have
      return;
    case 'A':  // CUU
    case 'B':  // CUD
    case 'C':  // CUF
    case 'D':  // CUB
      if (p.size() == 1 && want_.cursor.where == Where::kKnown &&
          Relative(final_byte, CountOf(p[0])))
        return;
      PassOn(seq, Touches::kCursor);
      return;
    case 'm':  // SGR
      Graphics(seq, p);
      return;
    case 'K':  // EL
      EraseLine(seq, p.size() == 1 ? std::max(0, p[0]) : -1);
      return;
    case 'n':  // DSR: the answer tells where the cursor is
    case 's':  // SCOSC
      PassOn(seq, Touches::kNothing);
      return;
    case 'u':  // SCORC
      PassOn(seq, Touches::kCursor);
      return;
    case 'J':  // ED
    case '@':  // ICH
    case 'E':  // CNL
    case 'F':  // CPL
    case 'G':  // CHA
    case 'I':  // CHT
    case 'L':  // IL
    case 'P':  // DCH
    case 'S':  // SU
    case 'T':  // SD
    case 'X':  // ECH
    case 'Z':  // CBT
    case 'd':  // VPA
      PassOn(seq, Touches::kScreen);
      return;
    default:
      // Modes, margins, music, repeats: later bytes would mean something else.
      PassOn(seq, Touches::kModes);
      return;
  }
}

bool LeanStream::Relative(char final_byte, int count) {
  Cursor& at = want_.cursor;
  switch (final_byte) {
    case 'A':
      at.row = std::max(1, at.row - count);
      return true;
    case 'B':
      // Past the rows every caller has, the terminal's height decides.
      if (at.row + count > kRows) return false;
      at.row += count;
      return true;
    case 'C':
      at.column = std::min(kColumns, at.column + count);
      return true;
    default:
      at.column = std::max(1, at.column - count);
      return true;
  }
}

void LeanStream::Text(std::uint8_t ch) {
  Cursor& at = want_.cursor;
  const bool corner = at.row == kRows && at.column == kColumns;
  if (at.where == Where::kKnown && !corner && want_.sgr.Full()) {
    want_.At(at.row, at.column) = Cell{ch, want_.sgr.Pack()};
    MarkDirty(at.row);
    if (at.column < kColumns)
      ++at.column;
    else
      at.where = Where::kPastEnd;
    return;
  }
  const std::string raw(1, static_cast<char>(ch));
  if (at.where != Where::kKnown || corner) {
    // Where it lands, or whether the screen scrolls, is the terminal's.
    PassOn(raw, Touches::kScreen);
    return;
  }
  // A colour the models do not know: the cell is unknown, the cursor is not.
  const Cursor next = at.column < kColumns ? Cursor{Where::kKnown, at.row, at.column + 1}
                                           : Cursor{Where::kPastEnd, at.row, kColumns};
  const int row = at.row, column = at.column;
  PassOn(raw, Touches::kNothing);
  Unknown(row, column, column);
  want_.cursor = shown_.cursor = next;
}

void LeanStream::Graphics(std::string_view seq, const std::vector<int>& params) {
  Sgr s = want_.sgr;
  for (int p : params) {
    if (p <= 0) {
      s = Sgr{};
      s.known = kAllParts;
    } else if (p == 1) {
      s.bold = true;
      s.known |= kBold;
    } else if (p == 5) {
      s.blink = true;
      s.known |= kBlink;
    } else if (p == 7) {
      s.reverse = true;
      s.known |= kReverse;
    } else if (p >= 30 && p <= 37) {
      s.fg = static_cast<std::uint8_t>(p - 30);
      s.known |= kFg;
    } else if (p >= 40 && p <= 47) {
      s.bg = static_cast<std::uint8_t>(p - 40);
      s.known |= kBg;
    } else {
      // Underline, 256 colours and the like: both terminals get the sequence as it
      // came, and what their colours are is no longer known.
      PassOn(seq, Touches::kNothing);
      want_.sgr = shown_.sgr = Sgr{};
      return;
    }
  }
  want_.sgr = s;
}

void LeanStream::EraseLine(std::string_view seq, int how) {
  const Cursor at = want_.cursor;
  if (how == 0 && at.where == Where::kKnown && want_.sgr.Full() && !want_.sgr.reverse) {
    const Cell blank{' ', want_.sgr.Pack()};
    for (int column = at.column; column <= kColumns; ++column) want_.At(at.row, column) = blank;
    MarkDirty(at.row);
    return;
  }
  PassOn(seq, Touches::kNothing);
  if (at.where != Where::kKnown || how < 0 || how > 2) {
    UnknownEverywhere();
  } else {
    Unknown(at.row, how == 0 ? at.column : 1, how == 1 ? at.column : kColumns);
  }
}

void LeanStream::MarkDirty(int row) {
  dirty_[row] = true;
  any_dirty_ = true;
}

void LeanStream::PassOn(std::string_view raw, Touches touches) {
  Render();
  SendWantedSgr();
  Emit(raw);
  switch (touches) {
    case Touches::kNothing:
      break;
    case Touches::kCursor:
      want_.cursor.where = shown_.cursor.where = Where::kUnknown;
      break;
    case Touches::kScreen:
      UnknownEverywhere();
      break;
    case Touches::kEverything:
      UnknownEverywhere();
      want_.sgr = shown_.sgr = Sgr{};
      break;
    case Touches::kModes:
      passing_ = true;
      break;
  }
}

void LeanStream::Unknown(int row, int from, int to) {
  for (int column = from; column <= to; ++column)
    want_.At(row, column).attr = shown_.At(row, column).attr = kUnknown;
}

void LeanStream::UnknownEverywhere() {
  for (Screen* s : {&want_, &shown_}) {
    for (Cell& cell : s->cells) cell.attr = kUnknown;
    s->cursor.where = Where::kUnknown;
  }
  dirty_.fill(false);
  any_dirty_ = false;
}

void LeanStream::Render() {
  // Moving rows pays only where several changed at once (a box that scrolled).
  if (any_dirty_ && want_.cursor.where != Where::kUnknown &&
      std::count(dirty_.begin(), dirty_.end(), true) >= 2) {
    // Two boxes may both have scrolled; rows once moved are not moved again.
    std::array<bool, kRows + 1> moved{};
    for (int i = 0; i < 2 && ScrollIfCheaper(moved); ++i) {
    }
  }
  if (any_dirty_) {
    for (int row = 1; row <= kRows; ++row)
      if (dirty_[row]) DrawRow(row);
    dirty_.fill(false);
    any_dirty_ = false;
  }
  SendCursor();
}

// Cells of row that the caller is still to be sent.
int LeanStream::Changed(int row, int from) const {
  int n = 0;
  for (int column = from; column <= kColumns; ++column) {
    const Cell& w = want_.At(row, column);
    if (w.attr != kUnknown && !Looks(shown_.At(row, column), w)) ++n;
  }
  return n;
}

// About what sending row's changed cells costs: each cell, and a cursor move for
// each run of them.
int LeanStream::DrawCost(int want_row, int shown_row) const {
  constexpr int kMove = 4;
  int cost = 0, gap = kMove;
  for (int column = 1; column <= kColumns; ++column) {
    const Cell& w = want_.At(want_row, column);
    if (w.attr == kUnknown || Looks(shown_.At(shown_row, column), w)) {
      ++gap;
      continue;
    }
    cost += 1 + (gap >= kMove ? kMove : gap);
    gap = 0;
  }
  return cost;
}

// The first column from which the wanted row is spaces of one colour to its end.
int LeanStream::BlankFrom(int row) const {
  const Cell last = want_.At(row, kColumns);
  if (last.ch != ' ' || last.attr == kUnknown) return kColumns + 1;
  int column = kColumns;
  while (column > 1 && Looks(want_.At(row, column - 1), last)) --column;
  return column;
}

bool LeanStream::Known(const Screen& s, int row) const {
  for (int column = 1; column <= kColumns; ++column)
    if (s.At(row, column).attr == kUnknown) return false;
  return true;
}

// Rows that the wanted screen has much as the caller's screen has them k rows
// lower (k > 0) or higher (k < 0), moved there with a scroll region when that
// costs less than sending their cells. Only rows the models know whole are moved;
// the cells still differing and the rows the region frees are written afterwards.
bool LeanStream::ScrollIfCheaper(std::array<bool, kRows + 1>& moved) {
  struct Move {
    int top = 0, bottom = 0, k = 0, saving = 0;
  } best;
  std::array<bool, kRows + 1> want_known{}, shown_known{};
  for (int r = 1; r <= kRows; ++r) {
    want_known[r] = Known(want_, r);
    shown_known[r] = Known(shown_, r);
  }
  for (int k = -kMostScrolled; k <= kMostScrolled; ++k) {
    if (k == 0) continue;
    // What each row saves when it comes from k rows away rather than as it is; the
    // best run of rows (whose cells still differing are written afterwards).
    int run_gain = 0, run_from = 0;
    for (int r = std::max(1, 1 - k); r <= std::min(kRows, kRows - k) + 1; ++r) {
      const bool valid = r <= std::min(kRows, kRows - k) && want_known[r] && shown_known[r + k] &&
                         !moved[r] && !moved[r + k];
      if (!valid) {
        run_gain = 0;
        continue;
      }
      const int gain = DrawCost(r, r) - DrawCost(r, r + k);
      if (run_gain <= 0) {
        run_gain = 0;
        run_from = r;
      }
      run_gain += gain;
      if (run_gain <= 0) continue;
      Move m;
      m.k = k;
      m.top = k > 0 ? run_from : run_from + k;
      m.bottom = k > 0 ? r + k : r;
      const int freed_from = k > 0 ? r + 1 : m.top;
      const int freed_to = k > 0 ? m.bottom : run_from - 1;
      bool whole = true;
      int saving = run_gain;
      for (int f = freed_from; f <= freed_to; ++f) {
        whole = whole && want_known[f] && !moved[f];
        saving += DrawCost(f, f) - (BlankFrom(f) + 8);
      }
      const int cost = 12 + std::abs(k) * (k > 0 ? 1 : 2) + 8;
      m.saving = saving - cost;
      if (whole && m.saving > best.saving) best = m;
    }
  }
  if (best.saving <= 0) return false;

  std::string seq = "\x1b[";
  AppendNumber(seq, best.top);
  seq += ';';
  AppendNumber(seq, best.bottom);
  seq += 'r';
  const int n = std::abs(best.k);
  if (best.k > 0) {
    seq += Address(best.bottom, 1);
    seq.append(static_cast<std::size_t>(n), '\n');
  } else {
    seq += Address(best.top, 1);
    for (int i = 0; i < n; ++i) seq += "\x1bM";
  }
  seq += "\x1b[r";
  Emit(seq);

  auto copy_row = [this](int to, int from) {
    std::copy_n(&shown_.At(from, 1), kColumns, &shown_.At(to, 1));
  };
  if (best.k > 0) {
    for (int r = best.top; r <= best.bottom - n; ++r) copy_row(r, r + n);
  } else {
    for (int r = best.bottom; r >= best.top + n; --r) copy_row(r, r - n);
  }
  const int freed_from = best.k > 0 ? best.bottom - n + 1 : best.top;
  for (int r = freed_from; r < freed_from + n; ++r) {
    // The new rows' colour is the terminal's (background colour erase or not).
    for (int column = 1; column <= kColumns; ++column) shown_.At(r, column).attr = kStale;
  }
  for (int r = best.top; r <= best.bottom; ++r) {
    MarkDirty(r);
    moved[r] = true;
  }
  // Setting the margins moved the cursor home, or wherever the terminal puts it.
  shown_.cursor.where = Where::kUnknown;
  return true;
}

void LeanStream::DrawRow(int row) {
  const int blank_from = BlankFrom(row);
  for (int column = 1; column <= kColumns; ++column) {
    const Cell& w = want_.At(row, column);
    if (w.attr == kUnknown || Looks(shown_.At(row, column), w)) continue;
    // The rest of the row in one colour's spaces: one erase is cheaper than
    // sending them, on a terminal that erases in the current colour.
    if (column >= blank_from && !Unpack(w.attr).reverse && Changed(row, column) > 3) {
      GoTo(row, column);
      if (!shown_.sgr.Full() || !Looks(Cell{' ', shown_.sgr.Pack()}, w)) SetAttr(w.attr);
      Emit("\x1b[K");
      const Cell blank{' ', shown_.sgr.Pack()};
      for (int c = column; c <= kColumns; ++c) shown_.At(row, c) = blank;
      return;
    }
    GoTo(row, column);
    Put(row, column, w);
  }
}

void LeanStream::SendCursor() {
  const Cursor& w = want_.cursor;
  if (w.where == Where::kKnown) {
    GoTo(w.row, w.column);
  } else if (w.where == Where::kPastEnd && !(shown_.cursor == w)) {
    // Only a write of the last column leaves the terminal's wrap where it is.
    GoTo(w.row, kColumns);
    Put(w.row, kColumns, want_.At(w.row, kColumns));
  }
}

void LeanStream::GoTo(int row, int column) {
  Cursor& at = shown_.cursor;
  if (at.where == Where::kKnown && at.row == row && at.column == column) return;
  std::string best = Address(row, column);
  auto consider = [&best](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  if (at.where == Where::kKnown && at.row == row) {
    if (column == 1) consider("\r");
    if (column < at.column) {
      const int n = at.column - column;
      consider(n <= 3 ? std::string(static_cast<std::size_t>(n), '\b') : Control(n, 'D'));
    } else {
      consider(Control(column - at.column, 'C'));
      // Cells the caller has already, written again in the colour that is set.
      std::string through;
      const bool full = shown_.sgr.Full();
      for (int c = at.column; c < column && full; ++c) {
        const Cell& w = want_.At(row, c);
        if (w.attr == kUnknown || !Looks(shown_.At(row, c), w) ||
            !Looks(Cell{w.ch, shown_.sgr.Pack()}, w)) {
          through.clear();
          break;
        }
        through.push_back(static_cast<char>(w.ch));
      }
      if (!through.empty() && through.size() < best.size()) {
        for (int c = at.column; c < column; ++c)
          shown_.At(row, c) = Cell{want_.At(row, c).ch, shown_.sgr.Pack()};
        consider(through);
      }
    }
  } else if (at.where == Where::kKnown && row == at.row + 1 && at.row < kRows) {
    consider("\r\n" + (column > 1 ? Control(column - 1, 'C') : std::string()));
  }
  Emit(best);
  at = Cursor{Where::kKnown, row, column};
}

void LeanStream::SetAttr(Attr attr) {
  Sgr& s = shown_.sgr;
  if (s.Full() && s.Pack() == attr) return;
  const Sgr t = Unpack(attr);
  std::string full = "\x1b[0";
  auto part = [](std::string& seq, int n) {
    if (seq.size() > 2) seq += ';';
    AppendNumber(seq, n);
  };
  if (t.bold) part(full, 1);
  if (t.blink) part(full, 5);
  if (t.reverse) part(full, 7);
  if (t.fg != 9) part(full, 30 + t.fg);
  if (t.bg != 9) part(full, 40 + t.bg);
  full += 'm';
  std::string best = full;
  const bool only_adds = s.Full() && (t.bold || !s.bold) && (t.blink || !s.blink) &&
                         (t.reverse || !s.reverse) && (t.fg != 9 || s.fg == 9) &&
                         (t.bg != 9 || s.bg == 9);
  if (only_adds) {
    std::string changes = "\x1b[";
    if (t.bold && !s.bold) part(changes, 1);
    if (t.blink && !s.blink) part(changes, 5);
    if (t.reverse && !s.reverse) part(changes, 7);
    if (t.fg != s.fg) part(changes, 30 + t.fg);
    if (t.bg != s.bg) part(changes, 40 + t.bg);
    changes += 'm';
    if (changes.size() < best.size()) best = changes;
  }
  Emit(best);
  s = t;
}

void LeanStream::SendWantedSgr() {
  const Sgr& w = want_.sgr;
  if (w.Full()) {
    SetAttr(w.Pack());
    return;
  }
  // Only parts set since the colours became unknown, each of them turned on, are
  // known: sending those leaves the unknown ones alike on both terminals.
  Sgr& s = shown_.sgr;
  std::string seq = "\x1b[";
  auto part = [&seq](int n) {
    if (seq.size() > 2) seq += ';';
    AppendNumber(seq, n);
  };
  auto differs = [&](std::uint8_t bit, bool same) {
    return (w.known & bit) && (!(s.known & bit) || !same);
  };
  if (differs(kBold, s.bold == w.bold) && w.bold) part(1);
  if (differs(kBlink, s.blink == w.blink) && w.blink) part(5);
  if (differs(kReverse, s.reverse == w.reverse) && w.reverse) part(7);
  if (differs(kFg, s.fg == w.fg)) part(30 + w.fg);
  if (differs(kBg, s.bg == w.bg)) part(40 + w.bg);
  if (seq.size() > 2) Emit(seq + 'm');
  s = w;
}

}  // namespace natter
