// Notes on standard error: the program's name, the line, a line end, one write.
#include "platform/diagnostics.h"

#include <unistd.h>

#include <cerrno>

namespace natter {
namespace {
bool g_off = false;
}

void Diagnose(const std::string& line) {
  if (g_off) return;
  const std::string text = "natter: " + line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void SetDiagnosticsOff(bool off) { g_off = off; }

}  // namespace natter
