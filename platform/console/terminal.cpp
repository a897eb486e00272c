// The sysop's real terminals: the console is shown on up to two at once, the
// local one (the terminal on standard input/output, or a device) and one client
// attached through the node's socket. Each has its own terminfo codes, picture,
// key decoder and output queue; the renderer's bytes for what changed are queued
// per terminal and leave without ever blocking, so a terminal that stops reading
// holds nothing back. Keys from either reach the program as from one keyboard.
// Only the terminfo database is used (platform/terminfo.h); curses' own screen
// would cost a second model of the screen and several writes per drawing.
//
// One epoll descriptor watches everything (the local keys, the listening socket,
// connections, queues waiting to drain); it is the keyboard's PollFd, so a
// program's own poll() wakes for any of it, and KeyPressed and Render do the work.
//
// Giving the terminal back must work from a signal handler: the saved line
// settings, the sequences that leave the alternate screen and the socket's path
// are kept in plain static storage for a release handler that uses nothing but
// write(), tcsetattr() and unlink().
#include "platform/console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/console/glyphs.h"
#include "platform/console/key_decoder.h"
#include "platform/console/render.h"
#include "platform/console/socket.h"
#include "platform/console/terminfo.h"
#include "platform/diagnostics.h"
#include "platform/output_queue.h"
#include "platform/pc/clock.h"
#include "platform/pc/run_error.h"
#include "platform/pc/scroll_lock.h"
#include "platform/pc/shell.h"

namespace natter {

namespace {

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
using console_wire::Message;

// How long a lone ESC waits for the rest of a sequence.
constexpr int kEscapeDelayMs = 30;
constexpr std::uint8_t kEscapeKey = 27, kEnterKey = 13;
// One full redraw of the 80 x 50 model with every cell in a new style is under
// 100 KiB; the rest is margin for the changes made while it drains.
constexpr std::size_t kConsoleQueueBytes = 256 * 1024;
// Longest wait when nothing is pending: nothing of the terminal's needs a clock.
constexpr int kIdleWaitMs = 1000;
// What a command interpreter's start waits at most for a client to give its
// terminal up, and what a closing terminal waits for the rest of a sequence.
constexpr int kHandOverMs = 2000;
constexpr int kFinishSequenceMs = 200;
// Connections that have not said who they are yet.
constexpr std::size_t kMaxPending = 4;

// What the release handler needs, in storage a signal handler may touch.
struct ReleaseData {
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  char leave[256] = {};  // attributes off, cursor shown, alternate screen left
  std::size_t leave_length = 0;
  volatile std::sig_atomic_t active = 0;
  char socket_path[sizeof(sockaddr_un::sun_path)] = {};
  volatile std::sig_atomic_t socket_active = 0;
};
ReleaseData g_release;
volatile std::sig_atomic_t g_resized = 0;

void WriteSome(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // full or gone: giving back must never wait
    done += static_cast<std::size_t>(n);
  }
}

void ReleaseTerminal() {
  if (!g_release.active) return;
  g_release.active = 0;
  WriteSome(g_release.out_fd, g_release.leave, g_release.leave_length);
  ::tcsetattr(g_release.in_fd, TCSANOW, &g_release.saved);
}

void ReleaseSocket() {
  if (!g_release.socket_active) return;
  g_release.socket_active = 0;
  ::unlink(g_release.socket_path);
}

void ReleaseAll() {
  ReleaseTerminal();
  ReleaseSocket();
}

void OnResize(int) { g_resized = 1; }


// A capability's string without the delays ($<5>) that only matter to real
// terminals of old; empty when the terminal lacks it.
std::string Capability(const TermInfo& info, const char* name) {
  const std::string s = info.String(name);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
      const std::size_t close = s.find('>', i);
      if (close != std::string::npos) {
        i = close;
        continue;
      }
    }
    out += s[i];
  }
  return out;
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

// A terminal is usable when terminfo knows it and it can place the cursor
// (a "dumb" entry cannot draw a screen).
bool TerminalKnown(const char* name, TermInfo* info) {
  return LoadTermInfo(name, info) && !Capability(*info, "cup").empty();
}

// One real terminal showing the console.
struct Screen {
  explicit Screen(bool utf8_terminal) : utf8(utf8_terminal), decoder(utf8_terminal) {}
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool socket = false;  // an attached client: bytes travel framed
  int write_fd = -1;    // non-blocking unless blocking_writes
  bool blocking_writes = false;
  bool write_watched = false;  // EPOLLOUT asked for
  TermInfo terminfo;
  bool utf8;
  TerminalCodes codes;
  std::string enter, leave, bell_code;
  int rows = 25, columns = 80;
  Frame frame;
  bool need_enter = true;  // the next drawing starts by taking the terminal
  std::uint64_t drawn_generation = ~std::uint64_t{0};
  std::uint64_t bells_seen = 0;
  KeyDecoder decoder;
  std::int64_t last_byte_ms = 0;
  OutputQueue queue{kConsoleQueueBytes};
  std::int64_t stalled_since = -1;  // passed its bound at; renewed while it drains
  // Since when queued bytes have waited with the peer taking none; -1 while it
  // takes them or nothing waits. A stopped console shows here long before its
  // queue reaches the bound.
  std::int64_t waiting_since = -1;
  bool suspended = false;

  // Since when this terminal has been holding its output back, -1 when it is not.
  std::int64_t HeldSince() const {
    if (stalled_since < 0) return waiting_since;
    return waiting_since < 0 ? stalled_since : std::min(stalled_since, waiting_since);
  }
};

// Looks the terminal's sequences up (xterm's when terminfo does not know it).
bool LoadCodes(Screen& sc, const char* term) {
  TermInfo& info = sc.terminfo;
  if (term == nullptr || *term == '\0' || !TerminalKnown(term, &info)) {
    // Nearly every terminal emulator of today understands xterm's sequences.
    if (!TerminalKnown("xterm", &info)) return false;
  }
  auto Capability = [&info](const char* name) { return natter::Capability(info, name); };
  TerminalCodes& codes = sc.codes;
  int colours = info.Number("colors");
  std::string setaf = Capability("setaf"), setab = Capability("setab");
  codes.depth = ColourDepth::kNone;
  if (!setaf.empty() && !setab.empty()) {
    if (colours >= 16) {
      codes.depth = ColourDepth::kSixteen;
    } else if (colours >= 8) {
      codes.depth = ColourDepth::kEight;
    }
  }
  int n = codes.depth == ColourDepth::kSixteen ? 16 : codes.depth == ColourDepth::kEight ? 8 : 0;
  for (int i = 0; i < n; ++i) {
    codes.foreground[static_cast<std::size_t>(i)] = ExpandParameters(setaf, i);
    codes.background[static_cast<std::size_t>(i)] = ExpandParameters(setab, i);
  }
  codes.clear = Capability("clear");
  codes.sgr0 = Capability("sgr0");
  codes.bold = Capability("bold");
  codes.blink = Capability("blink");
  codes.reverse = Capability("rev");
  codes.cursor_hidden = Capability("civis");
  codes.cursor_normal = Capability("cnorm");
  codes.cursor_block = Capability("cvvis");
  codes.line_set_on = Capability("smacs");
  codes.line_set_off = Capability("rmacs");
  if (codes.line_set_off.empty()) codes.line_set_on.clear();
  const std::string cup = Capability("cup");
  codes.ansi_address =
      ExpandParameters(cup, 11, 33) == "\x1b[12;34H" && ExpandParameters(cup, 0, 0) == "\x1b[1;1H";
  codes.address = nullptr;
  if (!codes.ansi_address)
    codes.address = [cup](int y, int x) { return ExpandParameters(cup, y, x); };
  JoinStyles(codes);
  SetGlyphs(codes, sc.utf8, Capability("acsc"));
  sc.bell_code = Capability("bel");

  sc.enter = Capability("smcup") + Capability("enacs");
  // A terminal that scrolls as soon as its last cell is written (no delayed
  // wrap) draws the model's bottom-right cell only with wrapping off.
  bool wrap_off = info.Flag("am") && !info.Flag("xenl") && !Capability("rmam").empty();
  if (wrap_off) sc.enter += Capability("rmam");
  sc.leave = codes.sgr0 + codes.cursor_normal;
  if (wrap_off) sc.leave += Capability("smam");
  sc.leave += Capability("rmcup");
  return true;
}

class ConsoleTerminal final : public Terminal {
 public:
  explicit ConsoleTerminal(const PcConsole& console) : console_(console) {}
  ~ConsoleTerminal() override { Close(); }

  bool Start(int stall_ms);
  bool StartLocal(int in_fd, int out_fd, bool own_fds);
  bool StartSocket(int node, std::string* error);

  int TerminalRows() const override {
    if (local_) return local_->rows;
    return client_ ? client_->rows : 25;
  }
  void Render() override;
  void Suspend() override;
  void Resume() override;
  void Close() override;
  bool Attached() const override { return local_ != nullptr || client_ != nullptr; }
  void SetStatusSource(std::function<std::string()> source) override {
    status_ = std::move(source);
  }
  bool RunInterpreter(const std::string& command_line) override;

  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  int PollFd() const override { return epoll_fd_; }
  int PollTimeoutMs() const override;
  bool ScrollLock() const override { return ScrollLockOn(local_ ? in_fd_ : -1); }

 private:
  struct Connection {
    int fd = -1;
    int tty_fd = -1;
    console_wire::Reader reader;
  };

  void Service();
  void CollectKeys();
  int NextDeadlineMs() const;  // -1: none
  bool Draw(Screen& sc);       // false: the peer has gone
  void Queue(Screen& sc, const std::string& bytes);
  void QueueMessage(Screen& sc, Message type, const std::string& payload = {});
  bool Flush(Screen& sc);  // false: the peer has gone
  void Writable(Screen& sc);
  void WatchWrites(Screen& sc);
  void TakeLocalSize();
  void SetRawMode();
  bool ReadLocal();  // true: bytes came
  void Accept();
  void ReadPending(std::size_t index);
  void ClosePending(std::size_t index);
  void ReadClient();
  void HandleClientMessage(Message type, const std::string& payload);
  void AttachClient(Connection& connection, const console_wire::Hello& hello);
  void DropClient();
  std::string StatusLine() const;
  bool SuspendLocal();
  void ResumeLocal();
  bool SuspendClient();
  void ResumeClient();
  void FinishStarted(Screen& sc);

  const PcConsole& console_;
  int stall_ms_ = 0;
  int epoll_fd_ = -1;
  bool closed_ = false;
  int release_id_ = -1;

  // The local terminal.
  std::unique_ptr<Screen> local_;
  int in_fd_ = -1, out_fd_ = -1;
  bool own_fds_ = false;
  // The terminal opened once more, non-blocking and for reading only: a key is
  // then taken with one read(), and the descriptors shared with the parent keep
  // their blocking mode. Writes go through a second such descriptor.
  int key_fd_ = -1;
  bool winch_installed_ = false;
  struct sigaction old_winch_ {};

  // The socket and the attached client.
  int node_ = 1;
  int listen_fd_ = -1;
  std::vector<Connection> pending_;
  std::unique_ptr<Screen> client_;
  int client_fd_ = -1;
  int client_tty_ = -1;  // the client's terminal, for a command interpreter
  console_wire::Reader client_reader_;
  bool client_gone_ = false;  // seen while reading; dropped once the reading is done
  bool client_suspended_ = false;
  // A console went away: a question left on its screen is answered for it.
  bool left_unanswered_ = false;
  std::uint8_t answered_with_ = 0;
  std::function<std::string()> status_;

  std::uint8_t Take() {
    const std::uint8_t key = keys_.front();
    keys_.pop_front();
    return key;
  }

  std::deque<std::uint8_t> keys_;
  std::vector<CellUpdate> updates_;
  std::string out_;
};

bool ConsoleTerminal::Start(int stall_ms) {
  stall_ms_ = stall_ms;
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return false;
  release_id_ = AddReleaseHandler(ReleaseAll);
  return true;
}

bool ConsoleTerminal::StartLocal(int in_fd, int out_fd, bool own_fds) {
  in_fd_ = in_fd;
  out_fd_ = out_fd;
  own_fds_ = own_fds;
  auto sc = std::make_unique<Screen>(LocaleIsUtf8());
  if (::tcgetattr(in_fd_, &g_release.saved) != 0) return false;
  if (!LoadCodes(*sc, std::getenv("TERM"))) return false;
  g_release.leave_length = std::min(sc->leave.size(), sizeof g_release.leave);
  std::memcpy(g_release.leave, sc->leave.data(), g_release.leave_length);

  if (const std::string name = TerminalPath(in_fd_); !name.empty())
    key_fd_ = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (const std::string name = TerminalPath(out_fd_); !name.empty())
    sc->write_fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (sc->write_fd < 0) {
    // Without a name to open again, the shared descriptor is written as it is.
    sc->write_fd = out_fd_;
    sc->blocking_writes = true;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = in_fd_;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, in_fd_, &ev) != 0) {
    if (sc->write_fd != out_fd_) ::close(sc->write_fd);
    return false;
  }

  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sigemptyset(&sa.sa_mask);
  winch_installed_ = ::sigaction(SIGWINCH, &sa, &old_winch_) == 0;

  g_release.in_fd = in_fd_;
  g_release.out_fd = sc->write_fd;
  g_release.active = 1;
  local_ = std::move(sc);
  SetRawMode();
  TakeLocalSize();
  return true;
}

bool ConsoleTerminal::StartSocket(int node, std::string* error) {
  node_ = node;
  const std::string dir = RunDirectory();
  listen_fd_ = ListenOnNode(dir, node, error);
  if (listen_fd_ < 0) return false;
  const std::string path = NodeSocketPath(dir, node);
  std::memcpy(g_release.socket_path, path.c_str(), path.size() + 1);
  g_release.socket_active = 1;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listen_fd_;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev) != 0) {
    *error = std::string("cannot watch the console socket: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void ConsoleTerminal::SetRawMode() {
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

void ConsoleTerminal::TakeLocalSize() {
  Screen& sc = *local_;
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

// Writing.

void ConsoleTerminal::WatchWrites(Screen& sc) {
  // A stalled terminal is watched even with nothing queued: that it can take
  // bytes again is what ends the stall.
  const bool want = (!sc.queue.Empty() || sc.stalled_since >= 0) && !sc.blocking_writes;
  if (want == sc.write_watched) return;
  sc.write_watched = want;
  epoll_event ev{};
  ev.data.fd = sc.write_fd;
  if (sc.socket) {
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, sc.write_fd, &ev);
  } else {
    ev.events = EPOLLOUT;
    ::epoll_ctl(epoll_fd_, want ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, sc.write_fd, &ev);
  }
}

bool ConsoleTerminal::Flush(Screen& sc) {
  if (!sc.queue.Empty()) {
    const std::size_t before = sc.queue.Size();
    if (sc.queue.DrainTo(sc.write_fd, sc.socket) == OutputQueue::Drained::kGone && sc.socket)
      return false;
    // A tty that fails is a hang-up, which its input side reports.
    const bool took = sc.queue.Size() < before;
    if (sc.stalled_since >= 0 && took) sc.stalled_since = sc.queue.Empty() ? -1 : MonotonicNowMs();
    if (sc.queue.Empty())
      sc.waiting_since = -1;
    else if (took || sc.waiting_since < 0)
      sc.waiting_since = MonotonicNowMs();
  }
  WatchWrites(sc);
  return true;
}

void ConsoleTerminal::Writable(Screen& sc) {
  if (sc.queue.Empty()) sc.stalled_since = -1;
  if (&sc == local_.get()) Flush(sc);
}

void ConsoleTerminal::Queue(Screen& sc, const std::string& bytes) {
  bool kept;
  if (sc.socket) {
    const std::string message = console_wire::Encode(Message::kScreen, bytes);
    kept = sc.queue.Append(message.data(), message.size());
  } else {
    kept = sc.queue.Append(bytes.data(), bytes.size());
  }
  if (kept) return;
  // Past the bound: what has not begun is dropped, and the terminal is drawn
  // whole, as it is then, once it has taken what is under way.
  sc.queue.DropUnsent();
  sc.frame.valid = false;
  sc.need_enter = true;
  if (sc.stalled_since < 0) sc.stalled_since = MonotonicNowMs();
}

void ConsoleTerminal::QueueMessage(Screen& sc, Message type, const std::string& payload) {
  const std::string bytes = console_wire::Encode(type, payload);
  sc.queue.Append(bytes.data(), bytes.size());
}

bool ConsoleTerminal::Draw(Screen& sc) {
  if (sc.suspended) return true;
  if (!Flush(sc)) return false;
  // Past its bound, a terminal takes what is under way before it is drawn whole.
  if (!sc.frame.valid && sc.stalled_since >= 0) return true;
  out_.clear();
  if (sc.need_enter) out_ += sc.enter;
  if (console_.BellsRung() != sc.bells_seen) {
    sc.bells_seen = console_.BellsRung();
    out_ += sc.bell_code;
  }
  if (!sc.frame.valid || sc.drawn_generation != console_.Generation()) {
    sc.drawn_generation = console_.Generation();
    Viewport view = FollowCursor(sc.frame.view, console_.Rows(), sc.rows, sc.columns,
                                 console_.CursorRow(), console_.CursorColumn());
    EncodeRender(sc.frame, console_, view, sc.codes, updates_, out_);
  }
  if (out_.empty()) return true;
  sc.need_enter = false;
  Queue(sc, out_);
  return Flush(sc);
}

void ConsoleTerminal::Render() {
  if (closed_) return;
  Service();
  if (local_) {
    if (g_resized) {
      g_resized = 0;
      TakeLocalSize();
    }
    Draw(*local_);
  }
  if (client_ && !Draw(*client_)) DropClient();
}

// A sequence cut in the middle would garble what comes after it on the terminal.
void ConsoleTerminal::FinishStarted(Screen& sc) {
  sc.queue.DropUnsent();
  const std::int64_t end = MonotonicNowMs() + kFinishSequenceMs;
  while (!sc.queue.Empty() && !sc.blocking_writes) {
    if (sc.queue.DrainTo(sc.write_fd, sc.socket) != OutputQueue::Drained::kPending) break;
    const std::int64_t left = end - MonotonicNowMs();
    if (left <= 0) break;
    pollfd p{sc.write_fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
  }
  sc.queue.Clear();
  WatchWrites(sc);
}

// Reading.

bool ConsoleTerminal::ReadLocal() {
  std::uint8_t buf[256];
  const int fd = key_fd_ >= 0 ? key_fd_ : in_fd_;
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    for (ssize_t i = 0; i < n; ++i) local_->decoder.Feed(buf[i]);
    local_->last_byte_ms = MonotonicNowMs();
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  // End of file or an error on the terminal: the sysop's terminal has gone, which
  // is a hang-up whether or not the kernel sent the signal.
  ::raise(SIGHUP);
  return false;
}

void ConsoleTerminal::Accept() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    uid_t uid = 0;
    if (!PeerUid(fd, &uid) || !PeerAdmitted(uid, ::geteuid())) {
      const std::string refusal =
          console_wire::Encode(Message::kRefused, "the door on node " + std::to_string(node_) +
                                                      " admits only its own user and root");
      ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      Diagnose("console connection from uid " + std::to_string(uid) + " refused");
      continue;
    }
    if (pending_.size() >= kMaxPending) ClosePending(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    Connection c;
    c.fd = fd;
    pending_.push_back(std::move(c));
  }
}

void ConsoleTerminal::ClosePending(std::size_t index) {
  Connection& c = pending_[index];
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  if (c.tty_fd >= 0) ::close(c.tty_fd);
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::string ConsoleTerminal::StatusLine() const {
  return std::to_string(node_) + "\t" + (Attached() ? "yes" : "no") + "\t" +
         (status_ ? status_() : std::string("\t\t\t\t"));
}

void ConsoleTerminal::ReadPending(std::size_t index) {
  char buf[4096];
  Connection& c = pending_[index];
  ssize_t n = ReceiveWithDescriptor(c.fd, buf, sizeof buf, &c.tty_fd);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    ClosePending(index);
    return;
  }
  c.reader.Feed(buf, static_cast<std::size_t>(n));
  Message type;
  std::string payload;
  while (c.reader.Next(&type, &payload)) {
    if (type == Message::kStatus) {
      const std::string answer = console_wire::Encode(Message::kStatus, StatusLine());
      ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ClosePending(index);
      return;
    }
    console_wire::Hello hello;
    if (type == Message::kHello && console_wire::DecodeHello(payload, &hello)) {
      Connection connection = std::move(c);
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
      AttachClient(connection, hello);
      return;
    }
  }
  if (c.reader.Broken()) ClosePending(index);
}

void ConsoleTerminal::AttachClient(Connection& connection, const console_wire::Hello& hello) {
  if (client_) {
    FinishStarted(*client_);
    QueueMessage(*client_, Message::kTakenOver);
    client_->queue.DrainTo(client_fd_, true);
    DropClient();
  }
  auto sc = std::make_unique<Screen>(hello.utf8);
  sc->socket = true;
  sc->write_fd = connection.fd;
  sc->rows = std::clamp(hello.rows, 1, 500);
  sc->columns = std::clamp(hello.columns, 1, 500);
  if (!LoadCodes(*sc, hello.term.c_str())) {
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, connection.fd, nullptr);
    ::close(connection.fd);
    if (connection.tty_fd >= 0) ::close(connection.tty_fd);
    return;
  }
  // A console's share of the kernel's buffers stays small; the queue holds the rest.
  int buffer = 64 * 1024;
  ::setsockopt(connection.fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  client_fd_ = connection.fd;
  client_tty_ = connection.tty_fd;
  client_reader_ = std::move(connection.reader);
  client_gone_ = false;
  client_suspended_ = false;
  // The client gives its terminal back with these even when the door is gone.
  QueueMessage(*sc, Message::kLeave, sc->leave);
  client_ = std::move(sc);
  left_unanswered_ = false;
  // Messages that came with the hello.
  Message type;
  std::string payload;
  while (!client_gone_ && client_reader_.Next(&type, &payload)) HandleClientMessage(type, payload);
  if (client_gone_) DropClient();
}

void ConsoleTerminal::DropClient() {
  if (!client_) return;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, client_fd_, nullptr);
  ::close(client_fd_);
  if (client_tty_ >= 0) ::close(client_tty_);
  client_fd_ = client_tty_ = -1;
  // Keys already decoded were typed by the sysop and stay.
  while (client_->decoder.HasKey()) keys_.push_back(client_->decoder.TakeKey());
  client_.reset();
  client_reader_ = console_wire::Reader();
  client_gone_ = false;
  left_unanswered_ = true;
}

void ConsoleTerminal::HandleClientMessage(Message type, const std::string& payload) {
  Screen& sc = *client_;
  switch (type) {
    case Message::kKeys:
      for (char c : payload) sc.decoder.Feed(static_cast<std::uint8_t>(c));
      sc.last_byte_ms = MonotonicNowMs();
      break;
    case Message::kResize: {
      int rows = 0, columns = 0;
      if (std::sscanf(payload.c_str(), "%d %d", &rows, &columns) == 2 && rows > 0 && columns > 0) {
        sc.rows = std::min(rows, 500);
        sc.columns = std::min(columns, 500);
        sc.frame.valid = false;
      }
      break;
    }
    case Message::kDetach:
      client_gone_ = true;
      break;
    case Message::kSuspended:
      client_suspended_ = true;
      break;
    case Message::kStatus:
      QueueMessage(sc, Message::kStatus, StatusLine());
      break;
    default:
      break;
  }
}

void ConsoleTerminal::ReadClient() {
  char buf[4096];
  for (int round = 0; round < 16 && client_ && !client_gone_; ++round) {
    ssize_t n = ReceiveWithDescriptor(client_fd_, buf, sizeof buf, nullptr);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      client_gone_ = true;
      break;
    }
    client_reader_.Feed(buf, static_cast<std::size_t>(n));
    Message type;
    std::string payload;
    while (!client_gone_ && client_reader_.Next(&type, &payload))
      HandleClientMessage(type, payload);
    if (client_reader_.Broken()) client_gone_ = true;
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
  if (client_gone_) DropClient();
}

void ConsoleTerminal::Service() {
  if (closed_ || epoll_fd_ < 0) return;
  epoll_event events[8];
  int ready;
  do ready = ::epoll_wait(epoll_fd_, events, 8, 0);
  while (ready < 0 && errno == EINTR);
  for (int i = 0; i < ready; ++i) {
    const int fd = events[i].data.fd;
    const std::uint32_t what = events[i].events;
    if (local_ && fd == in_fd_) {
      ReadLocal();
    } else if (local_ && fd == local_->write_fd) {
      Writable(*local_);
    } else if (fd == listen_fd_) {
      Accept();
    } else if (client_ && fd == client_fd_) {
      if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) ReadClient();
      if (client_ && (what & EPOLLOUT)) Writable(*client_);
      if (client_ && (what & EPOLLOUT) && !Flush(*client_)) DropClient();
    } else {
      for (std::size_t p = 0; p < pending_.size(); ++p) {
        if (pending_[p].fd == fd) {
          ReadPending(p);
          break;
        }
      }
    }
  }
  // A console that stays stalled is not waited for.
  if (client_ && client_->HeldSince() >= 0 && MonotonicNowMs() - client_->HeldSince() >= stall_ms_)
    DropClient();
  CollectKeys();
}

void ConsoleTerminal::CollectKeys() {
  for (Screen* sc : {local_.get(), client_.get()}) {
    if (sc == nullptr) continue;
    if (sc->decoder.Pending() && MonotonicNowMs() - sc->last_byte_ms >= kEscapeDelayMs)
      sc->decoder.Timeout();
    // An extended key's two codes arrive together, so taking all keeps them paired.
    while (sc->decoder.HasKey()) keys_.push_back(sc->decoder.TakeKey());
  }
}

int ConsoleTerminal::NextDeadlineMs() const {
  int wait = -1;
  const std::int64_t now = MonotonicNowMs();
  auto sooner = [&wait](std::int64_t left) {
    const int ms = static_cast<int>(std::max<std::int64_t>(1, left));
    wait = wait < 0 ? ms : std::min(wait, ms);
  };
  for (const Screen* sc : {local_.get(), client_.get()}) {
    if (sc != nullptr && sc->decoder.Pending()) sooner(kEscapeDelayMs - (now - sc->last_byte_ms));
  }
  if (client_ && client_->HeldSince() >= 0) sooner(stall_ms_ - (now - client_->HeldSince()));
  return wait;
}

int ConsoleTerminal::PollTimeoutMs() const {
  // Keys a drawing read off the terminal are no longer there to wake poll().
  if (!keys_.empty()) return 0;
  const int wait = NextDeadlineMs();
  return wait < 0 ? kIdleWaitMs : wait;
}

bool ConsoleTerminal::KeyPressed() {
  if (!keys_.empty()) return true;
  if (closed_) return false;
  // A key typed here is taken with one read, before anything else is asked.
  if (local_ && key_fd_ >= 0) {
    ReadLocal();
    CollectKeys();
    // With no socket and nothing queued, that read was all there is to ask.
    if (!keys_.empty() || (listen_fd_ < 0 && !local_->write_watched)) return !keys_.empty();
  }
  Service();
  return !keys_.empty();
}

std::uint8_t ConsoleTerminal::ReadKey() {
  // A key already read is handed over at once; the screen is drawn only when
  // there is a wait ahead.
  if (KeyPressed()) return Take();
  Render();
  for (;;) {
    // Nobody is left to answer the help screen or a prompt: ESC throws away what
    // was half typed and Enter ends it, so the chat goes on for the caller.
    if (left_unanswered_ && !client_ && !local_) {
      answered_with_ = answered_with_ == kEscapeKey ? kEnterKey : kEscapeKey;
      return answered_with_;
    }
    // The drawing may have read a key off the terminal: poll() would not see it.
    if (!keys_.empty()) return Take();
    pollfd p{epoll_fd_, POLLIN, 0};
    ::poll(&p, 1, NextDeadlineMs());  // a signal ends it early: a resize redraws
    Service();
    if (!keys_.empty()) return Take();
    Render();  // a resize, a console attached, a queue drained
  }
}

// The interpreter.

bool ConsoleTerminal::SuspendLocal() {
  Screen& sc = *local_;
  if (sc.suspended) return false;
  FinishStarted(sc);
  WriteSome(sc.write_fd, sc.leave.data(), sc.leave.size());
  ::tcsetattr(in_fd_, TCSANOW, &g_release.saved);
  g_release.active = 0;
  sc.suspended = true;
  return true;
}

void ConsoleTerminal::ResumeLocal() {
  Screen& sc = *local_;
  if (!sc.suspended) return;
  sc.suspended = false;
  g_release.active = 1;
  SetRawMode();
  sc.need_enter = true;
  TakeLocalSize();  // the shell may have seen a resize
  Render();
}

bool ConsoleTerminal::SuspendClient() {
  if (client_->suspended) return false;
  FinishStarted(*client_);
  Queue(*client_, client_->leave);
  QueueMessage(*client_, Message::kSuspend);
  client_suspended_ = false;
  const std::int64_t end = MonotonicNowMs() + kHandOverMs;
  while (client_ && !client_suspended_) {
    if (!Flush(*client_)) {
      DropClient();
      break;
    }
    const std::int64_t left = end - MonotonicNowMs();
    if (left <= 0) break;
    pollfd p{client_fd_, static_cast<short>(POLLIN | (client_->queue.Empty() ? 0 : POLLOUT)), 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) ReadClient();
  }
  if (!client_) return false;
  client_->suspended = true;  // given up, or not answering: drawn anew either way
  return client_suspended_;
}

void ConsoleTerminal::ResumeClient() {
  if (!client_ || !client_->suspended) return;
  client_->suspended = false;
  QueueMessage(*client_, Message::kResume);
  client_->need_enter = true;
  client_->frame.valid = false;
  Render();
}

bool ConsoleTerminal::RunInterpreter(const std::string& command_line) {
  if (closed_) return false;
  if (local_) {
    if (!SuspendLocal()) return false;
    // The device's own descriptor for a device; the inherited standard
    // input/output for the terminal there.
    const bool started = RunCommandInterpreter(command_line, own_fds_ ? in_fd_ : -1);
    ResumeLocal();
    return started;
  }
  if (!client_ || client_tty_ < 0) return false;
  if (!SuspendClient()) {
    ResumeClient();
    return false;
  }
  const bool started = RunCommandInterpreter(command_line, client_tty_);
  ResumeClient();
  return started;
}

void ConsoleTerminal::Suspend() {
  if (local_) {
    SuspendLocal();
  } else if (client_) {
    SuspendClient();
  }
}

void ConsoleTerminal::Resume() {
  if (local_) {
    ResumeLocal();
  } else {
    ResumeClient();
  }
}

void ConsoleTerminal::Close() {
  if (closed_) return;
  closed_ = true;
  if (release_id_ >= 0) RemoveReleaseHandler(release_id_);
  release_id_ = -1;
  if (local_) {
    // After a release handler ran, the terminal is already back and nothing more
    // may be written to it.
    if (g_release.active && !local_->suspended) {
      FinishStarted(*local_);
      ReleaseTerminal();
    }
    g_release.active = 0;
    if (winch_installed_) ::sigaction(SIGWINCH, &old_winch_, nullptr);
    if (key_fd_ >= 0) ::close(key_fd_);
    if (!local_->blocking_writes) ::close(local_->write_fd);
    key_fd_ = -1;
    local_.reset();
    if (own_fds_) {
      ::close(in_fd_);
      if (out_fd_ != in_fd_) ::close(out_fd_);
    }
  }
  DropClient();
  while (!pending_.empty()) ClosePending(pending_.size() - 1);
  if (listen_fd_ >= 0) {
    ReleaseSocket();
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  epoll_fd_ = -1;
}

}  // namespace

std::unique_ptr<Terminal> Terminal::Open(const PcConsole& console) {
  int in_fd = -1, out_fd = -1;
  bool own = false;
  const char* device = std::getenv("NATTER_CONSOLE");
  if (device != nullptr && *device != '\0') {
    int fd = ::open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || !::isatty(fd)) {
      std::fprintf(stderr, "NATTER_CONSOLE=%s is no terminal: %s\n", device,
                   std::strerror(fd < 0 ? errno : ENOTTY));
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    in_fd = out_fd = fd;
    own = true;
  } else if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
    in_fd = STDIN_FILENO;
    out_fd = STDOUT_FILENO;
  } else {
    return nullptr;
  }
  auto terminal = std::make_unique<ConsoleTerminal>(console);
  if (!terminal->Start(ConsoleOptions{}.stalled_console_ms) ||
      !terminal->StartLocal(in_fd, out_fd, own)) {
    if (own) ::close(in_fd);
    return nullptr;
  }
  return terminal;
}

std::unique_ptr<Terminal> Terminal::Open(const PcConsole& console, const ConsoleOptions& options,
                                         std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  using Where = ConsoleOptions::Where;
  if (options.where == Where::kNone) return nullptr;
  auto terminal = std::make_unique<ConsoleTerminal>(console);
  if (!terminal->Start(options.stalled_console_ms)) {
    *error = std::string("cannot watch the console: ") + std::strerror(errno);
    return nullptr;
  }
  // The socket first: a second door on the node must not touch any terminal.
  if (!terminal->StartSocket(options.node, error)) return nullptr;
  if (options.where == Where::kTty) {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
      *error = "the console is to be the terminal on standard input/output, and there is none";
      return nullptr;
    }
    if (!terminal->StartLocal(STDIN_FILENO, STDOUT_FILENO, false)) {
      *error = "cannot take the terminal on standard input/output for the console";
      return nullptr;
    }
  } else if (options.where == Where::kDevice) {
    int fd = ::open(options.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || !::isatty(fd)) {
      *error = "NATTER_CONSOLE=" + options.device +
               " is no terminal: " + std::strerror(fd < 0 ? errno : ENOTTY);
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    if (!terminal->StartLocal(fd, fd, true)) {
      ::close(fd);
      *error = "cannot take " + options.device + " for the console";
      return nullptr;
    }
  }
  return terminal;
}

}  // namespace natter
