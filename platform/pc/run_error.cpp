// Run-time errors and the release of what the program holds before it ends, on an
// error, on a signal or at the end of main.
#include "platform/pc/run_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "platform/ascii.h"
#include "platform/write_all.h"

namespace natter {

namespace {

// Slots are a fixed array so that a signal handler can walk them without taking a
// lock or allocating; each slot's state makes sure its handler runs at most once.
enum SlotState : int { kFree = 0, kRegistered = 1, kClaimed = 2 };

struct Slot {
  std::function<void()> handler;
  std::atomic<int> state{kFree};
  std::uint64_t order = 0;
};

constexpr int kSlots = 32;
Slot g_slots[kSlots];
std::atomic<std::uint64_t> g_next_order{1};

const int kFatalSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

void OnFatalSignal(int sig) {
  RunReleaseHandlers();
  _exit(kSignalExitBase + sig);
}

// Signals wait while the main line releases, so a handler is never cut off halfway
// by the same release running again from a signal.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kFatalSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

void RaiseRunError(int code, std::string detail) { throw RunError{code, std::move(detail)}; }

int RunErrorForErrno(int err, int fallback, std::string_view linux_path) {
  switch (err) {
    case ENOENT: {
      if (linux_path.empty()) return run_error::kFileNotFound;
      std::size_t cut = linux_path.rfind('/');
      if (cut == std::string_view::npos) return run_error::kFileNotFound;
      std::string dir(linux_path.substr(0, cut == 0 ? 1 : cut));
      struct stat st {};
      bool there = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      return there ? run_error::kFileNotFound : run_error::kPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return run_error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return run_error::kAccessDenied;
    default:
      return fallback;
  }
}

std::string RunErrorText(int code) {
  switch (code) {
    case run_error::kFileNotFound:
      return "File not found";
    case run_error::kPathNotFound:
      return "Path not found";
    case run_error::kAccessDenied:
      return "File access denied";
    case run_error::kDiskRead:
      return "Disk read error";
    case run_error::kDiskWrite:
      return "Disk write error";
    case run_error::kInvalidNumber:
      return "Invalid numeric format";
    default:
      return "Unknown error";
  }
}

std::string RunErrorReport(int code) {
  return "Runtime error " + std::to_string(code) + ": " + RunErrorText(code);
}

std::string RunErrorMessage(const RunError& error) {
  std::string message = RunErrorReport(error.code);
  if (!error.detail.empty()) message += " (" + error.detail + ")";
  return message;
}

int AddReleaseHandler(std::function<void()> handler) {
  SignalBlock block;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.state.load() != kFree) continue;
    slot.handler = std::move(handler);
    slot.order = g_next_order++;
    slot.state.store(kRegistered);
    return i;
  }
  // More holders than slots is a programming error; the handler cannot be kept.
  return -1;
}

void RemoveReleaseHandler(int id) {
  if (id < 0 || id >= kSlots) return;
  SignalBlock block;
  Slot& slot = g_slots[id];
  // A handler that has already run gives its slot back too; claiming first keeps a
  // signal from running it while it is being cleared.
  int expected = kRegistered;
  if (slot.state.compare_exchange_strong(expected, kClaimed) || expected == kClaimed) {
    slot.handler = nullptr;
    slot.state.store(kFree);
  }
}

void RunReleaseHandlers() {
  // The newest registration goes first; slots are reused, so order decides, not index.
  for (;;) {
    Slot* newest = nullptr;
    for (Slot& slot : g_slots) {
      if (slot.state.load() == kRegistered && (!newest || slot.order > newest->order))
        newest = &slot;
    }
    if (!newest) return;
    int expected = kRegistered;
    if (!newest->state.compare_exchange_strong(expected, kClaimed)) continue;
    if (newest->handler) newest->handler();
  }
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  // Block the other fatal signals while one is being handled.
  for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int RunProgram(const std::function<int()>& body) {
  int code = 0;
  std::string report;
  try {
    code = body();
  } catch (const RunError& error) {
    code = error.code;
    // The detail may be a name from a door file or a board's setting.
    report = VisibleControls(RunErrorMessage(error)) + "\n";
  } catch (...) {
    // Whatever else escapes, the terminal and the port are handed back first.
    {
      SignalBlock block;
      RunReleaseHandlers();
    }
    throw;
  }
  {
    SignalBlock block;
    RunReleaseHandlers();
  }
  if (!report.empty()) WriteAll(STDERR_FILENO, report);
  return code;
}

}  // namespace natter
