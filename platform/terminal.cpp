// The sysop's real terminal through ncursesw: output only (the cells the renderer
// finds changed, drawn into the curses screen, which sends the difference), while
// the keys are read from the descriptor directly and decoded by KeyDecoder.
//
// Giving the terminal back must work from a signal handler, where endwin may not
// be called: the saved line settings and the terminfo strings that leave the
// alternate screen are kept in plain static storage for a release handler that
// uses nothing but write() and tcsetattr().
#include "platform/terminal.h"

// Ours before curses: term.h defines macros named lines and columns.
// clang-format off
#include "platform/run_error.h"
#include "platform/scroll_lock.h"
#include "platform/terminal_glyphs.h"
#include "platform/terminal_keys.h"
#include "platform/terminal_render.h"
// clang-format on

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#undef lines
#undef columns

namespace natter {

namespace {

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

void AppendCapability(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  std::size_t n = std::strlen(s);
  if (g_release.leave_length + n >= sizeof g_release.leave) return;
  std::memcpy(g_release.leave + g_release.leave_length, s, n);
  g_release.leave_length += n;
}

std::int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool TerminalKnown(const char* name, int fd) {
  int err = 0;
  if (setupterm(name, fd, &err) != OK) return false;
  del_curterm(cur_term);
  return true;
}

class CursesTerminal final : public Terminal {
 public:
  CursesTerminal(const PcConsole& console, int in_fd, int out_fd, bool own_fds)
      : console_(console), in_fd_(in_fd), out_fd_(out_fd), own_fds_(own_fds) {}
  ~CursesTerminal() override { Close(); }

  bool Start();

  int TerminalRows() const override { return rows_; }
  void Render() override;
  void Suspend() override;
  void Resume() override;
  void Close() override;

  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  int PollFd() const override { return in_fd_; }
  int PollTimeoutMs() const override;
  bool ScrollLock() const override { return ScrollLockOn(in_fd_); }

 private:
  void ReadInput();
  void CheckEscapeTimeout();
  void TakeSize();
  void DrawCell(const CellUpdate& u);
  void SetRawMode();

  const PcConsole& console_;
  int in_fd_, out_fd_;
  bool own_fds_;
  FILE* out_file_ = nullptr;
  FILE* in_file_ = nullptr;
  SCREEN* screen_ = nullptr;
  bool open_ = false;  // curses is set up
  bool closed_ = false;
  bool suspended_ = false;
  bool winch_installed_ = false;
  int release_id_ = -1;
  struct sigaction old_winch_ {};

  bool utf8_ = true;
  ColourDepth depth_ = ColourDepth::kNone;
  int rows_ = 25, columns_ = 80;
  Frame frame_;
  std::vector<CellUpdate> updates_;
  std::uint64_t drawn_generation_ = ~std::uint64_t{0};
  std::uint64_t bells_seen_ = 0;
  int cursor_mode_ = -1;

  KeyDecoder decoder_;
  std::int64_t last_byte_ms_ = 0;
};

bool CursesTerminal::Start() {
  std::setlocale(LC_CTYPE, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  decoder_ = KeyDecoder(utf8_);

  if (::tcgetattr(in_fd_, &g_release.saved) != 0) return false;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || !TerminalKnown(term, out_fd_)) {
    // Nearly every terminal emulator of today understands xterm's sequences.
    term = "xterm";
    if (!TerminalKnown(term, out_fd_)) return false;
  }

  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sigemptyset(&sa.sa_mask);
  winch_installed_ = ::sigaction(SIGWINCH, &sa, &old_winch_) == 0;

  int out_copy = ::dup(out_fd_);
  int in_copy = ::dup(in_fd_);
  out_file_ = out_copy >= 0 ? ::fdopen(out_copy, "w") : nullptr;
  in_file_ = in_copy >= 0 ? ::fdopen(in_copy, "r") : nullptr;
  if (out_file_ == nullptr || in_file_ == nullptr) {
    if (out_file_ == nullptr && out_copy >= 0) ::close(out_copy);
    if (in_file_ == nullptr && in_copy >= 0) ::close(in_copy);
    return false;
  }
  screen_ = newterm(term, out_file_, in_file_);
  if (screen_ == nullptr) return false;
  set_term(screen_);

  g_release.in_fd = in_fd_;
  g_release.out_fd = out_fd_;
  g_release.leave_length = 0;
  AppendCapability("sgr0");
  AppendCapability("cnorm");
  AppendCapability("rmcup");
  g_release.active = 1;
  open_ = true;
  release_id_ = AddReleaseHandler(ReleaseTerminal);

  if (has_colors() && start_color() == OK) {
    if (COLORS >= 16 && COLOR_PAIRS >= 257) {
      depth_ = ColourDepth::kSixteen;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
      depth_ = ColourDepth::kEight;
    }
  }
  if (depth_ == ColourDepth::kEight) {
    // Pair 0 stands for light grey on black, the PC's own colours, whatever the
    // terminal's defaults are.
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  } else if (depth_ == ColourDepth::kSixteen) {
    // Pair 0 is left to the terminal's own colours, which cost nothing to
    // return to after each update; every PC colour has a pair of its own.
    use_default_colors();
  }
  if (depth_ != ColourDepth::kNone) {
    int n = depth_ == ColourDepth::kSixteen ? 16 : 8;
    for (int bg = 0; bg < n; ++bg) {
      for (int fg = 0; fg < n; ++fg) {
        CellStyle s;
        s.fg = fg;
        s.bg = bg;
        int pair = PairFor(s, depth_);
        if (pair != 0)
          init_pair(static_cast<short>(pair), static_cast<short>(fg), static_cast<short>(bg));
      }
    }
  }
  SetRawMode();
  // Curses must not look at the input, which is ours: with typeahead checks it
  // would flush after every line and put off drawing while keys wait.
  typeahead(-1);
  leaveok(stdscr, FALSE);
  TakeSize();
  return true;
}

void CursesTerminal::SetRawMode() {
  raw();
  noecho();
  nonl();
  // ncurses leaves literal-next and flow control alone; the programs want
  // Ctrl-V, Ctrl-S and Ctrl-Q as keys.
  termios t{};
  if (::tcgetattr(in_fd_, &t) == 0) {
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | IEXTEN | ICANON | ECHO);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(in_fd_, TCSANOW, &t);
  }
  def_prog_mode();
}

void CursesTerminal::TakeSize() {
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    if (ws.ws_row != LINES || ws.ws_col != COLS) resize_term(ws.ws_row, ws.ws_col);
  }
  rows_ = LINES;
  columns_ = COLS;
  frame_.valid = false;
}

void CursesTerminal::DrawCell(const CellUpdate& u) {
  CellStyle style = StyleFor(u.attr, depth_);
  attr_t attrs = A_NORMAL;
  if (style.bold) attrs |= A_BOLD;
  if (style.blink) attrs |= A_BLINK;
  if (style.reverse) attrs |= A_REVERSE;
  short pair = static_cast<short>(PairFor(style, depth_));
  if (utf8_) {
    wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(u.ch)), L'\0'};
    cchar_t cell;
    setcchar(&cell, text, attrs, pair, nullptr);
    mvwadd_wch(stdscr, u.y, u.x, &cell);
    return;
  }
  chtype glyph;
  if (char line = LineDrawingFallback(u.ch); line != 0) {
    glyph = NCURSES_ACS(line);
  } else {
    glyph = static_cast<unsigned char>(AsciiFallback(u.ch));
  }
  mvwaddch(stdscr, u.y, u.x, glyph | attrs | static_cast<chtype>(COLOR_PAIR(pair)));
}

void CursesTerminal::Render() {
  if (!open_ || suspended_) return;
  if (g_resized) {
    g_resized = 0;
    TakeSize();
  }
  if (console_.BellsRung() != bells_seen_) {
    bells_seen_ = console_.BellsRung();
    beep();
  }
  if (frame_.valid && drawn_generation_ == console_.Generation()) return;
  drawn_generation_ = console_.Generation();

  Viewport view = FollowCursor(frame_.view, console_.Rows(), rows_, columns_, console_.CursorRow(),
                               console_.CursorColumn());
  bool was_valid = frame_.valid;
  updates_.clear();
  if (PlanRender(frame_, console_, view, updates_)) {
    werase(stdscr);
    if (!was_valid) clearok(curscr, TRUE);
  }
  for (const CellUpdate& u : updates_) DrawCell(u);

  int y = console_.CursorRow() - view.top;
  int x = console_.CursorColumn() - view.left;
  bool cursor_in_view = y >= 0 && y < view.rows && x >= 0 && x < view.columns;
  int mode = console_.CursorShown() && cursor_in_view
                 ? (console_.CursorEndLine() - console_.CursorStartLine() >= 3 ? 2 : 1)
                 : 0;
  if (mode != cursor_mode_) {
    if (curs_set(mode) == ERR && mode == 2) curs_set(1);
    cursor_mode_ = mode;
  }
  if (cursor_in_view) wmove(stdscr, y, x);
  wnoutrefresh(stdscr);
  doupdate();
}

void CursesTerminal::Suspend() {
  if (!open_ || suspended_) return;
  endwin();
  ::tcsetattr(in_fd_, TCSANOW, &g_release.saved);
  suspended_ = true;
}

void CursesTerminal::Resume() {
  if (!open_ || !suspended_) return;
  suspended_ = false;
  reset_prog_mode();
  SetRawMode();
  TakeSize();  // the shell may have seen a resize
  clearok(curscr, TRUE);
  cursor_mode_ = -1;
  Render();
}

void CursesTerminal::Close() {
  if (closed_) return;
  closed_ = true;
  if (release_id_ >= 0) RemoveReleaseHandler(release_id_);
  release_id_ = -1;
  if (open_) {
    if (g_release.active) {
      // Still ours: leave it the orderly way. After a release handler ran, the
      // terminal is already back and curses must not write again.
      endwin();
      g_release.active = 0;
      ::tcsetattr(in_fd_, TCSANOW, &g_release.saved);
    }
    delscreen(screen_);  // frees only, sends nothing
  }
  open_ = false;
  screen_ = nullptr;
  if (winch_installed_) ::sigaction(SIGWINCH, &old_winch_, nullptr);
  if (out_file_ != nullptr) std::fclose(out_file_);
  if (in_file_ != nullptr) std::fclose(in_file_);
  out_file_ = in_file_ = nullptr;
  if (own_fds_) {
    ::close(in_fd_);
    if (out_fd_ != in_fd_) ::close(out_fd_);
  }
}

void CursesTerminal::ReadInput() {
  std::uint8_t buf[256];
  ssize_t n = ::read(in_fd_, buf, sizeof buf);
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

void CursesTerminal::CheckEscapeTimeout() {
  if (decoder_.Pending() && NowMs() - last_byte_ms_ >= kEscapeDelayMs) decoder_.Timeout();
}

int CursesTerminal::PollTimeoutMs() const {
  if (!decoder_.Pending()) return 50;
  std::int64_t left = kEscapeDelayMs - (NowMs() - last_byte_ms_);
  return left < 1 ? 1 : static_cast<int>(left);
}

bool CursesTerminal::KeyPressed() {
  if (decoder_.HasKey()) return true;
  if (!open_) return false;
  pollfd p{in_fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) ReadInput();
  CheckEscapeTimeout();
  return decoder_.HasKey();
}

std::uint8_t CursesTerminal::ReadKey() {
  Render();
  while (!decoder_.HasKey()) {
    int timeout = decoder_.Pending() ? PollTimeoutMs() : -1;
    pollfd p{in_fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout);
    if (r > 0) {
      ReadInput();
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
  auto terminal = std::make_unique<CursesTerminal>(console, in_fd, out_fd, own);
  if (!terminal->Start()) return nullptr;
  return terminal;
}

}  // namespace natter
