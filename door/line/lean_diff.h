// The lean stream's difference: the bytes that turn the caller's screen as it was
// sent into the screen the exact stream asks for. It writes only cells that change
// what the caller sees, moves the cursor the cheapest way, sends a color only when
// one is needed, erases a run of blanks to the end of a row where that is cheaper,
// and moves a box's rows when that costs less than writing them: with insert and
// delete line, or on a terminal known to be VT-class with a scroll region. It
// relies on erasing in the current colors, which terminals of both kinds do.
// Cells and cursor the wanted screen does not know are left as they are.
#pragma once

#include <string>

#include "door/line/lean_screen.h"

namespace natter::lean {

// Appends to out what brings shown to want, and leaves shown as those bytes leave
// the caller's screen. changed: the rows of want written since the last time;
// terminal: what the caller's terminal understands.
void Render(const Screen& want, Screen& shown, Rows changed, Terminal terminal, std::string& out);

// Appends to out an SGR that leaves shown's colors as want's, where want knows them.
void SendSgr(const Sgr& want, Sgr& shown, std::string& out);

}  // namespace natter::lean
