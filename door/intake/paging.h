// The sysop paging dialogue.
#pragma once

#include <string>

#include "door/door_state.h"

namespace natter {

bool PageSysop(DoorState& s);

// NATTER_PAGE_WAIT, the page's length in seconds.
constexpr int kMinPageWait = 1;
constexpr int kMaxPageWait = 600;
// The number of half-second cycles a page lasts: twenty (ten seconds) when the
// setting is unset, else its seconds' worth; a setting that is no whole number
// in range gives twenty and *note says so.
int PageCycles(const char* setting, std::string* note);

}  // namespace natter
