// The chat log: finished lines of the chat, appended by every node that shares it.
//
// The chat log has no buffer of ours: each line is one write() on a descriptor
// opened for appending, so a crash loses nothing written and nodes sharing one log
// never mix their lines.
#include "door/chat_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/pc/dos_files.h"
#include "platform/pc/run_error.h"

namespace natter {

void OpenChatLog(DoorState& s) {
  CloseChatLog(s);
  // An empty name names no file; the report says where it should have come from,
  // most often a configuration that is not there.
  if (s.config.Logfile.empty()) {
    const bool config_there =
        FileExists(s.ConfigFileName) || !MatchWildcard(s.ConfigFileName).empty();
    RaiseRunError(run_error::kFileNotFound,
                  config_there ? "no log file name in " + s.ConfigFileName : s.ConfigFileName);
  }
  // An existing log is appended to and a missing one created: one open does both,
  // without a window in which another node's new log could be truncated.
  const int fd = OpenForAppend(s.config.Logfile);
  s.Log.fd = fd;
  s.Log.path = LinuxPath(s.config.Logfile);
}

void AppendLogLine(DoorState& s, std::string_view text) {
  std::string line(text);
  line += "\r\n";
  if (s.Log.fd < 0) RaiseRunError(run_error::kDiskWrite, s.config.Logfile);
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(s.Log.fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk took part of the line: it is taken back, so that the log ends
      // on its last whole line and the next session's first line starts a line.
      // Only while the torn part is still the end of the file, so no other node's
      // line goes with it.
      struct stat st {};
      const off_t end = lseek(s.Log.fd, 0, SEEK_CUR);
      if (done > 0 && end >= static_cast<off_t>(done) && fstat(s.Log.fd, &st) == 0 &&
          S_ISREG(st.st_mode) && st.st_size == end) {
        const int truncated = ftruncate(s.Log.fd, end - static_cast<off_t>(done));
        static_cast<void>(truncated);
      }
      RaiseRunError(run_error::kDiskWrite, s.Log.path);
    }
    done += static_cast<std::size_t>(n);
  }
}

void CloseChatLog(DoorState& s) {
  if (s.Log.fd >= 0) close(s.Log.fd);
  s.Log.fd = -1;
}

}  // namespace natter
