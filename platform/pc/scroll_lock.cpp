// Scroll Lock from a virtual console's LEDs or from the NATTER_AWAY setting.
#include "platform/pc/scroll_lock.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>

namespace natter {

bool ScrollLockOn(int console_fd) {
  const char* away = std::getenv("NATTER_AWAY");
  if (away != nullptr && std::strcmp(away, "1") == 0) return true;
  char leds = 0;
  if (console_fd >= 0 && ::ioctl(console_fd, KDGETLED, &leds) == 0) return (leds & LED_SCR) != 0;
  return false;
}

}  // namespace natter
