/*
 * Compares cells by what shows on screen, and marks cells whose content is no longer known.
 */
#include "door/line/lean_screen.h"

namespace natter::lean {

bool Looks(const Cell& shown, const Cell& want) {
  if (shown.ch != want.ch) return false;
  if (!shown.IsKnown() || !want.IsKnown()) return shown.state == want.state;
  const Attr& a = shown.attr;
  const Attr& b = want.attr;
  if (a.blink != b.blink || a.reverse != b.reverse || a.bg != b.bg) return false;
  // A space shows no ink, so bold red and plain ones match on the same background; in reverse the
  // ink color fills the cell.
  const bool blank = want.ch == ' ' && !a.reverse;
  return blank || (a.bold == b.bold && a.fg == b.fg);
}

bool Screen::RowKnown(int row) const {
  // Stale cells pass; only kUnknown fails the row.
  for (int column = 1; column <= kColumns; ++column)
    if (At(row, column).state == Cell::State::kUnknown) return false;
  return true;
}

void Screen::Forget(int row, int from, int to) {
  for (int column = from; column <= to; ++column) At(row, column).state = Cell::State::kUnknown;
}

void Screen::ForgetAll() {
  for (Cell& cell : cells) cell.state = Cell::State::kUnknown;
  cursor.where = Where::kUnknown;
}

}  // namespace natter::lean
