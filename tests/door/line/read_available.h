// For the line tests: what the other end of a line has for us, read after a wait.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>

namespace natter {

// Waits in poll() for the other end to have something, then reads what is there.
inline std::string ReadAvailable(int fd, int timeout_ms = 2000) {
  std::string got;
  pollfd pfd{fd, POLLIN, 0};
  if (poll(&pfd, 1, timeout_ms) <= 0 || !(pfd.revents & POLLIN)) return got;
  char buffer[256];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) got.assign(buffer, static_cast<std::size_t>(n));
  return got;
}

}  // namespace natter
