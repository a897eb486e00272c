// One-line notes for the board's operator ("natter: ..."), each in one write so
// that the notes of several doors never mix. They go to standard error when that
// is a terminal, a file or a pipe; otherwise (a socket, such as the caller's own
// line under a super-server, or nothing open) to syslog(3), and so they do when
// the door finds standard error to be the caller's line: no note ever reaches a
// caller, and none is lost.
#pragma once

#include <string>

namespace natter {

void Diagnose(const std::string& line);
// Standard error is the caller's line: the notes go to syslog.
void SendDiagnosticsToSyslog(bool to_syslog);

// Whether notes go to standard error: a signal handler may write a note there by
// write(2) alone, but may not call syslog.
bool NotesGoToStderr();

enum class NoteChannel { kStderr, kSyslog };
// Where notes go when standard error is fd.
NoteChannel ChannelFor(int fd);

}  // namespace natter
