// Opening the sysop's console: which terminal shows it, where the device comes
// from, and whether another door draws on that device already. What runs it is
// the coordinator (console_coordinator.h).
#include "platform/console/terminal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console/console_coordinator.h"
#include "platform/console/socket.h"
#include "platform/unique_fd.h"

namespace natter {

namespace {

// False when another door holds the terminal's lock.
bool LockTerminal(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

}  // namespace

bool TerminalHeldByADoor(const std::string& device) {
  // Closed on return, and with it the lock, when it was had.
  const UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  return fd && !LockTerminal(fd.get());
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

// The device opened as a terminal; none with *error set.
UniqueFd OpenDevice(const std::string& device, std::string* error) {
  UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  const int err = fd ? ENOTTY : errno;
  if (fd && ::isatty(fd.get())) return fd;
  *error = DeviceProblem(device, err);
  return UniqueFd();
}

}  // namespace

std::unique_ptr<Terminal> Terminal::Open(const PcConsole& console) {
  UniqueFd own;
  int in_fd = STDIN_FILENO, out_fd = STDOUT_FILENO;
  const char* device = std::getenv("NATTER_CONSOLE");
  if (device != nullptr && *device != '\0') {
    std::string error;
    own = OpenDevice(device, &error);
    if (!own) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return nullptr;
    }
    in_fd = out_fd = own.get();
  } else if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    return nullptr;
  }
  auto terminal = std::make_unique<ConsoleCoordinator>(console);
  if (!terminal->Start(ConsoleOptions{}.stalled_console_ms) ||
      !terminal->StartLocal(in_fd, out_fd, own.valid()))
    return nullptr;
  own.release();  // the local terminal's now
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
  auto terminal = std::make_unique<ConsoleCoordinator>(console);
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
    UniqueFd fd = OpenDevice(options.device, error);
    if (!fd) return nullptr;
    // One door draws on a terminal at a time: doors a super-server starts for
    // several callers all name the same one, and it shows the first one's chat.
    // The lock is on this door's own open of the device, so it ends with the door
    // however the door ends; the others are offered only on their sockets.
    if (!LockTerminal(fd.get())) {
      fd.reset();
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
    if (!terminal->StartLocal(fd.get(), fd.get(), true)) {
      *error = "cannot take " + options.device + " for the console";
      return nullptr;
    }
    fd.release();  // the local terminal's now
  }
  return terminal;
}

}  // namespace natter
