// The lean stream's difference: the bytes that turn the caller's screen as it was
// sent into the screen the exact stream asks for. It writes only cells that change
// what the caller sees, moves the cursor the cheapest way, sends a colour only when
// one is needed, and moves a box's rows with a scroll region when that costs less
// than writing them. It relies on what every VT-class terminal does: scroll regions
// and erasing in the current colours. Cells and cursor the wanted screen does not
// know are left as they are.
#pragma once

#include <string>

#include "door/line/lean_screen.h"

namespace natter::lean {

// Appends to out what brings shown to want, and leaves shown as those bytes leave
// the caller's screen. changed: the rows of want written since the last time.
void Render(const Screen& want, Screen& shown, Rows changed, std::string& out);

// Appends to out an SGR that leaves shown's colours as want's, where want knows them.
void SendSgr(const Sgr& want, Sgr& shown, std::string& out);

}  // namespace natter::lean
