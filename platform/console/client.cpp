// `natter --console` and `natter --list`: a console client only relays. It puts
// this terminal in raw mode, sends its keys and sizes to the door and writes what
// the door draws; the door does all the drawing, with this terminal's own
// sequences. A command interpreter the sysop starts runs on a pty of the door's,
// relayed the same way: this terminal is never handed to the door. Ctrl-\ then d
// detaches. Every way out (detach, the door's end, a takeover, a hang-up, a
// signal) gives the terminal back as it was. Only a door the search verified is
// ever sent anything (door_search.h).
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include "platform/console/door_search.h"
#include "platform/console/socket.h"
#include "platform/console/terminal.h"
#include "platform/diagnostics.h"
#include "platform/write_all.h"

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

// All of it, waiting for room on a terminal left non-blocking.
void WriteWhole(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t written = 0;
    const int err = WriteAll(fd, data + done, size - done, &written);
    done += written;
    if (err != EAGAIN) return;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, -1);
  }
}

// Everything said may hold names from the file system or the door: no control
// byte of them reaches the terminal.
void Say(const std::string& line) {
  const std::string text = "natter: " + Printable(line, 4096) + "\n";
  WriteWhole(STDERR_FILENO, text.data(), text.size());
}

// How many lines of places passed over are said before the rest are counted: a
// few are news, thousands (a flood of planted sockets) bury what matters.
constexpr std::size_t kPassedOverShown = 8;

// Says the passed-over places that warning picks, each as prefix + where + why,
// at most kPassedOverShown of them and then how many more there were.
void SayPassedOver(const std::vector<PassedOver>& passed, bool warning, const std::string& prefix) {
  std::size_t said = 0, more = 0;
  for (const PassedOver& p : passed) {
    if (p.warning != warning) continue;
    if (said < kPassedOverShown) {
      Say(prefix + p.where + ": " + p.why);
      ++said;
    } else {
      ++more;
    }
  }
  if (more > 0)
    Say(warning ? "passed over " + std::to_string(more) + " more"
                : "  and " + std::to_string(more) + " more");
}

// Everything passed over, for a search that found nothing, and how another
// user's door is trusted when one was among them.
void SayAllPassedOver(const std::vector<PassedOver>& passed) {
  SayPassedOver(passed, true, "  ");
  SayPassedOver(passed, false, "  ");
  for (const PassedOver& p : passed)
    if (p.why.rfind("its door runs as ", 0) == 0) {
      Say("a door of another user is trusted only when you name its user: --user NAME, or "
          "NATTER_BOARD_USERS for a board's doors shared with NATTER_SYSOP_GROUP");
      return;
    }
}

void CloseAll(const std::vector<FoundDoor>& doors) {
  for (const FoundDoor& d : doors) ::close(d.fd);
}

// The first message from the door within the time, or false.
bool Answer(int fd, console_wire::Reader& reader, Message* type, std::string* payload,
            int wait_ms = kAnswerMs) {
  *type = Message::kScreen;
  char buf[4096];
  for (;;) {
    if (reader.Next(type, payload)) return true;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = Receive(fd, buf, sizeof buf);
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
    if (drawn) WriteWhole(STDOUT_FILENO, leave.data(), leave.size());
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

  bool drawn = false;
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
          WriteWhole(STDOUT_FILENO, payload.data(), payload.size());
          drawn = true;
          break;
        case Message::kLeave:
          leave = payload;
          break;
        case Message::kTakenOver:
          // Who took over, where the door says.
          message = "another console took over";
          if (!payload.empty()) message += ": " + Printable(payload, 80);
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
    if (::poll(fds, 3, -1) < 0) {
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
        } else {
          // A hang-up or an ending signal detaches; the door goes on.
          SendMessage(sock, console_wire::Encode(Message::kDetach));
          if (sig != SIGHUP) message = "detached";
          status = 128 + sig;
          break;
        }
      }
    }
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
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
      ssize_t got = Receive(sock, buf, sizeof buf);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        message = drawn ? "the door closed the console" : "the door gave no console";
        status = drawn ? 0 : 1;
        break;
      }
      reader.Feed(buf, static_cast<std::size_t>(got));
    }
  }
  terminal.Give(leave, drawn);
  if (!message.empty()) say_node(message);
  return status;
}

}  // namespace

int RunConsoleClient(int node, const DoorSearch* given) {
  return RunConsoleClient(node, given, false);
}

int RunConsoleClient(int node, const DoorSearch* given, bool watch) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    Say("--console needs a terminal on standard input and output");
    return 2;
  }
  const DoorSearch search = given != nullptr ? *given : SearchFromEnvironment();
  std::vector<PassedOver> passed;
  std::vector<FoundDoor> doors = FindDoors(search, node, &passed);
  KeepNearest(&doors);
  const std::string on_node = node >= 0 ? " on node " + std::to_string(node) : "";
  if (doors.empty()) {
    Say("no door to attach to" + on_node + "; looked in:");
    SayAllPassedOver(passed);
    return 1;
  }
  if (doors.size() > 1 && !search.chosen.empty()) {
    std::vector<FoundDoor> chosen;
    for (const FoundDoor& d : doors) {
      if (d.dir == search.chosen)
        chosen.push_back(d);
      else
        ::close(d.fd);
    }
    doors = std::move(chosen);
  }
  if (doors.size() > 1) {
    std::vector<std::string> ways;
    std::string which;
    bool one_node = true;
    for (const FoundDoor& d : doors) {
      which += (which.empty() ? "" : ", ") + std::to_string(d.node) + " (" + UserName(d.uid) +
               " in " + d.dir + ")";
      one_node = one_node && d.node == doors.front().node;
      ways.push_back("natter --console " + std::to_string(d.node) + " --run-dir " + d.dir +
                     "   (as " + UserName(d.uid) + ")");
    }
    CloseAll(doors);
    if (one_node) {
      Say(std::to_string(doors.size()) + " doors run on node " +
          std::to_string(doors.front().node) +
          "; choose one with --run-dir DIR (or --user NAME when their users differ):");
      for (const std::string& way : ways) Say("  " + way);
    } else {
      Say("doors are running on nodes " + which + "; name one: natter --console NODE");
    }
    return 1;
  }
  const FoundDoor door = doors.front();

  std::setlocale(LC_CTYPE, "");
  console_wire::Hello hello;
  const char* term = std::getenv("TERM");
  hello.term = term != nullptr ? term : "";
  const std::string size = SizeText();
  std::sscanf(size.c_str(), "%d %d", &hello.rows, &hello.columns);
  hello.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  hello.watch = watch;
  const char* tty = ::ttyname(STDIN_FILENO);
  hello.tty = tty != nullptr ? tty : "";
  const bool sent =
      SendMessage(door.fd, console_wire::Encode(Message::kHello, console_wire::EncodeHello(hello)));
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
  Say(std::string(watch ? "watching" : "attached to") + " node " + std::to_string(door.node) +
      "; Ctrl-\\ then d detaches");
  const int status = Relay(door.fd, door.node, reader, payload);
  ::close(door.fd);
  ::close(g_signal_pipe[0]);
  ::close(g_signal_pipe[1]);
  g_signal_pipe[0] = g_signal_pipe[1] = -1;
  return status;
}

int ListDoors(std::FILE* out, const DoorSearch* given, bool json) {
  const DoorSearch search = given != nullptr ? *given : SearchFromEnvironment();
  std::vector<PassedOver> passed;
  std::vector<FoundDoor> doors = FindDoors(search, -1, &passed);
  std::vector<DoorRow> rows;
  for (FoundDoor& door : doors) {
    console_wire::Reader reader;
    Message type;
    std::string payload;
    const bool answered = SendMessage(door.fd, console_wire::Encode(Message::kStatus)) &&
                          Answer(door.fd, reader, &type, &payload, search.connect_ms) &&
                          type == Message::kStatus;
    ::close(door.fd);
    DoorRow row;
    if (!answered || !ParseDoorStatus(payload, &row)) {
      passed.push_back({NodeSocketPath(door.dir, door.node), "the door did not answer", true});
      continue;
    }
    // The socket's name is the node as the search found it; the place tells two
    // doors of one node apart.
    row.node = door.node;
    row.place = door.dir;
    row.uid = door.uid;
    row.user = UserName(door.uid);
    struct stat notes {};
    if (const std::string path = NotesFileIn(door.dir);
        ::lstat(path.c_str(), &notes) == 0 && S_ISREG(notes.st_mode))
      row.notes = path;
    rows.push_back(std::move(row));
  }
  SortDoorRows(&rows);
  std::fputs((json ? DoorListJson(rows) : DoorListText(rows)).c_str(), out);
  std::fflush(out);
  // What is amiss is said; with nothing listed, so is every place looked in.
  SayPassedOver(passed, true, "passed over ");
  if (rows.empty()) {
    Say("no door to list; looked in:");
    SayPassedOver(passed, false, "  ");
    return 1;
  }
  return 0;
}

}  // namespace natter
