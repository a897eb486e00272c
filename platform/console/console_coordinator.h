// The console shown on the local terminal (the terminal on standard
// input/output, or a device), one client attached through the node's socket that
// types, and a few that only watch. The coordinator owns them, the listener and, while
// one runs, the pty relay, and only chooses: which terminal draws, whose keys are
// read, where the command interpreter runs, which piece an event is for. Each
// terminal keeps its own terminfo codes, picture, key decoder and output queue
// (console_screen.h).
//
// One epoll descriptor watches everything (the local keys, the listening socket,
// connections, queues waiting to drain, the pty); it is the keyboard's PollFd,
// so a program's own poll() wakes for any of it, and KeyPressed and Render do
// the work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/attached_terminal.h"
#include "platform/console/console_keyboard.h"
#include "platform/console/console_screen.h"
#include "platform/console/listener.h"
#include "platform/console/local_terminal.h"
#include "platform/console/terminal.h"
#include "platform/unique_fd.h"

namespace natter {

class PtyRelay;

class ConsoleCoordinator final : public Terminal {
 public:
  explicit ConsoleCoordinator(const PcConsole& console) : console_(console) {}
  ~ConsoleCoordinator() override { Close(); }

  // The epoll descriptor and the release handlers; stall_ms is how long an
  // attached console may take nothing before it is dropped.
  bool Start(int stall_ms);
  // The local terminal on in_fd/out_fd (closed with it when own_fds).
  bool StartLocal(int in_fd, int out_fd, bool own_fds);
  // The socket of the first node from first to last that no live door has.
  bool StartSocket(int first, int last, std::string* error, bool* taken);
  const std::string& SocketNote() const { return listener_.note(); }

  Keyboard& keyboard() override { return keyboard_; }
  int TerminalRows() const override;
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
  std::string ConsoleUser() const override { return client_ ? client_->user() : std::string(); }
  int Watchers() const override { return static_cast<int>(watchers_.size()); }

  // For the keyboard.
  bool Closed() const { return closed_; }
  int PollFd() const { return epoll_fd_.get(); }
  // Handles whatever the descriptors have, without waiting.
  void Service();
  // Takes the local terminal's keys with one read() where it can; true when that
  // was all there is to ask (keys came, or nothing else is watched).
  bool ReadLocalKeys();
  // How long the next wait may be at most; -1: no limit.
  int NextDeadlineMs() const;
  void PolledQuiet() { quiet_ = true; }
  bool ScrollLock() const;

 private:
  void CollectKeys();
  void AttachClient(ConsoleConnection connection, const console_wire::Hello& hello);
  void AttachWatcher(ConsoleConnection connection, const console_wire::Hello& hello);
  void DropClient();
  void ServiceWatcher(std::size_t index, std::uint32_t what);
  // While an interpreter runs, the terminals it does not run on say so and
  // take no keys.
  void ShellBegins(const std::string& notice);
  void ShellEnds();
  bool RunOnLocal(const std::string& command_line);
  std::string StatusLine() const;
  void ResumeLocal();
  void ResumeClient();
  CellPoint FollowPoint() const;
  bool RunOnPty(const std::string& command_line);
  // Waits once on everything, then handles what came.
  void WaitAndService(int wait_ms);
  // After a failure: the console's sysop reads why, then presses a key.
  void ShowUntilAKey(const std::string& why);

  const PcConsole& console_;
  ConsoleKeyboard keyboard_{*this};
  int stall_ms_ = 0;
  // The program's last wait found nothing on the epoll descriptor, and nothing has
  // asked it since: anything that came after makes the next wait end at once.
  bool quiet_ = false;
  UniqueFd epoll_fd_;
  bool closed_ = false;
  int release_id_ = -1;

  std::unique_ptr<LocalTerminal> local_;
  ConsoleListener listener_;
  std::unique_ptr<AttachedTerminal> client_;
  std::vector<std::unique_ptr<AttachedTerminal>> watchers_;
  // An interpreter runs; what the terminals it does not run on show meanwhile.
  bool in_shell_ = false;
  std::string shell_notice_;
  // The attached console's interpreter, while one runs.
  PtyRelay* relay_ = nullptr;
  std::function<std::string()> status_;
  // KeepInView's cell, and where the cursor was when it was named.
  CellPoint keep_{}, keep_cursor_{};
  RenderScratch scratch_;
};

}  // namespace natter
