// The relay between a pty of the door's and an attached console.
#include "platform/console/pty_relay.h"

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/write_all.h"

namespace natter {
namespace {

// The pty's output waiting for a console is kept this small: past it the pty is
// not read, and the interpreter waits, as on a slow terminal.
constexpr std::size_t kRelayQueueBytes = 64 * 1024;
// Without a pidfd the child's end is looked for this often.
constexpr int kChildCheckMs = 200;
// What a pty can hold when its writer ends is far less; more than this after the
// end comes from a job left behind.
constexpr std::size_t kAfterEndBytes = 1024 * 1024;

}  // namespace

void PtyRelay::Watch(int fd, unsigned events, bool add) {
  if (fd < 0) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  ::epoll_ctl(epoll_fd_, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
}

bool PtyRelay::Start(const std::string& command_line, const AttachedTerminal& console,
                     std::string* why) {
  const ConsoleScreen& sc = console.screen();
  if (!StartInterpreterOnPty(command_line, console.term(), sc.utf8, sc.rows, sc.columns, &child_,
                             why))
    return false;
  running_ = true;
  ended_ = output_ended_ = false;
  status_ = -1;
  after_end_ = 0;
  Watch(child_.master.get(), EPOLLIN, true);
  Watch(child_.exited_fd.get(), EPOLLIN, true);
  return true;
}

bool PtyRelay::Owns(int fd) const {
  return running_ && fd >= 0 && (fd == child_.master.get() || fd == child_.exited_fd.get());
}

void PtyRelay::Handle(int fd, AttachedTerminal* console) {
  if (fd == child_.master.get()) Relay(console);
  if (fd == child_.exited_fd.get() && !ended_) {
    ended_ = InterpreterEnded(&child_, &status_);
    // Readable for good from now on: a wait must not end for it again.
    if (ended_) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, child_.exited_fd.get(), nullptr);
  }
}

void PtyRelay::CheckEnded() {
  if (!child_.exited_fd.valid() && !ended_) ended_ = InterpreterEnded(&child_, &status_);
}

int PtyRelay::WaitMs(int wait) const {
  if (child_.exited_fd.valid() || ended_) return wait;
  return wait < 0 ? kChildCheckMs : std::min(wait, kChildCheckMs);
}

// What the pty wrote, to the console (or to nobody while none is attached).
void PtyRelay::Relay(AttachedTerminal* console) {
  char buf[16384];
  for (int round = 0; round < 4 && !output_ended_; ++round) {
    if (console != nullptr && console->screen().queue.Size() >= kRelayQueueBytes) return;
    const ssize_t n = ::read(child_.master.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Once the interpreter has ended, a pty with nothing to read has handed over
    // all it was given: the kernel passes on what is under way before it says so.
    if (n < 0 && errno == EAGAIN) {
      output_ended_ = ended_;
      return;
    }
    if (n <= 0) {
      // No slave is open any more (EIO): nothing more will come.
      output_ended_ = true;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, child_.master.get(), nullptr);
      return;
    }
    if (console != nullptr) console->screen().Queue(std::string(buf, static_cast<std::size_t>(n)));
    if (ended_ && (after_end_ += static_cast<std::size_t>(n)) >= kAfterEndBytes)
      output_ended_ = true;
  }
}

void PtyRelay::Pump(AttachedTerminal& console) {
  if (console.TakeResized()) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(console.screen().rows);
    size.ws_col = static_cast<unsigned short>(console.screen().columns);
    ::ioctl(child_.master.get(), TIOCSWINSZ, &size);
  }
  // What the pty does not take now waits for the next round.
  std::string& input = console.RelayInput();
  std::size_t written = 0;
  if (!input.empty()) WriteAll(child_.master.get(), input, &written);
  input.erase(0, written);
  // What came while the pty was not watched.
  if (!output_ended_ && console.screen().queue.Size() < kRelayQueueBytes) Relay(&console);
}

void PtyRelay::WatchPty(const AttachedTerminal& console) {
  if (output_ended_) return;
  // Read the pty only while the console takes what it wrote; write to it only
  // while keys wait.
  const bool room = console.screen().queue.Size() < kRelayQueueBytes;
  const bool wants_out = !console.RelayInput().empty();
  Watch(child_.master.get(), (room ? EPOLLIN : 0u) | (wants_out ? EPOLLOUT : 0u), false);
}

std::string PtyRelay::Finish() {
  if (!running_) return {};
  running_ = false;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, child_.master.get(), nullptr);
  if (child_.exited_fd.valid())
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, child_.exited_fd.get(), nullptr);
  // Nobody to relay for any more: the interpreter is hung up, as on a terminal
  // that closed.
  return FinishInterpreterOnPty(&child_, ended_ ? status_ : -1);
}

}  // namespace natter
