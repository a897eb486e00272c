#include "door/line/lean_diff.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

namespace natter::lean {
namespace {

// Row moves of more rows than this are left to the cell difference.
constexpr int kMostScrolled = 3;
// About what addressing the cursor costs after a move left it unknown.
constexpr int kAddress = 8;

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

// Sets the caller's colors to attr, by the shorter of a full SGR and one that only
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

// Sets colors in which want looks as it should: for a blank, whose ink does not
// show, the ink set may stay when that is shorter.
void SetCellAttr(const Cell& want, Sgr& shown, std::string& out) {
  if (want.ch != ' ' || want.attr.reverse || !shown.Full()) {
    SetAttr(want.attr, shown, out);
    return;
  }
  Attr keep = want.attr;
  keep.fg = shown.attr.fg;
  keep.bold = shown.attr.bold;
  std::string with_ink, keeping;
  Sgr a = shown, b = shown;
  SetAttr(want.attr, a, with_ink);
  SetAttr(keep, b, keeping);
  const bool keep_ink = keeping.size() < with_ink.size();
  out += keep_ink ? keeping : with_ink;
  shown = keep_ink ? b : a;
}

// One render: the wanted screen, the caller's, and the bytes between them.
class Diff {
 public:
  // runs: how rows to move are sought. Every run of rows finds the best single
  // move; growing one run while it pays leaves room for a second move (a box
  // whose wrapped lines moved by different amounts).
  enum class Runs { kEvery, kGrown };
  Diff(const Screen& want, Screen& shown, Rows changed, Terminal terminal, Runs runs,
       std::string& out)
      : want_(want), shown_(shown), dirty_(changed), terminal_(terminal), runs_(runs), out_(out) {}

  void Run();

 private:
  // One row of the caller's screen with the cursor, the colors and the bytes sent
  // so far, for trying a way of drawing and taking it back.
  struct Saved {
    std::array<Cell, kColumns> cells;
    Cursor cursor;
    Sgr sgr;
    std::size_t sent;
  };
  Saved Save(int row) const;
  void Restore(int row, const Saved& saved);

  int Changed(int row, int from) const;
  int DrawCost(int want_row, int shown_row) const;
  int FreshCost(int row, bool reset);
  std::string MoveSequence(int top, int bottom, int k) const;
  bool MoveRowsIfCheaper(Rows& moved);
  void DrawCells(int row, int from, bool may_erase, bool tried = false);
  int BlankRun(int row, int column) const;
  bool Erasable(int row, int column) const;
  bool ErasePays(int row, int column);
  void Erase(int row, int column);
  void Put(int row, int column, const Cell& want);
  void SendCursor();
  void GoTo(int row, int column);

  const Screen& want_;
  Screen& shown_;
  Rows dirty_;
  Terminal terminal_;
  Runs runs_;
  std::string& out_;
  // FreshCost + 1, 0 until known; [1] after a reset.
  std::array<std::array<int, kRows + 1>, 2> fresh_cost_{};
  int trials_ = 0;  // erases being weighed, one inside another
};

void Diff::Run() {
  // Moving rows pays only where several changed at once (a box that scrolled).
  if (want_.cursor.where != Where::kUnknown &&
      std::count(dirty_.begin(), dirty_.end(), true) >= 2) {
    // Two boxes may both have scrolled; rows once moved are not moved again.
    Rows moved{};
    for (int i = 0; i < 2 && MoveRowsIfCheaper(moved); ++i) {
    }
  }
  for (int row = 1; row <= kRows; ++row)
    if (dirty_[row]) DrawCells(row, 1, true);
  SendCursor();
}

Diff::Saved Diff::Save(int row) const {
  Saved saved{{}, shown_.cursor, shown_.sgr, out_.size()};
  std::copy_n(&shown_.At(row, 1), kColumns, saved.cells.begin());
  return saved;
}

void Diff::Restore(int row, const Saved& saved) {
  std::copy_n(saved.cells.begin(), kColumns, &shown_.At(row, 1));
  shown_.cursor = saved.cursor;
  shown_.sgr = saved.sgr;
  out_.resize(saved.sent);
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

// What drawing the wanted row costs where a move left the caller's row blank, in
// colors not known or (reset) in the default ones, and the cursor somewhere: drawn
// on trial and taken back.
int Diff::FreshCost(int row, bool reset) {
  int& cost = fresh_cost_[reset ? 1 : 0][row];
  if (cost == 0) {
    const Saved saved = Save(row);
    for (int column = 1; column <= kColumns; ++column) {
      if (reset)
        shown_.At(row, column) = Cell::Known(' ', Attr{});
      else
        shown_.At(row, column).state = Cell::State::kStale;
    }
    if (reset) shown_.sgr = Sgr::Reset();
    shown_.cursor.where = Where::kUnknown;
    DrawCells(row, 1, true);
    cost = static_cast<int>(out_.size() - saved.sent) + 1;
    Restore(row, saved);
  }
  return cost - 1;
}

// The bytes that move rows top to bottom up by k (k > 0) or down by -k, the rows
// freed blank. A VT-class terminal scrolls a region (a line feed at its foot or a
// reverse index at its head); an ANSI-BBS one deletes rows at one end and inserts
// as many at the other, which leaves every row outside as it was.
std::string Diff::MoveSequence(int top, int bottom, int k) const {
  const int n = std::abs(k);
  std::string seq;
  if (terminal_ == Terminal::kVt) {
    seq = "\x1b[";
    AppendNumber(seq, top);
    seq += ';';
    AppendNumber(seq, bottom);
    seq += 'r';
    if (k > 0) {
      seq += Address(bottom, 1);
      seq.append(static_cast<std::size_t>(n), '\n');
    } else {
      seq += Address(top, 1);
      for (int i = 0; i < n; ++i) seq += "\x1bM";
    }
    seq += "\x1b[r";
    return seq;
  }
  // Deleting first: the rows inserted then push off only the blank ones it added
  // at the foot of the screen.
  const int deleted_at = k > 0 ? top : bottom - n + 1;
  const int inserted_at = k > 0 ? bottom - n + 1 : top;
  seq = Address(deleted_at, 1) + Control(n, 'M');    // DL
  seq += Address(inserted_at, 1) + Control(n, 'L');  // IL
  return seq;
}

// Rows that the wanted screen has much as the caller's screen has them k rows
// lower (k > 0) or higher (k < 0), moved there when that costs less than sending
// their cells. Only rows the models know whole are moved; the cells still
// differing and the rows the move frees are written afterwards.
bool Diff::MoveRowsIfCheaper(Rows& moved) {
  struct Move {
    int top = 0, bottom = 0, k = 0, saving = 0;
    bool reset = false;  // the colors reset first, so the rows freed are blank in them
  } best;
  // A terminal frees rows blank in the current colors, or in the default ones:
  // with those set, either way they are blank in the default colors.
  const bool reset_already = shown_.sgr.Full() && shown_.sgr.attr == Attr{};
  const int reset_cost = reset_already ? 0 : 4;
  Rows want_known{}, shown_known{};
  for (int r = 1; r <= kRows; ++r) {
    want_known[r] = want_.RowKnown(r);
    shown_known[r] = shown_.RowKnown(r);
  }
  for (int k = -kMostScrolled; k <= kMostScrolled; ++k) {
    if (k == 0) continue;
    // What each row saves when it comes from k rows away rather than as it is; then
    // every run of such rows (whose cells still differing are written afterwards).
    std::array<int, kRows + 1> gain{};
    Rows valid{};
    for (int r = std::max(1, 1 - k); r <= std::min(kRows, kRows - k); ++r) {
      valid[r] = want_known[r] && shown_known[r + k] && !moved[r] && !moved[r + k];
      if (valid[r]) gain[r] = DrawCost(r, r) - DrawCost(r, r + k);
    }
    // The move of rows from to r (those that come from k rows away), weighed.
    auto weigh = [&](int from, int r, int run_gain) {
      Move m;
      m.k = k;
      m.top = k > 0 ? from : from + k;
      m.bottom = k > 0 ? r + k : r;
      const int freed_from = k > 0 ? r + 1 : m.top;
      const int freed_to = k > 0 ? m.bottom : from - 1;
      int stale = run_gain, reset = run_gain - reset_cost;
      for (int f = freed_from; f <= freed_to; ++f) {
        if (!want_known[f] || moved[f]) return;
        stale += DrawCost(f, f) - FreshCost(f, false);
        reset += DrawCost(f, f) - FreshCost(f, true);
      }
      const int cost = static_cast<int>(MoveSequence(m.top, m.bottom, k).size()) + kAddress;
      m.reset = reset > stale;
      m.saving = std::max(stale, reset) - cost;
      if (m.saving > best.saving) best = m;
    };
    if (runs_ == Runs::kEvery) {
      for (int from = 1; from <= kRows; ++from) {
        int run_gain = 0;
        for (int r = from; r <= kRows && valid[r]; ++r) {
          run_gain += gain[r];
          if (run_gain > 0) weigh(from, r, run_gain);
        }
      }
    } else {
      int run_gain = 0, from = 1;
      for (int r = 1; r <= kRows; ++r) {
        if (!valid[r]) {
          run_gain = 0;
          continue;
        }
        if (run_gain <= 0) {
          run_gain = 0;
          from = r;
        }
        run_gain += gain[r];
        if (run_gain > 0) weigh(from, r, run_gain);
      }
    }
  }
  if (best.saving <= 0) return false;

  if (best.reset) SetAttr(Attr{}, shown_.sgr, out_);
  out_ += MoveSequence(best.top, best.bottom, best.k);
  const int n = std::abs(best.k);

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
    // Without a reset, the new rows' color is the terminal's.
    for (int column = 1; column <= kColumns; ++column) {
      if (best.reset)
        shown_.At(r, column) = Cell::Known(' ', Attr{});
      else
        shown_.At(r, column).state = Cell::State::kStale;
    }
  }
  for (int r = best.top; r <= best.bottom; ++r) {
    dirty_[r] = true;
    moved[r] = true;
  }
  // Resetting the margins homes the cursor; a row inserted where the cursor stands
  // in the first column leaves it there, or moves it to that column.
  if (terminal_ == Terminal::kVt)
    shown_.cursor = Cursor{Where::kKnown, 1, 1};
  else
    shown_.cursor = Cursor{Where::kKnown, best.k > 0 ? best.bottom - n + 1 : best.top, 1};
  for (auto& costs : fresh_cost_) costs.fill(0);
  return true;
}

// Draws the cells of row from column from on that the caller does not see as
// wanted; with may_erase, erasing to the end of the row where that is cheaper than
// the blanks it leaves.
// tried: an erase was weighed for the run of blanks the first cell is in.
void Diff::DrawCells(int row, int from, bool may_erase, bool tried) {
  for (int column = from; column <= kColumns; ++column) {
    const Cell& w = want_.At(row, column);
    if (!w.IsKnown() || Looks(shown_.At(row, column), w)) {
      tried = tried && w.IsKnown() && w.ch == ' ';
      continue;
    }
    const bool erasable = Erasable(row, column);
    // The last cell of the last row is erased, not written: an ANSI.SYS terminal
    // of 24 rows would scroll.
    const bool corner = row == kRows && column == kColumns;
    if (erasable && (corner || (may_erase && !tried && BlankRun(row, column) >= 3 &&
                                Changed(row, column) > 3 && ErasePays(row, column)))) {
      Erase(row, column);
      tried = false;
      continue;
    }
    tried = erasable;
    GoTo(row, column);
    Put(row, column, w);
  }
}

// Whether an erase from column to the end of the row can begin the wanted row
// there: a blank in colors an erase leaves, and nothing after it that only the
// caller's screen knows.
bool Diff::Erasable(int row, int column) const {
  const Cell& w = want_.At(row, column);
  if (w.ch != ' ' || w.attr.reverse || w.attr.blink) return false;
  for (int c = column; c <= kColumns; ++c)
    if (!want_.At(row, c).IsKnown()) return false;
  return true;
}

// Whether erasing from column on and then drawing what differs after the blanks is
// cheaper than drawing every cell that differs: both drawn on trial.
// A later run may be erased instead, weighed one level deep.
bool Diff::ErasePays(int row, int column) {
  const Saved saved = Save(row);
  ++trials_;
  Erase(row, column);
  DrawCells(row, column + 1, trials_ < 2);
  const std::size_t erasing = out_.size() - saved.sent;
  Restore(row, saved);
  DrawCells(row, column, trials_ < 2, true);
  const std::size_t writing = out_.size() - saved.sent;
  Restore(row, saved);
  --trials_;
  return erasing < writing;
}

// How many blanks that look like the one at column follow from it.
int Diff::BlankRun(int row, int column) const {
  const Cell& first = want_.At(row, column);
  int n = 0;
  while (column + n <= kColumns && Looks(want_.At(row, column + n), first)) ++n;
  return n;
}

// Erases from column to the end of the row in the wanted blank's colors (EL).
void Diff::Erase(int row, int column) {
  const Cell& w = want_.At(row, column);
  GoTo(row, column);
  if (!shown_.sgr.Full() || !Looks(Cell::Known(' ', shown_.sgr.attr), w))
    SetCellAttr(w, shown_.sgr, out_);
  out_ += "\x1b[K";
  const Cell blank = Cell::Known(' ', shown_.sgr.attr);
  for (int c = column; c <= kColumns; ++c) shown_.At(row, c) = blank;
}

// Writes a wanted cell where the cursor stands, in the color that is set when the
// cell looks the same in it.
void Diff::Put(int row, int column, const Cell& want) {
  Sgr& sgr = shown_.sgr;
  if (!sgr.Full() || !Looks(Cell::Known(want.ch, sgr.attr), want)) SetCellAttr(want, sgr, out_);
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
      // Cells the caller has already, written again in the color that is set.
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

void Render(const Screen& want, Screen& shown, Rows changed, Terminal terminal, std::string& out) {
  if (want.cursor.where == Where::kUnknown ||
      std::count(changed.begin(), changed.end(), true) < 2) {
    Diff(want, shown, changed, terminal, Diff::Runs::kEvery, out).Run();
    return;
  }
  // Rows may move: both ways of seeking them are drawn, and the shorter is sent.
  Screen every = shown, grown = shown;
  std::string by_every, by_grown;
  Diff(want, every, changed, terminal, Diff::Runs::kEvery, by_every).Run();
  Diff(want, grown, changed, terminal, Diff::Runs::kGrown, by_grown).Run();
  const bool use_grown = by_grown.size() < by_every.size();
  shown = use_grown ? grown : every;
  out += use_grown ? by_grown : by_every;
}

void SendSgr(const Sgr& want, Sgr& shown, std::string& out) {
  if (want.Full()) {
    SetAttr(want.attr, shown, out);
    return;
  }
  // Only parts set since the colors became unknown, each of them turned on, are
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
