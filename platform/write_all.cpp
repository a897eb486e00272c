// Writing a whole buffer through interrupted and partial writes.
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace natter {

// Repeats write() from the first unsent byte: after 3 of 10 go out, the next call offers 7.
int WriteAll(int fd, const void* data, std::size_t size, std::size_t* written) {
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  int result = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write returning 0 sets no errno, and repeating it could loop forever.
      result = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written != nullptr) *written = done;
  return result;
}

}  // namespace natter
