// The chat log: finished lines of the chat, appended by every node that shares it.
//
// The chat log has no buffer of ours while it can be written: each line is one
// write() on a descriptor opened for appending, so a crash loses nothing written
// and nodes sharing one log never mix their lines. A chat must not end because
// the log's disk filled or the log was moved: lines that cannot be written wait,
// and the log is found again by its path before every line.
#include "door/chat_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ascii.h"
#include "platform/diagnostics.h"
#include "platform/pc/clock.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/own_files.h"
#include "platform/pc/run_error.h"
#include "platform/users.h"
#include "platform/write_all.h"

// A 32-bit off_t (armhf built without _FILE_OFFSET_BITS=64) cannot write a log
// past 2 GiB.
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits: build with -D_FILE_OFFSET_BITS=64");

namespace natter {
namespace {

// A new log is private: a chat is between two people. (A board's sysop group,
// once it has one, would be given read access here: 0640 and that group.)
constexpr mode_t kNewLogMode = 0600;
// What may wait for the disk: hours of chat, small beside the door's memory.
constexpr std::size_t kWaitingBytes = 1024 * 1024;
// What one chat may log unless NATTER_LOG_LIMIT says otherwise: days of typing,
// while a caller who floods the line would fill a disk in minutes.
constexpr std::uint64_t kLogLimitBytes = 16 * 1024 * 1024;

// NATTER_LOG_LIMIT: bytes, or with K, M or G; 0 for no limit. A setting that is
// none of these is noted and the default kept.
std::uint64_t LogLimit() {
  const char* value = std::getenv("NATTER_LOG_LIMIT");
  if (value == nullptr || *value == '\0') return kLogLimitBytes;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(value, &end, 10);
  std::uint64_t unit = 1;
  if (end != value && *end != '\0' && end[1] == '\0') {
    switch (AsciiUpper(*end)) {
      case 'K':
        unit = 1024, ++end;
        break;
      case 'M':
        unit = 1024 * 1024, ++end;
        break;
      case 'G':
        unit = 1024 * 1024 * 1024, ++end;
        break;
      default:
        break;
    }
  }
  if (end == value || *end != '\0' || errno != 0 || value[0] == '-' || n > UINT64_MAX / unit) {
    Diagnose("NATTER_LOG_LIMIT=" + std::string(value) +
             " is not a size (bytes, or with K, M or G); the limit stays 16M");
    return kLogLimitBytes;
  }
  return n * unit;
}

bool NoRoom(int err) { return err == ENOSPC || err == EDQUOT; }

std::string Why(int err) {
  if (NoRoom(err)) return "disk full";
  if (err == EFBIG) return "file too large";
  return std::strerror(err);
}

std::uint64_t LinesIn(const std::string& text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

ssize_t WritePiece(ChatLog& log, const char* data, std::size_t size) {
  return log.write ? log.write(log.fd, data, size) : ::write(log.fd, data, size);
}

// Marks the log as changing for as long as it lives: a signal meanwhile writes
// nothing, rather than a line twice or into a descriptor being replaced.
class Changing {
 public:
  explicit Changing(ChatLog& log) : log_(log) { log_.changing = 1; }
  ~Changing() { log_.changing = 0; }
  Changing(const Changing&) = delete;
  Changing& operator=(const Changing&) = delete;

 private:
  ChatLog& log_;
};

// Writes one whole line; 0, or the errno of the write that failed. A full disk
// may take part of a line: it is taken back, so that the log ends on its last
// whole line and the line can be written whole later. Only while the torn part
// is still the end of the file, so no other node's line goes with it.
int WriteLine(ChatLog& log, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = WritePiece(log, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      struct stat st {};
      const off_t end = lseek(log.fd, 0, SEEK_CUR);
      if (done > 0 && end >= static_cast<off_t>(done) && fstat(log.fd, &st) == 0 &&
          S_ISREG(st.st_mode) && st.st_size == end) {
        const int truncated = ftruncate(log.fd, end - static_cast<off_t>(done));
        static_cast<void>(truncated);
      }
      return err;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The log's path names another file, or none, once the log was deleted, rotated
// away or replaced: the open file is let go and the path opened again, by the same
// rules as at the start. A path that cannot be opened leaves no file open, so the
// lines wait rather than go into a file nobody will find.
void FollowPath(ChatLog& log) {
  struct stat open_st {
  }, path_st{};
  if (log.fd >= 0 && fstat(log.fd, &open_st) == 0 && lstat(log.path.c_str(), &path_st) == 0 &&
      open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino)
    return;
  Changing changing(log);
  if (log.fd >= 0) close(log.fd);
  log.fd = -1;
  const OwnFile file = OpenOwnFile(log.path, O_WRONLY | O_APPEND | O_CREAT, kNewLogMode);
  log.fd = file.fd;
  if (file.fd < 0) log.trouble = file.refusal.empty() ? Why(file.error) : file.refusal;
}

// Writes what waits, oldest first; true when nothing waits any more.
bool WriteWaiting(ChatLog& log) {
  while (!log.waiting.empty()) {
    if (log.fd < 0) return false;
    Changing changing(log);
    const int err = WriteLine(log, log.waiting.front());
    if (err != 0) {
      log.trouble = Why(err);
      return false;
    }
    log.waiting_bytes -= log.waiting.front().size();
    log.waiting.pop_front();
  }
  return true;
}

void Wait(ChatLog& log, std::string line) {
  if (log.waiting_bytes + line.size() > kWaitingBytes) {
    log.dropped_lines += LinesIn(line);
    return;
  }
  Changing changing(log);
  log.waiting_bytes += line.size();
  log.waiting.push_back(std::move(line));
}

// Where a sysop who started the door in the wrong place finds the samples: beside
// an installed program, in the sources beside a built one, else the package's.
std::string SamplesPlace() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<std::size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    struct stat st {};
    for (const char* samples : {"../share/doc/natter/samples", "../samples"})
      if (stat((dir + samples).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        char whole[4096];
        if (realpath((dir + samples).c_str(), whole) != nullptr) return whole;
      }
  }
  return "/usr/share/doc/natter/samples";
}

std::string MissingConfiguration(const std::string& name) {
  return name + ": not in " + DirectoryOf(name) + "; copy the samples there from " +
         SamplesPlace() + ", or name the configuration with /C:FILE";
}

// A log that cannot be made says why when its directory is closed to the door.
std::string UnwritableDirectory(const std::string& dos_name) {
  struct stat st {};
  if (lstat(LinuxPath(dos_name).c_str(), &st) == 0 || errno != ENOENT) return {};
  const std::string dir = DirectoryOf(dos_name);
  if (access(dir.c_str(), W_OK) == 0) return {};
  const int why = errno;
  return why == EROFS ? ": the directory " + dir + " is on a read-only file system"
                      : ": the directory " + dir + " cannot be written by the door's user " +
                            UserName(geteuid());
}

// A note built in a fixed buffer, as a signal handler must: no allocation.
class SignalNote {
 public:
  void Add(std::string_view text) {
    for (char c : text) {
      if (size_ == sizeof text_) return;
      const auto b = static_cast<unsigned char>(c);
      text_[size_++] = b < 0x20 || b == 0x7f ? '?' : c;
    }
  }
  void Add(std::uint64_t n) {
    char digits[20];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    while (count > 0) Add(std::string_view(&digits[--count], 1));
  }
  void Send() {
    if (size_ < sizeof text_) text_[size_++] = '\n';
    WriteAll(STDERR_FILENO, text_, size_);
  }

 private:
  char text_[512];
  std::size_t size_ = 0;
};

// A signal that ends the door is an end too: what waits goes out if there is
// room now, by system calls alone, as a signal handler may; what cannot is
// counted on standard error, as at any other end.
void WriteWaitingFromSignal(ChatLog& log) {
  if (log.changing != 0) return;
  std::uint64_t lost = log.dropped_lines;
  int err = log.fd < 0 ? ENOSPC : 0;
  for (const std::string& line : log.waiting) {
    if (err == 0) err = WriteLine(log, line);
    if (err != 0) lost += LinesIn(line);
  }
  if (lost == 0 || !NotesGoToStderr()) return;
  SignalNote note;
  note.Add("natter: the chat log ");
  note.Add(log.name);
  note.Add(" is short: ");
  note.Add(lost);
  note.Add(lost == 1 ? " line could not be written" : " lines could not be written");
  const std::string_view why = NoRoom(err) ? std::string_view("disk full") : log.trouble;
  if (!why.empty()) {
    note.Add(" (");
    note.Add(why);
    note.Add(")");
  }
  note.Send();
}

}  // namespace

void OpenChatLog(DoorState& s) {
  CloseChatLog(s);
  s.Log = ChatLog{.write = std::move(s.Log.write)};
  // An empty name names no file; the report says where it should have come from,
  // most often a configuration that is not there.
  if (s.config.Logfile.empty()) {
    const bool config_there =
        FileExists(s.ConfigFileName) || !MatchWildcard(s.ConfigFileName).empty();
    RaiseRunError(run_error::kFileNotFound, config_there ? "no log file name in " + s.ConfigFileName
                                                         : MissingConfiguration(s.ConfigFileName));
  }
  // An existing log is appended to and a missing one created: one open does both,
  // without a window in which another node's new log could be truncated.
  s.Log.name = s.config.Logfile;
  s.Log.limit = LogLimit();
  std::string refused;  // OpenForAppend reports it
  s.Log.path = OwnFilePath(s.config.Logfile, &refused);
  try {
    s.Log.fd = OpenForAppend(s.config.Logfile, kNewLogMode);
  } catch (RunError& error) {
    if (error.code == run_error::kAccessDenied)
      error.detail += UnwritableDirectory(s.config.Logfile);
    throw;
  }
  if (s.Log.fd < 0) s.Log.trouble = Why(ENOSPC);
  s.Log.release_id = AddReleaseHandler([log = &s.Log] { WriteWaitingFromSignal(*log); });
}

bool LogStamped() {
  const char* setting = std::getenv("NATTER_LOG_STAMP");
  return setting != nullptr && std::strcmp(setting, "1") == 0;
}

namespace {

// "2027-01-04 05:58:12 node 12: ", before the line's colors, so that grep and
// awk can pull one node's chats out of a log every node shares.
std::string LogStamp(DoorState& s) {
  const LocalTime t = s.clock->Now();
  const int node = s.ConsoleNode > 0 ? s.ConsoleNode : s.session.NodeNumber;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d node %d: ", t.year, t.month,
                t.day, t.hour, t.minute, t.second, node);
  return stamp;
}

}  // namespace

void AppendLogLine(DoorState& s, std::string_view text) {
  ChatLog& log = s.Log;
  if (log.limited) return;
  // Every line, names and reasons too: no C1 control reaches a terminal.
  const std::string shown = VisibleC1(text);
  std::string line;
  if (LogStamped() && s.clock != nullptr) {
    // Every line of the text is stamped, the separator after an end included.
    const std::string stamp = LogStamp(s);
    for (std::size_t start = 0;;) {
      const std::size_t end = shown.find("\r\n", start);
      line += stamp;
      line += shown.substr(start, end == std::string::npos ? end : end - start);
      line += "\r\n";
      if (end == std::string::npos) break;
      start = end + 2;
    }
  } else {
    line = shown;
    line += "\r\n";
  }
  log.logged_bytes += line.size();
  if (log.limit != 0 && log.logged_bytes > log.limit) {
    log.limited = true;
    const std::string limit = std::to_string(log.limit);
    line = "(this chat reached the log's limit of " + limit +
           " bytes, NATTER_LOG_LIMIT; the rest of it is not logged)\r\n";
    Diagnose("the chat log " + log.name + " reached this chat's limit of " + limit +
             " bytes (NATTER_LOG_LIMIT); the rest of the chat is not logged");
  }
  FollowPath(log);
  if (WriteWaiting(log) && log.fd >= 0) {
    const int err = WriteLine(log, line);
    if (err == 0) {
      log.trouble.clear();
      return;
    }
    log.trouble = Why(err);
  }
  Wait(log, std::move(line));
}

void CloseChatLog(DoorState& s) {
  ChatLog& log = s.Log;
  // The end is the last chance for what waits.
  if (!log.waiting.empty() && !log.path.empty()) {
    FollowPath(log);
    if (WriteWaiting(log)) log.trouble.clear();
  }
  RemoveReleaseHandler(log.release_id);
  log.release_id = -1;
  if (log.fd >= 0) close(log.fd);
  log.fd = -1;
}

std::uint64_t LogLinesLost(const ChatLog& log) {
  std::uint64_t lost = log.dropped_lines;
  for (const std::string& line : log.waiting) lost += LinesIn(line);
  return lost;
}

std::string LogLossNote(const ChatLog& log) {
  const std::uint64_t lost = LogLinesLost(log);
  if (lost == 0) return {};
  return "the chat log " + log.name + " is short: " + std::to_string(lost) +
         (lost == 1 ? " line" : " lines") + " could not be written" +
         (log.trouble.empty() ? std::string() : " (" + log.trouble + ")");
}

}  // namespace natter
