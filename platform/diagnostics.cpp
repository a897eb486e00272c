// Notes on standard error: the program's name, the line, a line end, one write.
// A note may carry what a caller or a board chose (a name, a file name, a setting),
// so its control bytes are written in caret form: standard error is often a
// terminal or a log read on one.
#include "platform/diagnostics.h"

#include <unistd.h>

#include <cerrno>

#include "platform/ascii.h"

namespace natter {
namespace {
bool g_off = false;
}

void Diagnose(const std::string& line) {
  if (g_off) return;
  const std::string text = "natter: " + VisibleControls(line) + "\n";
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
