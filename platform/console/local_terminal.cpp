// The local terminal. Giving it back must work from a signal handler: the saved
// line settings and the sequences that leave the alternate screen are kept in
// plain static storage for a release handler that uses nothing but write() and
// tcsetattr().
#include "platform/console/local_terminal.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ascii.h"
#include "platform/pc/clock.h"
#include "platform/write_all.h"

namespace natter {
namespace {

// What the release handler needs, in storage a signal handler may touch.
struct ReleaseData {
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  char leave[256] = {};  // attributes off, cursor shown, alternate screen left
  std::size_t leave_length = 0;
  volatile std::sig_atomic_t active = 0;
};
ReleaseData g_release;
volatile std::sig_atomic_t g_resized = 0;

void OnResize(int) { g_resized = 1; }

// Full or gone: giving back never waits, and a failure has nobody to tell.
void WriteSome(int fd, const char* data, std::size_t size) { WriteAll(fd, data, size); }

// Whether the sysop's locale, as the environment names it, is UTF-8. Read from the
// names rather than through setlocale(), which maps the locale's tables: more
// memory than the rest of the door's data.
bool LocaleIsUtf8() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = std::getenv(variable);
    if (name != nullptr && *name != '\0') break;
  }
  if (name == nullptr) return false;
  std::string lower;
  for (const char* c = name; *c != '\0' && *c != '@'; ++c)
    if (*c != '-') lower.push_back(AsciiLower(*c));
  return lower.ends_with(".utf8");
}

// The name of the terminal device fd is open on, from /proc; empty when fd is no
// terminal. The C library's ttyname does the same, but writes the /proc path with
// printf's number code, a page of code nothing else in a chat runs; it is asked
// only where /proc gives no name.
std::string TerminalPath(int fd) {
  struct stat by_fd {};
  if (!::isatty(fd) || ::fstat(fd, &by_fd) != 0) return {};
  char name[256];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), name, sizeof name - 1);
  struct stat by_name {};
  if (n > 0 && name[0] == '/') {
    name[n] = '\0';
    if (::stat(name, &by_name) == 0 && by_name.st_rdev == by_fd.st_rdev &&
        by_name.st_ino == by_fd.st_ino)
      return name;
  }
  const char* fallback = ::ttyname(fd);
  return fallback != nullptr ? fallback : "";
}

}  // namespace

void ReleaseLocalTerminal() {
  if (!g_release.active) return;
  g_release.active = 0;
  WriteSome(g_release.out_fd, g_release.leave, g_release.leave_length);
  ::tcsetattr(g_release.in_fd, TCSANOW, &g_release.saved);
}

bool LocalTerminal::Start(int in_fd, int out_fd, bool own_fds, int epoll_fd) {
  in_fd_ = in_fd;
  out_fd_ = out_fd;
  own_fds_ = own_fds;
  auto sc = std::make_unique<ConsoleScreen>(LocaleIsUtf8(), epoll_fd);
  if (::tcgetattr(in_fd_, &g_release.saved) != 0) return false;
  if (!sc->LoadCodes(std::getenv("TERM"))) return false;
  g_release.leave_length = std::min(sc->leave.size(), sizeof g_release.leave);
  std::memcpy(g_release.leave, sc->leave.data(), g_release.leave_length);

  UniqueFd key_fd, write_fd;
  if (const std::string name = TerminalPath(in_fd_); !name.empty())
    key_fd.reset(::open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (const std::string name = TerminalPath(out_fd_); !name.empty())
    write_fd.reset(::open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  sc->write_fd = write_fd.get();
  if (sc->write_fd < 0) {
    // Without a name to open again, the shared descriptor is written as it is.
    sc->write_fd = out_fd_;
    sc->blocking_writes = true;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = in_fd_;
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, in_fd_, &ev) != 0) {
    return false;
  }
  key_fd_ = std::move(key_fd);
  write_fd_ = std::move(write_fd);
  // Once started, the descriptors it was given are its own to close.
  if (own_fds) {
    own_in_.reset(in_fd);
    if (out_fd != in_fd) own_out_.reset(out_fd);
  }

  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sigemptyset(&sa.sa_mask);
  winch_installed_ = ::sigaction(SIGWINCH, &sa, &old_winch_) == 0;

  g_release.in_fd = in_fd_;
  g_release.out_fd = sc->write_fd;
  g_release.active = 1;
  screen_ = std::move(sc);
  SetRawMode();
  TakeSize();
  return true;
}

void LocalTerminal::SetRawMode() {
  // Raw with signals, flow control and literal-next off: the programs want
  // Ctrl-C, Ctrl-S, Ctrl-Q and Ctrl-V as keys.
  termios t = g_release.saved;
  t.c_lflag &= ~static_cast<tcflag_t>(ISIG | IEXTEN | ICANON | ECHO | ECHONL);
  t.c_iflag &=
      ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(in_fd_, TCSANOW, &t);
}

void LocalTerminal::TakeSize() {
  ConsoleScreen& sc = *screen_;
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    sc.rows = ws.ws_row;
    sc.columns = ws.ws_col;
  } else {
    if (sc.terminfo.Number("lines") > 0 && sc.terminfo.Number("cols") > 0) {
      sc.rows = sc.terminfo.Number("lines");
      sc.columns = sc.terminfo.Number("cols");
    }
  }
  sc.frame.valid = false;
}

void LocalTerminal::TakeResize() {
  if (!g_resized) return;
  g_resized = 0;
  TakeSize();
}

bool LocalTerminal::ReadKeys() {
  std::uint8_t buf[256];
  const int fd = key_fd_ ? key_fd_.get() : in_fd_;
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    for (ssize_t i = 0; i < n; ++i) screen_->decoder.Feed(buf[i]);
    screen_->last_byte_ms = MonotonicNowMs();
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  // End of file or an error on the terminal: the sysop's terminal has gone, which
  // is a hang-up whether or not the kernel sent the signal.
  ::raise(SIGHUP);
  return false;
}

bool LocalTerminal::Suspend() {
  ConsoleScreen& sc = *screen_;
  if (sc.suspended) return false;
  sc.FinishStarted();
  WriteSome(sc.write_fd, sc.leave.data(), sc.leave.size());
  ::tcsetattr(in_fd_, TCSANOW, &g_release.saved);
  g_release.active = 0;
  sc.suspended = true;
  return true;
}

void LocalTerminal::Resume() {
  ConsoleScreen& sc = *screen_;
  if (!sc.suspended) return;
  sc.suspended = false;
  g_release.active = 1;
  SetRawMode();
  sc.need_enter = true;
  TakeSize();  // the shell may have seen a resize
}

void LocalTerminal::Close() {
  if (!screen_) return;
  // After a release handler ran, the terminal is already back and nothing more
  // may be written to it.
  if (g_release.active && !screen_->suspended) {
    screen_->FinishStarted();
    ReleaseLocalTerminal();
  }
  g_release.active = 0;
  if (winch_installed_) ::sigaction(SIGWINCH, &old_winch_, nullptr);
  winch_installed_ = false;
  key_fd_.reset();
  write_fd_.reset();
  screen_.reset();
  own_in_.reset();
  own_out_.reset();
}

}  // namespace natter
