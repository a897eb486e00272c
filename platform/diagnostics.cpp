// Notes on standard error (the program's name, the line, a line end, one write),
// or as syslog datagrams on its socket. A note may carry what a caller or a board
// chose (a name, a file name, a setting), so its control bytes are written in
// caret form: standard error is often a terminal or a log read on one. The
// socket is written without waiting, so that a logger that does not read never
// holds the door up: a note it does not take goes to the notes file.
#include "platform/diagnostics.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/ascii.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace natter {
namespace {

std::string g_name;
bool g_to_syslog = false;
bool g_channel_known = false;
NoteChannel g_channel = NoteChannel::kStderr;
UniqueFd g_syslog;
int g_syslog_type = 0;
std::string g_notes_file;
// Notes with nowhere to go yet, oldest first; bounded like the file.
std::string g_waiting;

// syslog's user facility at warning level.
constexpr int kPriority = 8 | 4;

void CloseSyslog() { g_syslog.reset(); }

bool ConnectSyslog() {
  const std::string path = SyslogSocketPath();
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A logger listens on a datagram socket, or else on a stream one.
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return false;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      g_syslog = std::move(fd);
      g_syslog_type = type;
      return true;
    }
    if (errno != EPROTOTYPE) return false;
  }
  return false;
}

// "<12>Jan  4 05:54:07 natter[123]: the note", as syslog(3) writes it.
std::string SyslogMessage(const std::string& text) {
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr)
    std::strftime(stamp, sizeof stamp, "%b %e %T", &local);
  std::string message = "<" + std::to_string(kPriority) + ">" + stamp + " " +
                        (g_name.empty() ? std::string("natter") : g_name) + "[" +
                        std::to_string(::getpid()) + "]: " + text;
  // A stream socket's logger reads up to a NUL.
  if (g_syslog_type == SOCK_STREAM) message.push_back('\0');
  return message;
}

bool ToSyslog(const std::string& text) {
  // A logger that went away and came back is connected to again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!g_syslog && !ConnectSyslog()) return false;
    const std::string message = SyslogMessage(text);
    const ssize_t sent =
        ::send(g_syslog.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent == static_cast<ssize_t>(message.size())) return true;
    const int failed = errno;
    CloseSyslog();
    if (sent >= 0 || failed == EAGAIN || failed == EWOULDBLOCK) return false;
  }
  return false;
}

// Opened for each note by path, so that a file rotated or removed is made again.
// Only a regular file of this user's is written; the lock keeps two doors of one
// run directory from rotating at once.
bool ToNotesFile(const std::string& lines) {
  if (g_notes_file.empty()) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const UniqueFd fd(::open(g_notes_file.c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                             0640));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::flock(fd.get(), LOCK_EX) != 0)
      return false;
    ::fstat(fd.get(), &st);
    struct stat named {};
    const bool still_named = ::stat(g_notes_file.c_str(), &named) == 0 &&
                             named.st_dev == st.st_dev && named.st_ino == st.st_ino;
    if (attempt == 0 && still_named && st.st_size > 0 &&
        st.st_size + static_cast<off_t>(lines.size()) > kNotesFileBound) {
      ::rename(g_notes_file.c_str(), (g_notes_file + ".1").c_str());
      continue;
    }
    return WriteAll(fd.get(), lines) == 0;
  }
  return false;
}

std::string Stamped(const std::string& text) {
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr)
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(stamp) + " " + (g_name.empty() ? std::string("natter") : g_name) + "[" +
         std::to_string(::getpid()) + "]: " + text + "\n";
}

void KeepWaiting(const std::string& line) {
  g_waiting += line;
  // The newest notes are kept: they say how things ended.
  if (g_waiting.size() > static_cast<std::size_t>(kNotesFileBound)) {
    const std::size_t cut = g_waiting.find('\n', g_waiting.size() - kNotesFileBound);
    g_waiting.erase(0, cut == std::string::npos ? g_waiting.size() : cut + 1);
  }
}

}  // namespace

void SetProgramName(std::string_view name) {
  g_name = name;
  // Said at the program's start, before a file the program opens can take a
  // closed standard error's number and be taken for it.
  g_channel = ChannelFor(STDERR_FILENO);
  g_channel_known = true;
}

const std::string& ProgramName() { return g_name; }

NoteChannel ChannelFor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISSOCK(st.st_mode)) return NoteChannel::kSyslog;
  // Standard error on /dev/null is as good as closed: a note there would be lost.
  struct stat null {};
  if (S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev)
    return NoteChannel::kSyslog;
  return NoteChannel::kStderr;
}

std::string SyslogSocketPath() {
  const char* named = std::getenv("NATTER_SYSLOG_SOCKET");
  return named != nullptr && named[0] != '\0' ? named : "/dev/log";
}

void Diagnose(const std::string& line) {
  if (!g_channel_known) {
    g_channel = ChannelFor(STDERR_FILENO);
    g_channel_known = true;
  }
  const std::string text = VisibleControls(line);
  if (!g_to_syslog && g_channel == NoteChannel::kStderr) {
    const std::string name = g_name.empty() ? std::string() : g_name + ": ";
    WriteAll(STDERR_FILENO, name + text + "\n");
    return;
  }
  if (ToSyslog(text)) return;
  // Behind any that still wait, so that the file keeps them in order.
  KeepWaiting(Stamped(text));
  if (ToNotesFile(g_waiting)) g_waiting.clear();
}

void SendDiagnosticsToSyslog(bool to_syslog) { g_to_syslog = to_syslog; }

void SetNotesFile(const std::string& path) {
  g_notes_file = path;
  if (!g_waiting.empty() && ToNotesFile(g_waiting)) g_waiting.clear();
}

std::string NotesFileIn(const std::string& run_directory) { return run_directory + "/notes"; }

bool NotesGoToStderr() { return !g_to_syslog && ChannelFor(STDERR_FILENO) == NoteChannel::kStderr; }

}  // namespace natter
