// The sysop's real terminals: the console is shown on up to two at once, the
// local one (the terminal on standard input/output, or a device) and one client
// attached through the node's socket. Each has its own terminfo codes, picture,
// key decoder and output queue (console_screen.h); keys from either reach the
// program as from one keyboard. Only the terminfo database is used
// (platform/console/terminfo.h); curses' own screen would cost a second model of
// the screen and several writes per drawing.
//
// One epoll descriptor watches everything (the local keys, the listening socket,
// connections, queues waiting to drain); it is the keyboard's PollFd, so a
// program's own poll() wakes for any of it, and KeyPressed and Render do the work.
#include "platform/console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/console/attached_terminal.h"
#include "platform/console/console_screen.h"
#include "platform/console/listener.h"
#include "platform/console/local_terminal.h"
#include "platform/console/socket.h"
#include "platform/pc/clock.h"
#include "platform/pc/run_error.h"
#include "platform/pc/scroll_lock.h"
#include "platform/pc/shell.h"

namespace natter {

namespace {

// How long a lone ESC waits for the rest of a sequence.
constexpr int kEscapeDelayMs = 30;
constexpr std::uint8_t kEscapeKey = 27, kEnterKey = 13;
// Longest wait when nothing is pending: nothing of the terminal's needs a clock.
constexpr int kIdleWaitMs = 1000;

void ReleaseAll() {
  ReleaseLocalTerminal();
  ReleaseNodeSocket();
}

class ConsoleTerminal final : public Terminal {
 public:
  explicit ConsoleTerminal(const PcConsole& console) : console_(console) {}
  ~ConsoleTerminal() override { Close(); }

  bool Start(int stall_ms);
  bool StartLocal(int in_fd, int out_fd, bool own_fds);
  bool StartSocket(int first, int last, std::string* error, bool* taken);
  const std::string& SocketNote() const { return listener_.note(); }

  int TerminalRows() const override {
    if (local_) return local_->screen().rows;
    return client_ ? client_->screen().rows : 25;
  }
  void Render() override;
  void Suspend() override;
  void Resume() override;
  void Close() override;
  bool Attached() const override { return local_ != nullptr || client_ != nullptr; }
  int Node() const override { return listener_.Listening() ? listener_.node() : 0; }
  void KeepInView(int row, int column) override;
  void SetStatusSource(std::function<std::string()> source) override {
    status_ = std::move(source);
  }
  bool RunInterpreter(const std::string& command_line) override;

  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  int PollFd() const override { return epoll_fd_; }
  int PollTimeoutMs() const override;
  void PolledQuiet() override { quiet_ = true; }
  bool ScrollLock() const override { return ScrollLockOn(local_ ? local_->input_fd() : -1); }

 private:
  void Service();
  void CollectKeys();
  int NextDeadlineMs() const;  // -1: none
  void AttachClient(ConsoleConnection connection, const console_wire::Hello& hello);
  void DropClient();
  std::string StatusLine() const;
  void ResumeLocal();
  void ResumeClient();
  CellPoint FollowPoint() const;
  bool RunOnPty(const std::string& command_line);
  void RelayPty();
  void WaitForRelayKey();

  const PcConsole& console_;
  int stall_ms_ = 0;
  // The program's last wait found nothing on the epoll descriptor, and nothing has
  // asked it since: anything that came after makes the next wait end at once.
  bool quiet_ = false;
  int epoll_fd_ = -1;
  bool closed_ = false;
  int release_id_ = -1;

  std::unique_ptr<LocalTerminal> local_;
  ConsoleListener listener_;
  std::unique_ptr<AttachedTerminal> client_;
  // A console went away: a question left on its screen is answered for it.
  bool left_unanswered_ = false;
  std::uint8_t answered_with_ = 0;
  std::function<std::string()> status_;
  // KeepInView's cell, and where the cursor was when it was named.
  CellPoint keep_{}, keep_cursor_{};

  std::uint8_t Take() {
    const std::uint8_t key = keys_.front();
    keys_.pop_front();
    return key;
  }

  std::deque<std::uint8_t> keys_;
  RenderScratch scratch_;

  // The command interpreter an attached console runs on the door's pty, while it
  // runs: the epoll events of its master and its end are the relay's.
  PtyInterpreter* pty_ = nullptr;
  bool pty_output_ended_ = false;
  bool pty_ended_ = false;
  int pty_status_ = -1;
};

bool ConsoleTerminal::Start(int stall_ms) {
  stall_ms_ = stall_ms;
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return false;
  release_id_ = AddReleaseHandler(ReleaseAll);
  return true;
}

bool ConsoleTerminal::StartLocal(int in_fd, int out_fd, bool own_fds) {
  auto local = std::make_unique<LocalTerminal>();
  if (!local->Start(in_fd, out_fd, own_fds, epoll_fd_)) return false;
  local_ = std::move(local);
  return true;
}

bool ConsoleTerminal::StartSocket(int first, int last, std::string* error, bool* taken) {
  last = std::max(first, last);
  for (int node = first; node <= last; ++node) {
    *taken = false;
    if (listener_.Listen(
            node, epoll_fd_, [this] { return StatusLine(); }, error, taken, first != last))
      return true;
    // A node taken by a live door is passed over while the range has more.
    if (!*taken || first == last) return false;
  }
  *error = "every node from " + std::to_string(first) + " to " + std::to_string(last) +
           " has a running door";
  return false;
}

void ConsoleTerminal::KeepInView(int row, int column) {
  keep_ = {row, column};
  keep_cursor_ = {console_.CursorRow(), console_.CursorColumn()};
}

CellPoint ConsoleTerminal::FollowPoint() const {
  const CellPoint cursor{console_.CursorRow(), console_.CursorColumn()};
  return keep_.row > 0 && cursor == keep_cursor_ ? keep_ : cursor;
}

std::string ConsoleTerminal::StatusLine() const {
  return std::to_string(listener_.node()) + "\t" + (Attached() ? "yes" : "no") + "\t" +
         (status_ ? status_() : std::string("\t\t\t\t"));
}

void ConsoleTerminal::Render() {
  if (closed_) return;
  if (!quiet_) Service();
  quiet_ = false;
  if (local_) {
    local_->TakeResize();
    local_->screen().Draw(console_, scratch_, FollowPoint());
  }
  if (client_ && !client_->screen().Draw(console_, scratch_, FollowPoint())) DropClient();
}

void ConsoleTerminal::AttachClient(ConsoleConnection connection, const console_wire::Hello& hello) {
  if (client_) {
    client_->TakeOver();
    DropClient();
  }
  client_ = AttachedTerminal::Attach(std::move(connection), hello, epoll_fd_,
                                     [this] { return StatusLine(); });
  if (!client_) return;
  left_unanswered_ = false;
  // A console that takes over while an interpreter runs goes on with it.
  if (pty_ != nullptr) client_->BeginRelay();
  if (!client_->TakeBuffered()) DropClient();
}

void ConsoleTerminal::DropClient() {
  if (!client_) return;
  // Keys already decoded were typed by the sysop and stay.
  client_->TakeKeys(keys_);
  client_.reset();
  left_unanswered_ = true;
}

void ConsoleTerminal::Service() {
  if (closed_ || epoll_fd_ < 0) return;
  quiet_ = false;
  epoll_event events[8];
  int ready;
  do ready = ::epoll_wait(epoll_fd_, events, 8, 0);
  while (ready < 0 && errno == EINTR);
  for (int i = 0; i < ready; ++i) {
    const int fd = events[i].data.fd;
    const std::uint32_t what = events[i].events;
    if (pty_ != nullptr && (fd == pty_->master || fd == pty_->exited_fd)) {
      if (fd == pty_->master) RelayPty();
      if (fd == pty_->exited_fd) pty_ended_ = InterpreterEnded(pty_, &pty_status_);
    } else if (local_ && fd == local_->input_fd()) {
      local_->ReadKeys();
    } else if (local_ && fd == local_->screen().write_fd) {
      local_->screen().Writable();
      local_->screen().Flush();
    } else if (client_ && fd == client_->fd()) {
      if ((what & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !client_->Read()) DropClient();
      if (client_ && (what & EPOLLOUT)) {
        client_->screen().Writable();
        if (!client_->screen().Flush()) DropClient();
      }
    } else if (listener_.Owns(fd)) {
      ConsoleConnection connection;
      console_wire::Hello hello;
      if (listener_.Handle(fd, &connection, &hello)) AttachClient(std::move(connection), hello);
    }
  }
  // A console that stays stalled is not waited for.
  if (client_ && client_->screen().HeldSince() >= 0 &&
      MonotonicNowMs() - client_->screen().HeldSince() >= stall_ms_)
    DropClient();
  CollectKeys();
}

void ConsoleTerminal::CollectKeys() {
  for (ConsoleScreen* sc : {local_ ? &local_->screen() : nullptr,
                            client_ ? &client_->screen() : nullptr}) {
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
  for (const ConsoleScreen* sc : {local_ ? &local_->screen() : nullptr,
                                  client_ ? &client_->screen() : nullptr}) {
    if (sc != nullptr && sc->decoder.Pending()) sooner(kEscapeDelayMs - (now - sc->last_byte_ms));
  }
  if (client_ && client_->screen().HeldSince() >= 0)
    sooner(stall_ms_ - (now - client_->screen().HeldSince()));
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
  if (local_ && local_->ReadsDirectly()) {
    local_->ReadKeys();
    CollectKeys();
    // With no socket and nothing queued, that read was all there is to ask.
    if (!keys_.empty() || (!listener_.Listening() && !local_->screen().write_watched))
      return !keys_.empty();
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

void ConsoleTerminal::ResumeLocal() {
  if (!local_->screen().suspended) return;
  local_->Resume();
  Render();
}

void ConsoleTerminal::ResumeClient() {
  if (!client_ || !client_->screen().suspended) return;
  client_->Resume();
  Render();
}

bool ConsoleTerminal::RunInterpreter(const std::string& command_line) {
  if (closed_) return false;
  if (local_) {
    if (!local_->Suspend()) return false;
    const bool started = RunCommandInterpreter(command_line, local_->InterpreterFd());
    ResumeLocal();
    return started;
  }
  if (!client_) return false;
  return RunOnPty(command_line);
}

namespace {

// The pty's output waiting for a console is kept this small: past it the pty is
// not read, and the interpreter waits, as on a slow terminal.
constexpr std::size_t kRelayQueueBytes = 64 * 1024;
// Without a pidfd the child's end is looked for this often.
constexpr int kChildCheckMs = 200;

void Watch(int epoll_fd, int fd, std::uint32_t events, bool add) {
  if (fd < 0) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  ::epoll_ctl(epoll_fd, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
}

}  // namespace

// What the pty wrote, to the console (or to nobody while none is attached).
void ConsoleTerminal::RelayPty() {
  char buf[16384];
  for (int round = 0; round < 4; ++round) {
    if (client_ && client_->screen().queue.Size() >= kRelayQueueBytes) return;
    const ssize_t n = ::read(pty_->master, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      // No slave is open any more (EIO): nothing more will come.
      pty_output_ended_ = true;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, pty_->master, nullptr);
      return;
    }
    if (client_) client_->screen().Queue(std::string(buf, static_cast<std::size_t>(n)));
  }
}

bool ConsoleTerminal::RunOnPty(const std::string& command_line) {
  PtyInterpreter child;
  std::string why;
  const ConsoleScreen& sc = client_->screen();
  if (!StartInterpreterOnPty(command_line, client_->term(), sc.utf8, sc.rows, sc.columns, &child,
                             &why)) {
    client_->BeginRelay();
    client_->screen().Queue("\r\n" + why + "\r\nPress a key to return to the chat ");
    WaitForRelayKey();
    if (client_) client_->EndRelay();
    Render();
    return false;
  }
  pty_ = &child;
  pty_output_ended_ = pty_ended_ = false;
  pty_status_ = -1;
  client_->BeginRelay();
  Watch(epoll_fd_, child.master, EPOLLIN, true);
  Watch(epoll_fd_, child.exited_fd, EPOLLIN, true);
  while (!pty_ended_ && client_) {
    AttachedTerminal& c = *client_;
    if (c.TakeResized()) {
      winsize size{};
      size.ws_row = static_cast<unsigned short>(c.screen().rows);
      size.ws_col = static_cast<unsigned short>(c.screen().columns);
      ::ioctl(child.master, TIOCSWINSZ, &size);
    }
    std::string& input = c.RelayInput();
    while (!input.empty()) {
      const ssize_t n = ::write(child.master, input.data(), input.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      input.erase(0, static_cast<std::size_t>(n));
    }
    // Read the pty only while the console takes what it wrote; write to it only
    // while keys wait.
    if (!pty_output_ended_) {
      const bool room = c.screen().queue.Size() < kRelayQueueBytes;
      const bool wants_out = !input.empty();
      Watch(epoll_fd_, child.master, (room ? EPOLLIN : 0u) | (wants_out ? EPOLLOUT : 0u), false);
      if (room) RelayPty();  // what came while it was not watched
    }
    if (!c.screen().Flush()) {
      DropClient();
      break;
    }
    int wait = NextDeadlineMs();
    if (child.exited_fd < 0) wait = wait < 0 ? kChildCheckMs : std::min(wait, kChildCheckMs);
    pollfd p{epoll_fd_, POLLIN, 0};
    ::poll(&p, 1, wait);
    Service();
    if (child.exited_fd < 0 && !pty_ended_) pty_ended_ = InterpreterEnded(&child, &pty_status_);
  }
  // What it wrote last, before its master goes.
  if (pty_ended_ && !pty_output_ended_ && client_) RelayPty();
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, child.master, nullptr);
  if (child.exited_fd >= 0) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, child.exited_fd, nullptr);
  pty_ = nullptr;
  // Nobody to relay for any more: the interpreter is hung up, as on a terminal
  // that closed.
  const std::string failure = FinishInterpreterOnPty(&child, pty_ended_ ? pty_status_ : -1);
  if (client_ && !failure.empty()) {
    client_->screen().Queue("\r\n" + failure + "\r\nPress a key to return to the chat ");
    WaitForRelayKey();
  }
  if (client_) client_->EndRelay();
  Render();
  return true;
}

// After a failure: the console's sysop reads why, then presses a key.
void ConsoleTerminal::WaitForRelayKey() {
  if (!client_) return;
  client_->RelayInput().clear();
  while (client_ && client_->Relaying() && client_->RelayInput().empty()) {
    if (!client_->screen().Flush()) {
      DropClient();
      break;
    }
    pollfd p{epoll_fd_, POLLIN, 0};
    ::poll(&p, 1, NextDeadlineMs());
    Service();
  }
}

void ConsoleTerminal::Suspend() {
  if (local_) {
    local_->Suspend();
  } else if (client_) {
    client_->Suspend();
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
  if (local_) local_->Close();
  local_.reset();
  DropClient();
  listener_.Close();
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  epoll_fd_ = -1;
}

// False when another door holds the terminal's lock.
bool LockTerminal(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

}  // namespace

bool TerminalHeldByADoor(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = !LockTerminal(fd);
  ::close(fd);  // and with it the lock, when it was had
  return held;
}

namespace {

// Why a NATTER_CONSOLE device cannot be the console, in the sysop's terms.
std::string DeviceProblem(const std::string& device, int err) {
  const std::string setting = "NATTER_CONSOLE=" + device;
  struct stat st {};
  if (err == EACCES && ::stat(device.c_str(), &st) == 0 && st.st_uid != ::geteuid())
    return setting + " belongs to " + UserName(st.st_uid) + "; the door runs as " +
           UserName(::geteuid());
  if (err == ENOTTY) return setting + " is no terminal";
  return setting + " cannot be opened: " + std::strerror(err);
}

// The device opened as a terminal; -1 with *error set.
int OpenDevice(const std::string& device, std::string* error) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int err = fd < 0 ? errno : ENOTTY;
  if (fd >= 0 && ::isatty(fd)) return fd;
  if (fd >= 0) ::close(fd);
  *error = DeviceProblem(device, err);
  return -1;
}

}  // namespace

std::unique_ptr<Terminal> Terminal::Open(const PcConsole& console) {
  int in_fd = -1, out_fd = -1;
  bool own = false;
  const char* device = std::getenv("NATTER_CONSOLE");
  if (device != nullptr && *device != '\0') {
    std::string error;
    int fd = OpenDevice(device, &error);
    if (fd < 0) {
      std::fprintf(stderr, "%s\n", error.c_str());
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
                                         std::string* error, ConsoleOpenNotes* notes) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  ConsoleOpenNotes unused;
  if (notes == nullptr) notes = &unused;
  using Where = ConsoleOptions::Where;
  if (options.where == Where::kNone) return nullptr;
  auto terminal = std::make_unique<ConsoleTerminal>(console);
  if (!terminal->Start(options.stalled_console_ms)) {
    *error = std::string("cannot watch the console: ") + std::strerror(errno);
    return nullptr;
  }
  // The socket first: a second door on the node with nowhere else to show its
  // console must not touch any terminal. One with a terminal of its own runs
  // there without the socket.
  const bool local = options.where == Where::kTty || options.where == Where::kDevice;
  std::string socket_error;
  if (!terminal->StartSocket(options.node, options.last_node, &socket_error, &notes->node_taken)) {
    if (!local) {
      *error = socket_error;
      return nullptr;
    }
    notes->note = socket_error + "; this console is not offered to natter --console";
  } else {
    notes->note = terminal->SocketNote();
  }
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
    int fd = OpenDevice(options.device, error);
    if (fd < 0) return nullptr;
    // One door draws on a terminal at a time: doors a super-server starts for
    // several callers all name the same one, and it shows the first one's chat.
    // The lock is on this door's own open of the device, so it ends with the door
    // however the door ends; the others are offered only on their sockets.
    if (!LockTerminal(fd)) {
      ::close(fd);
      const std::string busy = "NATTER_CONSOLE=" + options.device + " shows another door's chat";
      if (terminal->Node() == 0) {
        *error = socket_error + "; " + busy;
        return nullptr;
      }
      if (!notes->note.empty()) notes->note += "; ";
      notes->note += busy + "; this door's console is offered only to natter --console " +
                     std::to_string(terminal->Node());
      return terminal;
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
