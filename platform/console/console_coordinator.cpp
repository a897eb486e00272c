// Which terminal draws and reads, and which piece an event is for.
#include "platform/console/console_coordinator.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/console/pty_relay.h"
#include "platform/console/socket.h"
#include "platform/pc/clock.h"
#include "platform/pc/run_error.h"
#include "platform/pc/scroll_lock.h"
#include "platform/pc/shell.h"

namespace natter {
namespace {

// How long a lone ESC waits for the rest of a sequence.
constexpr int kEscapeDelayMs = 30;
// Consoles that only watch, beside the one that types.
constexpr std::size_t kMaxWatchers = 8;
// How long a one-line notice stays: a hint, and who took over.
constexpr std::int64_t kHintMs = 3000, kTookOverMs = 8000;

// NATTER_CONSOLE_KEYS=chat keeps attached consoles to the chat; anything but
// "all" (the default) is taken as that, so that a misspelling does not open a shell.
bool AttachedKeysChatOnly() {
  const char* keys = std::getenv("NATTER_CONSOLE_KEYS");
  // Unset and empty both leave every key offered. The match is exact, so "ALL" restricts the
  // console just as "chat" does.
  return keys != nullptr && *keys != '\0' && std::strcmp(keys, "all") != 0;
}

void ReleaseAll() {
  ReleaseLocalTerminal();
  ReleaseNodeSocket();
}

}  // namespace

// Comes before StartLocal and StartSocket, which pass the epoll descriptor on. The release handler
// is added last, so a failed start leaves none registered.
bool ConsoleCoordinator::Start(int stall_ms) {
  stall_ms_ = stall_ms;
  epoll_fd_.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_fd_) return false;
  release_id_ = AddReleaseHandler(ReleaseAll);
  return true;
}

// local_ is set only once the terminal has started, so after a failure the rest of the class goes
// on as if there were no local terminal.
bool ConsoleCoordinator::StartLocal(int in_fd, int out_fd, bool own_fds) {
  auto local = std::make_unique<LocalTerminal>();
  if (!local->Start(in_fd, out_fd, own_fds, epoll_fd_.get())) return false;
  local_ = std::move(local);
  return true;
}

// Tries the nodes in rising order and stops at the first that listens. A last below first is
// raised to it, so 5 to 3 tries node 5 alone. A failure for another reason than a taken node ends
// the search at once.
bool ConsoleCoordinator::StartSocket(int first, int last, std::string* error, bool* taken) {
  last = std::max(first, last);
  for (int node = first; node <= last; ++node) {
    *taken = false;
    if (listener_.Listen(
            node, epoll_fd_.get(), [this] { return StatusLine(); }, error, taken, first != last))
      return true;
    // A node taken by a live door is passed over while the range has more.
    if (!*taken || first == last) return false;
  }
  *error = "every node from " + std::to_string(first) + " to " + std::to_string(last) +
           " has a running door";
  // Reached only when every node in the range was taken, so *taken is still true and the caller
  // can tell this from other failures.
  return false;
}

int ConsoleCoordinator::TerminalRows() const {
  if (local_) return local_->screen().rows;
  return client_ ? client_->screen().rows : 25;
}

bool ConsoleCoordinator::ScrollLock() const {
  return ScrollLockOn(local_ ? local_->input_fd() : -1);
}

// Records where the cursor stood as well as the point, because the request holds only while the
// cursor is there.
void ConsoleCoordinator::KeepInView(int row, int column) {
  keep_ = {row, column};
  keep_cursor_ = {console_.CursorRow(), console_.CursorColumn()};
}

CellPoint ConsoleCoordinator::FollowPoint() const {
  const CellPoint cursor{console_.CursorRow(), console_.CursorColumn()};
  // A row of 0 or less means no request. With (5, 10) kept while the cursor was at (20, 1), the
  // view follows (5, 10) until the cursor moves. Nothing is cleared here, so a cursor back at (20,
  // 1) brings the kept point back.
  return keep_.row > 0 && cursor == keep_cursor_ ? keep_ : cursor;
}

std::string ConsoleCoordinator::StatusLine() const {
  // Fields are separated by tabs. Without a status source the four tabs stand for five empty
  // fields, making seven with the node and the yes or no.
  return std::to_string(listener_.node()) + "\t" + (Attached() ? "yes" : "no") + "\t" +
         (status_ ? status_() : std::string("\t\t\t\t"));
}

void ConsoleCoordinator::Render() {
  if (closed_) return;
  // A set quiet_ spares one drawing the service pass and is then cleared. Service can drop the
  // client or change the watchers, so both are looked at only after it.
  if (!quiet_) Service();
  quiet_ = false;
  if (local_) {
    local_->TakeResize();
    local_->screen().Draw(console_, scratch_, FollowPoint());
  }
  if (client_ && !client_->screen().Draw(console_, scratch_, FollowPoint())) DropClient();
  // Goes backwards so that an erased watcher does not shift those still to be drawn.
  for (std::size_t i = watchers_.size(); i-- > 0;)
    if (!watchers_[i]->screen().Draw(console_, scratch_, FollowPoint()))
      watchers_.erase(watchers_.begin() + static_cast<std::ptrdiff_t>(i));
}

void ConsoleCoordinator::AttachClient(ConsoleConnection connection,
                                      const console_wire::Hello& hello) {
  if (hello.watch) {
    AttachWatcher(std::move(connection), hello);
    return;
  }
  // The newcomer is attached before the present client is told anything, so a failed attach leaves
  // that client in place.
  auto next = AttachedTerminal::Attach(std::move(connection), hello, epoll_fd_.get(),
                                       [this] { return StatusLine(); });
  if (!next) return;
  if (client_) {
    // Both sysops learn who the console went to.
    client_->TakeOver(next->who());
    // Needs the old client's name, so it comes before DropClient destroys that client.
    next->screen().SetNotice("took over from " + client_->who(), MonotonicNowMs() + kTookOverMs);
    DropClient();
  }
  client_ = std::move(next);
  keyboard_.ConsoleCame();
  // A console that takes over while an interpreter runs goes on with it.
  if (relay_ != nullptr) client_->BeginRelay();
  // Comes after client_ and the keyboard are set, so that a failure here goes through DropClient
  // and ConsoleCame is matched by ConsoleLeft.
  if (!client_->TakeBuffered()) DropClient();
}

void ConsoleCoordinator::AttachWatcher(ConsoleConnection connection,
                                       const console_wire::Hello& hello) {
  if (watchers_.size() >= kMaxWatchers) {
    // The refusal gets one send that neither waits nor raises SIGPIPE, so a full or closed socket
    // loses the text but cannot hold up the door. No AttachedTerminal owns the connection yet, so
    // this branch must unregister and close it itself.
    const std::string refusal =
        console_wire::Encode(console_wire::Message::kRefused,
                             "the door on node " + std::to_string(listener_.node()) + " has " +
                                 std::to_string(kMaxWatchers) + " consoles watching already");
    ::send(connection.fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, connection.fd, nullptr);
    ::close(connection.fd);
    return;
  }
  auto watcher = AttachedTerminal::Attach(std::move(connection), hello, epoll_fd_.get(),
                                          [this] { return StatusLine(); });
  if (!watcher || !watcher->TakeBuffered()) return;
  // ShellBegins told only the terminals present at the time; a watcher that comes later gets the
  // saved notice here.
  if (in_shell_) watcher->screen().SetNotice(shell_notice_);
  watchers_.push_back(std::move(watcher));
}

void ConsoleCoordinator::ServiceWatcher(std::size_t index, std::uint32_t what) {
  AttachedTerminal& w = *watchers_[index];
  // A hang-up or an error also goes through Read, whose false result is what ends the watcher.
  bool gone = (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !w.Read();
  if (!gone && (what & EPOLLOUT)) {
    w.screen().Writable();
    gone = !w.screen().Flush();
  }
  if (gone) {
    // The reference w is dead after this, hence the return.
    watchers_.erase(watchers_.begin() + static_cast<std::ptrdiff_t>(index));
    return;
  }
  if (w.TakeDroppedKeys() && !in_shell_)
    w.screen().SetNotice("watching: keys do nothing here; Ctrl-\\ then d detaches",
                         MonotonicNowMs() + kHintMs);
}

// Does nothing without a client. Service and Render can both end up here, so code that calls them
// must test client_ again before using it.
void ConsoleCoordinator::DropClient() {
  if (!client_) return;
  // Keys already decoded were typed by the sysop and stay.
  while (client_->screen().decoder.HasKey())
    keyboard_.Push(client_->screen().decoder.TakeKey(), KeySource::kAttached);
  client_.reset();
  keyboard_.ConsoleLeft();
}

// One pass that never waits: hand out up to eight ready events, drop stalled consoles, then
// collect keys, so that keys decoded in this pass reach the keyboard. Further ready descriptors
// are left for the next pass.
void ConsoleCoordinator::Service() {
  if (closed_ || !epoll_fd_) return;
  quiet_ = false;
  epoll_event events[8];
  int ready;
  do ready = ::epoll_wait(epoll_fd_.get(), events, 8, 0);
  while (ready < 0 && errno == EINTR);
  for (int i = 0; i < ready; ++i) {
    const int fd = events[i].data.fd;
    const std::uint32_t what = events[i].events;
    // The owner is looked up afresh for each event, since an earlier one in the batch may have
    // dropped or replaced a terminal.
    if (relay_ != nullptr && relay_->Owns(fd)) {
      relay_->Handle(fd, client_.get());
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
    } else if (auto w = std::find_if(watchers_.begin(), watchers_.end(),
                                     [fd](const auto& w) { return w->fd() == fd; });
               w != watchers_.end()) {
      ServiceWatcher(static_cast<std::size_t>(w - watchers_.begin()), what);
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
  for (std::size_t i = watchers_.size(); i-- > 0;) {
    const std::int64_t held = watchers_[i]->screen().HeldSince();
    // A negative time means no output is held. With a limit of 2000 ms, output held since 10000
    // gets the watcher dropped at 12000.
    if (held >= 0 && MonotonicNowMs() - held >= stall_ms_)
      watchers_.erase(watchers_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  CollectKeys();
}

// False means the caller still has the epoll set to ask. True does not promise a key: it is also
// returned with an empty keyboard when nothing else could bring one.
bool ConsoleCoordinator::ReadLocalKeys() {
  if (closed_ || !local_ || !local_->ReadsDirectly()) return false;
  local_->ReadKeys();
  CollectKeys();
  // With no socket and nothing queued, that read was all there is to ask.
  return !keyboard_.Empty() || (!listener_.Listening() && !local_->screen().write_watched);
}

void ConsoleCoordinator::CollectKeys() {
  const std::pair<ConsoleScreen*, KeySource> screens[] = {
      {local_ ? &local_->screen() : nullptr, KeySource::kLocal},
      {client_ ? &client_->screen() : nullptr, KeySource::kAttached}};
  for (const auto& [sc, from] : screens) {
    if (sc == nullptr) continue;
    // An ESC read at 1000 stays pending until 1030, when Timeout settles it as it stands.
    // NextDeadlineMs wakes the wait in time for this.
    if (sc->decoder.Pending() && MonotonicNowMs() - sc->last_byte_ms >= kEscapeDelayMs)
      sc->decoder.Timeout();
    // An extended key's two codes arrive together, so taking all keeps them paired.
    // Keys typed beside a running interpreter are nobody's.
    while (sc->decoder.HasKey()) {
      const std::uint8_t key = sc->decoder.TakeKey();
      if (!in_shell_) keyboard_.Push(key, from);
    }
  }
}

// Returns the shortest time until Service or Render has something to do unprompted, or -1, on
// which poll waits without limit. An ESC 12 ms old leaves 18 ms, which wins over a notice with 500
// ms to go.
int ConsoleCoordinator::NextDeadlineMs() const {
  int wait = -1;
  const std::int64_t now = MonotonicNowMs();
  auto sooner = [&wait](std::int64_t left) {
    // An overdue deadline becomes 1 ms: a negative value would read as no deadline at all.
    const int ms = static_cast<int>(std::max<std::int64_t>(1, left));
    wait = wait < 0 ? ms : std::min(wait, ms);
  };
  for (const ConsoleScreen* sc :
       {local_ ? &local_->screen() : nullptr, client_ ? &client_->screen() : nullptr}) {
    if (sc != nullptr && sc->decoder.Pending()) sooner(kEscapeDelayMs - (now - sc->last_byte_ms));
  }
  // Only attached consoles have a stall limit; the local terminal's held output sets no deadline.
  if (client_ && client_->screen().HeldSince() >= 0)
    sooner(stall_ms_ - (now - client_->screen().HeldSince()));
  for (const auto& w : watchers_)
    if (w->screen().HeldSince() >= 0) sooner(stall_ms_ - (now - w->screen().HeldSince()));
  // A notice that is due to go is taken away by a drawing.
  const ConsoleScreen* local = local_ ? &local_->screen() : nullptr;
  const ConsoleScreen* client = client_ ? &client_->screen() : nullptr;
  for (const ConsoleScreen* sc : {local, client})
    if (sc != nullptr && sc->NoticeUntil() >= 0) sooner(sc->NoticeUntil() - now);
  for (const auto& w : watchers_)
    if (w->screen().NoticeUntil() >= 0) sooner(w->screen().NoticeUntil() - now);
  return wait;
}

// The epoll descriptor is itself pollable and turns readable when something in its set is ready.
// Service runs after a time-out too, because stalled consoles and a lone ESC are settled there.
void ConsoleCoordinator::WaitAndService(int wait_ms) {
  pollfd p{epoll_fd_.get(), POLLIN, 0};
  ::poll(&p, 1, wait_ms);  // a signal ends it early
  Service();
}

// The interpreter runs where the key that asked for it was typed: on the local
// terminal, or on a pty relayed to the attached console.

void ConsoleCoordinator::ResumeLocal() {
  // Callers must have checked local_; ResumeClient checks its own terminal.
  if (!local_->screen().suspended) return;
  local_->Resume();
  Render();
}

void ConsoleCoordinator::ResumeClient() {
  if (!client_ || !client_->screen().suspended) return;
  client_->Resume();
  Render();
}

bool ConsoleCoordinator::RunInterpreter(const std::string& command_line) {
  if (closed_ || in_shell_) return false;
  const KeySource from = keyboard_.LastSource();
  // With no key source known, the local terminal is preferred and the attached console is used
  // only if there is none. A key typed locally never falls through to the attached console.
  if (from == KeySource::kLocal || (from == KeySource::kNone && local_)) {
    return local_ && RunOnLocal(command_line);
  }
  if (!client_) return false;
  if (AttachedKeysChatOnly()) {
    client_->screen().SetNotice("F4 and Alt-1..9 are not offered on an attached console",
                                MonotonicNowMs() + kHintMs);
    Render();
    return false;
  }
  return RunOnPty(command_line);
}

// Call it after the interpreter's own terminal is suspended or relaying: that state is how it is
// recognised here and kept free of the notice.
void ConsoleCoordinator::ShellBegins(const std::string& notice) {
  in_shell_ = true;
  shell_notice_ = notice;
  if (local_ && !local_->screen().suspended) local_->screen().SetNotice(notice);
  if (client_ && !client_->Relaying()) {
    client_->DropKeys(true);
    client_->screen().SetNotice(notice);
  }
  for (const auto& w : watchers_) w->screen().SetNotice(notice);
  Render();
}

void ConsoleCoordinator::ShellEnds() {
  // What the other terminals typed meanwhile is read now, and dropped.
  Service();
  // Must follow the Service call, because CollectKeys throws keys away only while in_shell_ is
  // set.
  in_shell_ = false;
  if (local_) local_->screen().SetNotice("");
  if (client_) {
    client_->DropKeys(false);
    if (!client_->Relaying()) client_->screen().SetNotice("");
  }
  for (const auto& w : watchers_) w->screen().SetNotice("");
}

bool ConsoleCoordinator::RunOnLocal(const std::string& command_line) {
  if (!local_->Suspend()) return false;
  ShellBegins("The sysop is in the shell on the door's terminal");
  const bool started = RunCommandInterpreter(command_line, local_->InterpreterFd());
  ShellEnds();
  // Draws again, so it comes after ShellEnds has taken the notices down.
  ResumeLocal();
  return started;
}

bool ConsoleCoordinator::RunOnPty(const std::string& command_line) {
  PtyRelay relay(epoll_fd_.get());
  std::string why;
  if (!relay.Start(command_line, *client_, &why)) {
    // Even a failed start switches the client to relaying, since ShowUntilAKey waits only on a
    // relaying client.
    client_->BeginRelay();
    ShowUntilAKey(why);
    if (client_) client_->EndRelay();
    Render();
    return false;
  }
  // Points at a local object, so it must be cleared before returning. While set, Service passes
  // the pty's events to the relay, and a console that takes over joins it.
  relay_ = &relay;
  client_->BeginRelay();
  ShellBegins("The sysop is in the shell on the attached console");
  // Until the interpreter has ended and all it wrote is on its way, or the
  // console has gone (detached, closed, or stalled past its limit).
  while (client_) {
    // client_ is read anew on each turn, since the wait below may have replaced it with another
    // console.
    relay.Pump(*client_);
    if (!client_->screen().Flush()) {
      DropClient();
      break;
    }
    if (relay.Over()) break;
    relay.WatchPty(*client_);
    WaitAndService(relay.WaitMs(NextDeadlineMs()));
    relay.CheckEnded();
  }
  ShellEnds();
  // Cleared only after ShellEnds, whose Service call may still meet events of the pty.
  relay_ = nullptr;
  const std::string failure = relay.Finish();
  if (client_ && !failure.empty()) ShowUntilAKey(failure);
  if (client_) client_->EndRelay();
  Render();
  // True says the interpreter was started, even if it then failed or the console left.
  return true;
}

void ConsoleCoordinator::ShowUntilAKey(const std::string& why) {
  if (!client_) return;
  client_->screen().Queue("\r\n" + why + "\r\nPress a key to return to the chat ");
  // Earlier input is cleared so that a key typed before the message cannot dismiss it.
  client_->RelayInput().clear();
  while (client_ && client_->Relaying() && client_->RelayInput().empty()) {
    if (!client_->screen().Flush()) {
      DropClient();
      break;
    }
    WaitAndService(NextDeadlineMs());
  }
}

void ConsoleCoordinator::Suspend() {
  if (local_) {
    local_->Suspend();
  } else if (client_) {
    client_->Suspend();
  }
}

// Picks the terminal by the same rule as Suspend: the local one if there is one, else the client.
void ConsoleCoordinator::Resume() {
  if (local_) {
    ResumeLocal();
  } else {
    ResumeClient();
  }
}

void ConsoleCoordinator::Close() {
  if (closed_) return;
  // Set first, so that Render and Service return at once from here on and a second Close does
  // nothing.
  closed_ = true;
  if (release_id_ >= 0) RemoveReleaseHandler(release_id_);
  release_id_ = -1;
  if (local_) local_->Close();
  local_.reset();
  DropClient();
  watchers_.clear();
  listener_.Close();
  // Goes last, after the terminals and the listener that were given its descriptor.
  epoll_fd_.reset();
}

}  // namespace natter
