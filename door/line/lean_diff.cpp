#include "door/line/lean_diff.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace natter::lean {
namespace {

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

// Sets the caller's colours to attr, by the shorter of a full SGR and one that only
// adds to what is set.
void SetAttr(const Attr& t, Sgr& shown, std::string& out) {
  if (shown.Full() && shown.attr == t) return;
  const Attr& s = shown.attr;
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
  const bool only_adds = shown.Full() && (t.bold || !s.bold) && (t.blink || !s.blink) &&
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
  out += best;
  shown = Sgr{t, Sgr::kAll};
}

// One render: the wanted screen, the caller's, and the bytes between them.
class Diff {
 public:
  Diff(const Screen& want, Screen& shown, Rows changed, std::string& out)
      : want_(want), shown_(shown), dirty_(changed), out_(out) {}

  void Run();

 private:
  int Changed(int row, int from) const;
  int DrawCost(int want_row, int shown_row) const;
  int BlankFrom(int row) const;
  bool ScrollIfCheaper(Rows& moved);
  void DrawRow(int row);
  void Put(int row, int column, const Cell& want);
  void SendCursor();
  void GoTo(int row, int column);

  const Screen& want_;
  Screen& shown_;
  Rows dirty_;
  std::string& out_;
};

void Diff::Run() {
  // Moving rows pays only where several changed at once (a box that scrolled).
  if (want_.cursor.where != Where::kUnknown &&
      std::count(dirty_.begin(), dirty_.end(), true) >= 2) {
    // Two boxes may both have scrolled; rows once moved are not moved again.
    Rows moved{};
    for (int i = 0; i < 2 && ScrollIfCheaper(moved); ++i) {
    }
  }
  for (int row = 1; row <= kRows; ++row)
    if (dirty_[row]) DrawRow(row);
  SendCursor();
}

// Cells of row that the caller is still to be sent.
int Diff::Changed(int row, int from) const {
  int n = 0;
  for (int column = from; column <= kColumns; ++column) {
    const Cell& w = want_.At(row, column);
    if (w.IsKnown() && !Looks(shown_.At(row, column), w)) ++n;
  }
  return n;
}

// About what sending row's changed cells costs: each cell, and a cursor move for
// each run of them.
int Diff::DrawCost(int want_row, int shown_row) const {
  constexpr int kMove = 4;
  int cost = 0, gap = kMove;
  for (int column = 1; column <= kColumns; ++column) {
    const Cell& w = want_.At(want_row, column);
    if (!w.IsKnown() || Looks(shown_.At(shown_row, column), w)) {
      ++gap;
      continue;
    }
    cost += 1 + (gap >= kMove ? kMove : gap);
    gap = 0;
  }
  return cost;
}

// The first column from which the wanted row is spaces of one colour to its end.
int Diff::BlankFrom(int row) const {
  const Cell& last = want_.At(row, kColumns);
  if (last.ch != ' ' || !last.IsKnown()) return kColumns + 1;
  int column = kColumns;
  while (column > 1 && Looks(want_.At(row, column - 1), last)) --column;
  return column;
}

// Rows that the wanted screen has much as the caller's screen has them k rows
// lower (k > 0) or higher (k < 0), moved there with a scroll region when that
// costs less than sending their cells. Only rows the models know whole are moved;
// the cells still differing and the rows the region frees are written afterwards.
bool Diff::ScrollIfCheaper(Rows& moved) {
  struct Move {
    int top = 0, bottom = 0, k = 0, saving = 0;
  } best;
  Rows want_known{}, shown_known{};
  for (int r = 1; r <= kRows; ++r) {
    want_known[r] = want_.RowKnown(r);
    shown_known[r] = shown_.RowKnown(r);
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
  out_ += seq;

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
    for (int column = 1; column <= kColumns; ++column)
      shown_.At(r, column).state = Cell::State::kStale;
  }
  for (int r = best.top; r <= best.bottom; ++r) {
    dirty_[r] = true;
    moved[r] = true;
  }
  // Setting the margins moved the cursor home, or wherever the terminal puts it.
  shown_.cursor.where = Where::kUnknown;
  return true;
}

void Diff::DrawRow(int row) {
  const int blank_from = BlankFrom(row);
  for (int column = 1; column <= kColumns; ++column) {
    const Cell& w = want_.At(row, column);
    if (!w.IsKnown() || Looks(shown_.At(row, column), w)) continue;
    // The rest of the row in one colour's spaces: one erase is cheaper than
    // sending them, on a terminal that erases in the current colour.
    if (column >= blank_from && !w.attr.reverse && Changed(row, column) > 3) {
      GoTo(row, column);
      if (!shown_.sgr.Full() || !Looks(Cell::Known(' ', shown_.sgr.attr), w))
        SetAttr(w.attr, shown_.sgr, out_);
      out_ += "\x1b[K";
      const Cell blank = Cell::Known(' ', shown_.sgr.attr);
      for (int c = column; c <= kColumns; ++c) shown_.At(row, c) = blank;
      return;
    }
    GoTo(row, column);
    Put(row, column, w);
  }
}

// Writes a wanted cell where the cursor stands, in the colour that is set when the
// cell looks the same in it.
void Diff::Put(int row, int column, const Cell& want) {
  Sgr& sgr = shown_.sgr;
  if (!sgr.Full() || !Looks(Cell::Known(want.ch, sgr.attr), want)) SetAttr(want.attr, sgr, out_);
  out_.push_back(static_cast<char>(want.ch));
  shown_.At(row, column) = Cell::Known(want.ch, sgr.attr);
  if (column < kColumns)
    shown_.cursor = Cursor{Where::kKnown, row, column + 1};
  else
    shown_.cursor = Cursor{Where::kPastEnd, row, kColumns};
}

void Diff::SendCursor() {
  const Cursor& w = want_.cursor;
  if (w.where == Where::kKnown) {
    GoTo(w.row, w.column);
  } else if (w.where == Where::kPastEnd && !(shown_.cursor == w)) {
    // Only a write of the last column leaves the terminal's wrap where it is.
    GoTo(w.row, kColumns);
    Put(w.row, kColumns, want_.At(w.row, kColumns));
  }
}

void Diff::GoTo(int row, int column) {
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
        if (!w.IsKnown() || !Looks(shown_.At(row, c), w) ||
            !Looks(Cell::Known(w.ch, shown_.sgr.attr), w)) {
          through.clear();
          break;
        }
        through.push_back(static_cast<char>(w.ch));
      }
      if (!through.empty() && through.size() < best.size()) {
        for (int c = at.column; c < column; ++c)
          shown_.At(row, c) = Cell::Known(want_.At(row, c).ch, shown_.sgr.attr);
        consider(through);
      }
    }
  } else if (at.where == Where::kKnown && row == at.row + 1 && at.row < kRows) {
    consider("\r\n" + (column > 1 ? Control(column - 1, 'C') : std::string()));
  }
  out_ += best;
  at = Cursor{Where::kKnown, row, column};
}

}  // namespace

void Render(const Screen& want, Screen& shown, Rows changed, std::string& out) {
  Diff(want, shown, changed, out).Run();
}

void SendSgr(const Sgr& want, Sgr& shown, std::string& out) {
  if (want.Full()) {
    SetAttr(want.attr, shown, out);
    return;
  }
  // Only parts set since the colours became unknown, each of them turned on, are
  // known: sending those leaves the unknown ones alike on both terminals.
  const Attr& w = want.attr;
  const Attr& s = shown.attr;
  std::string seq = "\x1b[";
  auto part = [&seq](int n) {
    if (seq.size() > 2) seq += ';';
    AppendNumber(seq, n);
  };
  auto differs = [&](std::uint8_t bit, bool same) {
    return (want.known & bit) && (!(shown.known & bit) || !same);
  };
  if (differs(Sgr::kBold, s.bold == w.bold) && w.bold) part(1);
  if (differs(Sgr::kBlink, s.blink == w.blink) && w.blink) part(5);
  if (differs(Sgr::kReverse, s.reverse == w.reverse) && w.reverse) part(7);
  if (differs(Sgr::kFg, s.fg == w.fg)) part(30 + w.fg);
  if (differs(Sgr::kBg, s.bg == w.bg)) part(40 + w.bg);
  if (seq.size() > 2) out += seq + 'm';
  shown = want;
}

}  // namespace natter::lean
