// Notes on standard error (the program's name, the line, a line end, one write),
// or through syslog(3). A note may carry what a caller or a board chose (a name, a
// file name, a setting), so its control bytes are written in caret form: standard
// error is often a terminal or a log read on one.
#include "platform/diagnostics.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ascii.h"

namespace natter {
namespace {

bool g_to_syslog = false;
bool g_channel_known = false;
NoteChannel g_channel = NoteChannel::kStderr;

void ToSyslog(const std::string& line) {
  static bool opened = false;
  if (!opened) ::openlog("natter", LOG_PID, LOG_USER);
  opened = true;
  ::syslog(LOG_WARNING, "%s", line.c_str());
}

}  // namespace

NoteChannel ChannelFor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISSOCK(st.st_mode)) return NoteChannel::kSyslog;
  return NoteChannel::kStderr;
}

void Diagnose(const std::string& line) {
  if (!g_channel_known) {
    g_channel = ChannelFor(STDERR_FILENO);
    g_channel_known = true;
  }
  if (g_to_syslog || g_channel == NoteChannel::kSyslog) {
    ToSyslog(VisibleControls(line));
    return;
  }
  const std::string text = "natter: " + VisibleControls(line) + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void SendDiagnosticsToSyslog(bool to_syslog) { g_to_syslog = to_syslog; }

bool NotesGoToStderr() { return !g_to_syslog && ChannelFor(STDERR_FILENO) == NoteChannel::kStderr; }

}  // namespace natter
