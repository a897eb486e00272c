// The sysop's real terminal: the renderer's bytes for what changed, made from the
// terminfo sequences looked up once when the terminal is taken and written in one
// piece per drawing, while the keys are read from the descriptor directly and
// decoded by KeyDecoder. Only terminfo (tinfo) is used; curses' own screen would
// cost a second model of the screen and several writes per drawing.
//
// Giving the terminal back must work from a signal handler: the saved line
// settings and the sequences that leave the alternate screen are kept in plain
// static storage for a release handler that uses nothing but write() and
// tcsetattr().
#include "platform/terminal.h"

// Ours before terminfo: term.h defines macros named lines, columns and
// cursor_normal.
// clang-format off
#include "platform/run_error.h"
#include "platform/scroll_lock.h"
#include "platform/shell.h"
#include "platform/terminal_glyphs.h"
#include "platform/terminal_keys.h"
#include "platform/terminal_render.h"
// clang-format on

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#undef lines
#undef columns
#undef cursor_normal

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
    if (*c != '-') lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
  return lower.ends_with(".utf8");
}

// How long a lone ESC waits for the rest of a sequence.
constexpr int kEscapeDelayMs = 30;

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

void ReleaseTerminal() {
  if (!g_release.active) return;
  g_release.active = 0;
  std::size_t done = 0;
  while (done < g_release.leave_length) {
    ssize_t n = ::write(g_release.out_fd, g_release.leave + done, g_release.leave_length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::tcsetattr(g_release.in_fd, TCSANOW, &g_release.saved);
}

void OnResize(int) { g_resized = 1; }

std::int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A capability's string without the delays ($<5>) that only matter to real
// terminals of old; empty when the terminal lacks it.
std::string Capability(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  std::string out;
  for (const char* p = s; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* close = std::strchr(p, '>');
      if (close != nullptr) {
        p = close;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

// The cursor addressing template of a terminal that does not use ESC [ r ; c H.
std::string g_address_template;

std::string Address(int y, int x) {
  std::vector<char> templ(g_address_template.begin(), g_address_template.end());
  templ.push_back('\0');
  const char* s = tiparm(templ.data(), y, x);
  return s != nullptr ? std::string(s) : std::string();
}

void WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else {
      return;  // the terminal has gone; the input side reports it
    }
  }
}

// A terminal is usable when terminfo knows it and it can place the cursor
// (a "dumb" entry cannot draw a screen).
bool TerminalKnown(const char* name, int fd) {
  int err = 0;
  if (setupterm(name, fd, &err) != 0) return false;
  if (Capability("cup").empty()) {
    del_curterm(cur_term);
    return false;
  }
  return true;
}

class TtyTerminal final : public Terminal {
 public:
  TtyTerminal(const PcConsole& console, int in_fd, int out_fd, bool own_fds)
      : console_(console), in_fd_(in_fd), out_fd_(out_fd), own_fds_(own_fds) {}
  ~TtyTerminal() override { Close(); }

  bool Start();

  int TerminalRows() const override { return rows_; }
  void Render() override;
  void Suspend() override;
  void Resume() override;
  void Close() override;
  bool RunInterpreter(const std::string& command_line) override {
    Suspend();
    const bool started = RunCommandInterpreter(command_line);
    Resume();
    return started;
  }

  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  int PollFd() const override { return in_fd_; }
  int PollTimeoutMs() const override;
  bool ScrollLock() const override { return ScrollLockOn(in_fd_); }

 private:
  void ReadInput(int fd);
  void CheckEscapeTimeout();
  void TakeSize();
  void SetRawMode();
  void LoadCodes();
  void Enter();

  const PcConsole& console_;
  int in_fd_, out_fd_;
  bool own_fds_;
  // The terminal opened once more, non-blocking and for reading only: a key is
  // then taken with one read() instead of a poll() and a read(), and the
  // descriptors shared with the parent keep their blocking mode.
  int key_fd_ = -1;
  TERMINAL* terminfo_ = nullptr;
  bool open_ = false;  // the terminal is ours
  bool closed_ = false;
  bool suspended_ = false;
  bool winch_installed_ = false;
  int release_id_ = -1;
  struct sigaction old_winch_ {};

  bool utf8_ = true;
  TerminalCodes codes_;
  std::string enter_;  // alternate screen and what else taking the terminal needs
  std::string bell_;
  int rows_ = 25, columns_ = 80;
  Frame frame_;
  std::vector<CellUpdate> updates_;
  std::string out_;
  std::uint64_t drawn_generation_ = ~std::uint64_t{0};
  std::uint64_t bells_seen_ = 0;

  KeyDecoder decoder_;
  std::int64_t last_byte_ms_ = 0;
};

void TtyTerminal::LoadCodes() {
  int colours = tigetnum("colors");
  std::string setaf = Capability("setaf"), setab = Capability("setab");
  codes_.depth = ColourDepth::kNone;
  if (!setaf.empty() && !setab.empty()) {
    if (colours >= 16) {
      codes_.depth = ColourDepth::kSixteen;
    } else if (colours >= 8) {
      codes_.depth = ColourDepth::kEight;
    }
  }
  int n = codes_.depth == ColourDepth::kSixteen ? 16 : codes_.depth == ColourDepth::kEight ? 8 : 0;
  for (int i = 0; i < n; ++i) {
    // tiparm's result lives in one buffer that its next call overwrites.
    const char* f = tiparm(setaf.c_str(), i);
    codes_.foreground[static_cast<std::size_t>(i)] = f != nullptr ? f : "";
    const char* b = tiparm(setab.c_str(), i);
    codes_.background[static_cast<std::size_t>(i)] = b != nullptr ? b : "";
  }
  codes_.clear = Capability("clear");
  codes_.sgr0 = Capability("sgr0");
  codes_.bold = Capability("bold");
  codes_.blink = Capability("blink");
  codes_.reverse = Capability("rev");
  codes_.cursor_hidden = Capability("civis");
  codes_.cursor_normal = Capability("cnorm");
  codes_.cursor_block = Capability("cvvis");
  codes_.line_set_on = Capability("smacs");
  codes_.line_set_off = Capability("rmacs");
  if (codes_.line_set_off.empty()) codes_.line_set_on.clear();
  std::string cup = Capability("cup");
  g_address_template = cup;
  const char* probe = tiparm(cup.c_str(), 11, 33);
  codes_.ansi_address = probe != nullptr && std::strcmp(probe, "\x1b[12;34H") == 0;
  probe = tiparm(cup.c_str(), 0, 0);
  codes_.ansi_address =
      codes_.ansi_address && probe != nullptr && std::strcmp(probe, "\x1b[1;1H") == 0;
  codes_.address = codes_.ansi_address ? nullptr : Address;
  JoinStyles(codes_);
  SetGlyphs(codes_, utf8_, Capability("acsc"));
  bell_ = Capability("bel");

  enter_ = Capability("smcup") + Capability("enacs");
  // A terminal that scrolls as soon as its last cell is written (no delayed
  // wrap) draws the model's bottom-right cell only with wrapping off.
  bool wrap_off = tigetflag("am") > 0 && tigetflag("xenl") <= 0 && !Capability("rmam").empty();
  if (wrap_off) enter_ += Capability("rmam");
  std::string leave = codes_.sgr0 + codes_.cursor_normal;
  if (wrap_off) leave += Capability("smam");
  leave += Capability("rmcup");
  g_release.leave_length = std::min(leave.size(), sizeof g_release.leave);
  std::memcpy(g_release.leave, leave.data(), g_release.leave_length);
}

bool TtyTerminal::Start() {
  utf8_ = LocaleIsUtf8();
  decoder_ = KeyDecoder(utf8_);

  if (::tcgetattr(in_fd_, &g_release.saved) != 0) return false;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || !TerminalKnown(term, out_fd_)) {
    // Nearly every terminal emulator of today understands xterm's sequences.
    if (!TerminalKnown("xterm", out_fd_)) return false;
  }
  terminfo_ = cur_term;
  LoadCodes();

  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sigemptyset(&sa.sa_mask);
  winch_installed_ = ::sigaction(SIGWINCH, &sa, &old_winch_) == 0;

  g_release.in_fd = in_fd_;
  g_release.out_fd = out_fd_;
  g_release.active = 1;
  open_ = true;
  release_id_ = AddReleaseHandler(ReleaseTerminal);
  if (const char* name = ::ttyname(in_fd_); name != nullptr) {
    key_fd_ = ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  SetRawMode();
  Enter();
  TakeSize();
  return true;
}

void TtyTerminal::Enter() {
  WriteAll(out_fd_, enter_.data(), enter_.size());
  frame_.valid = false;
}

void TtyTerminal::SetRawMode() {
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

void TtyTerminal::TakeSize() {
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows_ = ws.ws_row;
    columns_ = ws.ws_col;
  } else if (tigetnum("lines") > 0 && tigetnum("cols") > 0) {
    rows_ = tigetnum("lines");
    columns_ = tigetnum("cols");
  }
  frame_.valid = false;
}

void TtyTerminal::Render() {
  if (!open_ || suspended_) return;
  if (g_resized) {
    g_resized = 0;
    TakeSize();
  }
  out_.clear();
  if (console_.BellsRung() != bells_seen_) {
    bells_seen_ = console_.BellsRung();
    out_ += bell_;
  }
  if (!frame_.valid || drawn_generation_ != console_.Generation()) {
    drawn_generation_ = console_.Generation();
    Viewport view = FollowCursor(frame_.view, console_.Rows(), rows_, columns_,
                                 console_.CursorRow(), console_.CursorColumn());
    EncodeRender(frame_, console_, view, codes_, updates_, out_);
  }
  if (!out_.empty()) WriteAll(out_fd_, out_.data(), out_.size());
}

void TtyTerminal::Suspend() {
  if (!open_ || suspended_) return;
  WriteAll(out_fd_, g_release.leave, g_release.leave_length);
  ::tcsetattr(in_fd_, TCSANOW, &g_release.saved);
  suspended_ = true;
}

void TtyTerminal::Resume() {
  if (!open_ || !suspended_) return;
  suspended_ = false;
  SetRawMode();
  Enter();
  TakeSize();  // the shell may have seen a resize
  Render();
}

void TtyTerminal::Close() {
  if (closed_) return;
  closed_ = true;
  if (release_id_ >= 0) RemoveReleaseHandler(release_id_);
  release_id_ = -1;
  // After a release handler ran, the terminal is already back and nothing more
  // may be written to it.
  if (open_ && !suspended_) ReleaseTerminal();
  g_release.active = 0;
  open_ = false;
  if (terminfo_ != nullptr) del_curterm(terminfo_);
  terminfo_ = nullptr;
  if (winch_installed_) ::sigaction(SIGWINCH, &old_winch_, nullptr);
  if (key_fd_ >= 0) ::close(key_fd_);
  key_fd_ = -1;
  if (own_fds_) {
    ::close(in_fd_);
    if (out_fd_ != in_fd_) ::close(out_fd_);
  }
}

void TtyTerminal::ReadInput(int fd) {
  std::uint8_t buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    for (ssize_t i = 0; i < n; ++i) decoder_.Feed(buf[i]);
    last_byte_ms_ = NowMs();
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // End of file or an error on the terminal: the sysop's terminal has gone, which
  // is a hang-up whether or not the kernel sent the signal.
  ::raise(SIGHUP);
}

void TtyTerminal::CheckEscapeTimeout() {
  if (decoder_.Pending() && NowMs() - last_byte_ms_ >= kEscapeDelayMs) decoder_.Timeout();
}

int TtyTerminal::PollTimeoutMs() const {
  if (!decoder_.Pending()) return -1;
  std::int64_t left = kEscapeDelayMs - (NowMs() - last_byte_ms_);
  return left < 1 ? 1 : static_cast<int>(left);
}

bool TtyTerminal::KeyPressed() {
  if (decoder_.HasKey()) return true;
  if (!open_) return false;
  if (key_fd_ >= 0) {
    ReadInput(key_fd_);
  } else {
    pollfd p{in_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) ReadInput(in_fd_);
  }
  if (decoder_.Pending()) CheckEscapeTimeout();
  return decoder_.HasKey();
}

std::uint8_t TtyTerminal::ReadKey() {
  // A key already read is handed over at once; the screen is drawn only when
  // there is a wait ahead.
  if (KeyPressed()) return decoder_.TakeKey();
  Render();
  while (!decoder_.HasKey()) {
    int timeout = decoder_.Pending() ? PollTimeoutMs() : -1;
    pollfd p{in_fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout);
    if (r > 0) {
      ReadInput(key_fd_ >= 0 ? key_fd_ : in_fd_);
    } else if (r < 0 && errno == EINTR) {
      Render();  // a resize redraws at once
    }
    CheckEscapeTimeout();
  }
  return decoder_.TakeKey();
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
  auto terminal = std::make_unique<TtyTerminal>(console, in_fd, out_fd, own);
  if (!terminal->Start()) return nullptr;
  return terminal;
}

// Until the console socket exists: the tty and device kinds as the editor's form.
std::unique_ptr<Terminal> Terminal::Open(const PcConsole& console, const ConsoleOptions& options,
                                         std::string* error) {
  if (options.where == ConsoleOptions::Where::kNone ||
      options.where == ConsoleOptions::Where::kAttach)
    return nullptr;
  if (options.where == ConsoleOptions::Where::kDevice) ::setenv("NATTER_CONSOLE", options.device.c_str(), 1);
  auto terminal = Open(console);
  if (terminal == nullptr && error != nullptr) *error = "no terminal for the console";
  return terminal;
}

int RunConsoleClient(int /*node*/) {
  std::fputs("natter: --console is not built yet\n", stderr);
  return 1;
}

int ListDoors(std::FILE* /*out*/) {
  std::fputs("natter: --list is not built yet\n", stderr);
  return 1;
}

}  // namespace natter
