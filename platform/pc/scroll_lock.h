// The sysop's "away" switch, Scroll Lock: the keyboard LED of a Linux virtual
// console when the local console is one; NATTER_AWAY=1 stands for it anywhere.
#pragma once

namespace natter {

// console_fd: the local console's descriptor, or -1 when there is none.
bool ScrollLockOn(int console_fd);

}  // namespace natter
