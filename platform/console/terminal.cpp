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
  bool StartSocket(int node, std::string* error);

  int TerminalRows() const override {
    if (local_) return local_->screen().rows;
    return client_ ? client_->screen().rows : 25;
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

  std::uint8_t Take() {
    const std::uint8_t key = keys_.front();
    keys_.pop_front();
    return key;
  }

  std::deque<std::uint8_t> keys_;
  RenderScratch scratch_;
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

bool ConsoleTerminal::StartSocket(int node, std::string* error) {
  return listener_.Listen(
      node, epoll_fd_, [this] { return StatusLine(); }, error);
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
    local_->screen().Draw(console_, scratch_);
  }
  if (client_ && !client_->screen().Draw(console_, scratch_)) DropClient();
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
    if (local_ && fd == local_->input_fd()) {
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
  if (!client_ || client_->tty() < 0) return false;
  const AttachedTerminal::Handed handed = client_->Suspend();
  if (handed != AttachedTerminal::Handed::kYes) {
    if (handed == AttachedTerminal::Handed::kGone) DropClient();
    ResumeClient();
    return false;
  }
  const bool started = RunCommandInterpreter(command_line, client_->tty());
  ResumeClient();
  return started;
}

void ConsoleTerminal::Suspend() {
  if (local_) {
    local_->Suspend();
  } else if (client_ && client_->Suspend() == AttachedTerminal::Handed::kGone) {
    DropClient();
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
