// One-line notes for the board's operator ("natter: ..."), each in one write so
// that the notes of several doors never mix. They go to standard error when that
// is a terminal, a file or a pipe; otherwise (a socket, such as the caller's own
// line under a super-server, /dev/null or nothing open) to syslog, and so they do when the
// door finds standard error to be the caller's line: no note ever reaches a
// caller. Where syslog has no socket to take them, they go to the notes file in
// the door's run directory (bounded, the older half kept as notes.1), and until
// the door names that file, they wait in memory: none is lost.
#pragma once

#include <string>
#include <string_view>

namespace natter {

// The name every note starts with ("natter: ...") and syslog's tag: the program
// says it at its start. Until then a note has no name in front.
void SetProgramName(std::string_view name);
const std::string& ProgramName();

void Diagnose(const std::string& line);
// Standard error is the caller's line (or must not be written for another
// reason): the notes go to syslog.
void SendDiagnosticsToSyslog(bool to_syslog);

// Whether notes go to standard error: a signal handler may write a note there by
// write(2) alone, but may not call syslog.
bool NotesGoToStderr();

enum class NoteChannel { kStderr, kSyslog };
// Where notes go when standard error is fd.
NoteChannel ChannelFor(int fd);

// The syslog socket: NATTER_SYSLOG_SOCKET when set, else /dev/log.
std::string SyslogSocketPath();

// The file for notes that syslog cannot take ("" for none): the door names it
// once it knows its run directory. Notes that waited for it are written then.
void SetNotesFile(const std::string& path);
// The notes file of a run directory, and its size past which it is rotated.
std::string NotesFileIn(const std::string& run_directory);
constexpr long kNotesFileBound = 64 * 1024;

}  // namespace natter
