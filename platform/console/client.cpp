// `natter --console` and `natter --list`: a console client only relays. It puts
// this terminal in raw mode, sends its keys and sizes to the door and writes what
// the door draws; the door does all the drawing, with this terminal's own
// sequences. Ctrl-\ then d detaches. Every way out (detach, the door's end, a
// takeover, a hang-up, a signal) gives the terminal back as it was.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/door_list.h"
#include "platform/console/socket.h"
#include "platform/console/terminal.h"

namespace natter {

namespace {

using console_wire::Message;

constexpr int kAnswerMs = 5000;
// A whole redraw is one message; far below this.
constexpr std::size_t kMaxScreenMessage = 16 * 1024 * 1024;

int g_signal_pipe[2] = {-1, -1};

void OnSignal(int sig) {
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  (void)!::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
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
      return;
    }
  }
}

void Say(const std::string& line) {
  const std::string text = "natter: " + line + "\n";
  WriteAll(STDERR_FILENO, text.data(), text.size());
}

// A live door of this user: where its socket is, and a connection to it.
struct Door {
  std::string dir;
  int node = 0;
  int fd = -1;
};

std::vector<Door> LiveDoors() {
  std::vector<Door> doors;
  for (const std::string& dir : RunDirectoryCandidates()) {
    for (int node : NodesIn(dir)) {
      int fd = ConnectToNode(dir, node);
      if (fd >= 0) doors.push_back({dir, node, fd});  // a stale socket is skipped
    }
  }
  return doors;
}

// The first message from the door within the time, or false.
bool Answer(int fd, console_wire::Reader& reader, Message* type, std::string* payload) {
  *type = Message::kScreen;
  char buf[4096];
  for (;;) {
    if (reader.Next(type, payload)) return true;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kAnswerMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ReceiveWithDescriptor(fd, buf, sizeof buf, nullptr);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    reader.Feed(buf, static_cast<std::size_t>(n));
  }
}

// The client's terminal, taken and given back.
class ClientTerminal {
 public:
  bool Take() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return false;
    taken_ = true;
    Raw();
    return true;
  }
  void Raw() {
    termios t = saved_;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
  void Cooked() { ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_); }
  void Give(const std::string& leave, bool drawn) {
    if (!taken_) return;
    taken_ = false;
    if (drawn) WriteAll(STDOUT_FILENO, leave.data(), leave.size());
    Cooked();
  }

 private:
  termios saved_{};
  bool taken_ = false;
};

std::string SizeText() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
    return "24 80";
  return std::to_string(ws.ws_row) + " " + std::to_string(ws.ws_col);
}

struct SignalSet {
  void Catch(int sig, void (*handler)(int)) {
    struct sigaction sa {
    }, old{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(sig, &sa, &old) == 0) saved.emplace_back(sig, old);
  }
  ~SignalSet() {
    for (auto& [sig, old] : saved) ::sigaction(sig, &old, nullptr);
  }
  std::vector<std::pair<int, struct sigaction>> saved;
};

// The relay between this terminal and the door, until one of them ends it.
int Relay(int sock, int node, console_wire::Reader& reader, std::string leave) {
  const auto say_node = [node](const std::string& what) {
    Say(what + " (node " + std::to_string(node) + ")");
  };
  ClientTerminal terminal;
  if (!terminal.Take()) {
    Say("cannot set this terminal's modes");
    return 1;
  }
  SignalSet signals;
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGWINCH}) signals.Catch(sig, OnSignal);
  signals.Catch(SIGTSTP, SIG_IGN);

  bool drawn = false, suspended = false;
  console_wire::DetachKey detach_key;
  int status = 0;
  std::string message;
  char buf[65536];
  for (;;) {
    // Messages already read, the first ones with the door's first answer.
    Message type;
    std::string payload;
    bool done = false;
    while (!done && reader.Next(&type, &payload)) {
      switch (type) {
        case Message::kScreen:
          WriteAll(STDOUT_FILENO, payload.data(), payload.size());
          drawn = true;
          break;
        case Message::kLeave:
          leave = payload;
          break;
        case Message::kSuspend:
          // The interpreter gets the terminal as it was, and nothing here reads it.
          terminal.Cooked();
          suspended = true;
          SendMessage(sock, console_wire::Encode(Message::kSuspended));
          break;
        case Message::kResume:
          terminal.Raw();
          suspended = false;
          SendMessage(sock, console_wire::Encode(Message::kResize, SizeText()));
          break;
        case Message::kTakenOver:
          message = "another console took over";
          done = true;
          break;
        case Message::kRefused:
          message = "refused: " + payload;
          status = 1;
          done = true;
          break;
        default:
          break;
      }
    }
    if (done) break;
    if (reader.Broken()) {
      message = "the door sent something this console does not understand";
      status = 1;
      break;
    }
    pollfd fds[3] = {{sock, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t n = suspended ? 2 : 3;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      message = std::string("waiting failed: ") + std::strerror(errno);
      status = 1;
      break;
    }
    if (fds[1].revents & POLLIN) {
      char sig = 0;
      if (::read(g_signal_pipe[0], &sig, 1) == 1) {
        if (sig == SIGWINCH) {
          SendMessage(sock, console_wire::Encode(Message::kResize, SizeText()));
        } else if (!(suspended && (sig == SIGINT || sig == SIGQUIT))) {
          // A hang-up or an ending signal detaches; the door goes on.
          SendMessage(sock, console_wire::Encode(Message::kDetach));
          if (sig != SIGHUP) message = "detached";
          status = 128 + sig;
          break;
        }
      }
    }
    if (n == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {  // the terminal has gone
        SendMessage(sock, console_wire::Encode(Message::kDetach));
        break;
      }
      bool detach = false;
      const std::string keys =
          detach_key.Filter(std::string_view(buf, static_cast<std::size_t>(got)), &detach);
      if (!keys.empty()) SendMessage(sock, console_wire::Encode(Message::kKeys, keys));
      if (detach) {
        SendMessage(sock, console_wire::Encode(Message::kDetach));
        message = "detached; the door goes on";
        break;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = ReceiveWithDescriptor(sock, buf, sizeof buf, nullptr);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        message = drawn ? "the door closed the console" : "the door gave no console";
        status = drawn ? 0 : 1;
        break;
      }
      reader.Feed(buf, static_cast<std::size_t>(got));
    }
  }
  terminal.Give(leave, drawn && !suspended);
  if (!message.empty()) say_node(message);
  return status;
}

// Control bytes of a status field would be played by the terminal; a caller's
// name must not be able to send it sequences.
std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    out += b < 0x20 || b == 0x7f ? '?' : c;
  }
  return out;
}

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == '\t') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace

int RunConsoleClient(int node) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    Say("--console needs a terminal on standard input and output");
    return 2;
  }
  Door door;
  if (node >= 0) {
    int last_error = ENOENT;
    for (const std::string& dir : RunDirectoryCandidates()) {
      door.fd = ConnectToNode(dir, node);
      if (door.fd >= 0) {
        door.dir = dir;
        door.node = node;
        break;
      }
      if (errno != ENOENT) last_error = errno;
    }
    if (door.fd < 0) {
      Say("no door of this user is running on node " + std::to_string(node) +
          (last_error == ENOENT || last_error == ECONNREFUSED
               ? std::string()
               : std::string(": ") + std::strerror(last_error)));
      return 1;
    }
  } else {
    std::vector<Door> doors = LiveDoors();
    if (doors.empty()) {
      Say("no door of this user is running");
      return 1;
    }
    if (doors.size() > 1) {
      std::string nodes;
      for (const Door& d : doors) {
        nodes += (nodes.empty() ? "" : ", ") + std::to_string(d.node);
        ::close(d.fd);
      }
      Say("doors are running on nodes " + nodes + "; name one: natter --console NODE");
      return 1;
    }
    door = doors.front();
  }

  std::setlocale(LC_CTYPE, "");
  console_wire::Hello hello;
  const char* term = std::getenv("TERM");
  hello.term = term != nullptr ? term : "";
  const std::string size = SizeText();
  std::sscanf(size.c_str(), "%d %d", &hello.rows, &hello.columns);
  hello.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // The door runs the sysop's shell on this terminal: it gets a descriptor of it.
  int tty = -1;
  if (const char* name = ::ttyname(STDIN_FILENO); name != nullptr)
    tty = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool sent =
      SendMessage(door.fd, console_wire::Encode(Message::kHello, console_wire::EncodeHello(hello)),
                  tty >= 0 ? tty : STDIN_FILENO);
  if (tty >= 0) ::close(tty);
  // The door's first word says whether it admits this user. A door that refuses
  // may have closed the connection before the hello went, its word still waiting.
  console_wire::Reader reader(kMaxScreenMessage);
  Message type;
  std::string payload;
  const bool answered = Answer(door.fd, reader, &type, &payload);
  if (!sent && !(answered && type == Message::kRefused)) {
    Say("the door on node " + std::to_string(door.node) + " did not take the console");
    ::close(door.fd);
    return 1;
  }
  if (!answered || type != Message::kLeave) {
    Say(type == Message::kRefused
            ? "refused: " + payload
            : "the door on node " + std::to_string(door.node) + " did not answer");
    ::close(door.fd);
    return 1;
  }
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(door.fd);
    return 1;
  }
  Say("attached to node " + std::to_string(door.node) + "; Ctrl-\\ then d detaches");
  const int status = Relay(door.fd, door.node, reader, payload);
  ::close(door.fd);
  ::close(g_signal_pipe[0]);
  ::close(g_signal_pipe[1]);
  g_signal_pipe[0] = g_signal_pipe[1] = -1;
  return status;
}

int ListDoors(std::FILE* out) {
  std::vector<std::vector<std::string>> rows = {
      {"NODE", "CALLER", "LINE", "ENTERED", "LEFT", "CONSOLE", "PAGING"}};
  for (Door& door : LiveDoors()) {
    console_wire::Reader reader;
    Message type;
    std::string payload;
    const bool answered = SendMessage(door.fd, console_wire::Encode(Message::kStatus)) &&
                          Answer(door.fd, reader, &type, &payload) && type == Message::kStatus;
    ::close(door.fd);
    if (!answered) continue;
    std::vector<std::string> f = Fields(payload);
    f.resize(7);
    for (std::string& field : f) field = Printable(field);
    rows.push_back({f[0], f[2], f[3], f[4], f[5], f[1], f[6]});
  }
  std::fputs(DoorTable(rows).c_str(), out);
  std::fflush(out);
  return 0;
}

}  // namespace natter
