// Notes on standard error (the program's name, the line, a line end, one write),
// or through syslog(3). A note may carry what a caller or a board chose (a name, a
// file name, a setting), so its control bytes are written in caret form: standard
// error is often a terminal or a log read on one.
#include "platform/diagnostics.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/ascii.h"
#include "platform/write_all.h"

namespace natter {
namespace {

std::string g_name;
bool g_syslog_open = false;
bool g_to_syslog = false;
bool g_channel_known = false;
NoteChannel g_channel = NoteChannel::kStderr;

void ToSyslog(const std::string& line) {
  // Without a name of its own, syslog tags the note with the program's file name.
  if (!g_syslog_open) ::openlog(g_name.empty() ? nullptr : g_name.c_str(), LOG_PID, LOG_USER);
  g_syslog_open = true;
  ::syslog(LOG_WARNING, "%s", line.c_str());
}

}  // namespace

void SetProgramName(std::string_view name) {
  g_name = name;
  // syslog keeps the tag it was opened with.
  if (g_syslog_open) ::closelog();
  g_syslog_open = false;
}

const std::string& ProgramName() { return g_name; }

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
  const std::string name = g_name.empty() ? std::string() : g_name + ": ";
  WriteAll(STDERR_FILENO, name + VisibleControls(line) + "\n");
}

void SendDiagnosticsToSyslog(bool to_syslog) { g_to_syslog = to_syslog; }

}  // namespace natter
