// Whole-program measurement of the chat: natter runs on two ptys, one the sysop's
// terminal and one the caller's line, with the sample configuration and screen.
// It reports how long a caller's character takes to come back drawn in the User
// Box (and to reach the sysop's terminal), how long a sysop's key takes to reach
// the caller, the bytes written to the sysop's terminal per typed character, the
// processor time of an idle chat over 10 seconds and the resident memory.
//
//   chat_latency_bench [NATTER [SAMPLES_DIR]]
//
// NATTER defaults to the natter beside this program, SAMPLES_DIR to ../samples
// from there. Exits 1 when a figure misses its target.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCharacters = 1000;
// Letters that the clock ("10:05am") never shows, so a clock redraw is not
// mistaken for an echo.
constexpr char kLetters[] = "bcdefghijklnoqrstuvwxyz";

// Finds a given character written as text, outside escape sequences, in a stream
// that arrives in pieces.
class EchoScanner {
 public:
  bool Feed(const char* data, std::size_t size, char wanted) {
    bool found = false;
    for (std::size_t i = 0; i < size; ++i) {
      const unsigned char c = static_cast<unsigned char>(data[i]);
      switch (state_) {
        case kText:
          if (c == 0x1b)
            state_ = kEscape;
          else if (c == static_cast<unsigned char>(wanted))
            found = true;
          break;
        case kEscape:
          state_ = (c == '[' || c == '(' || c == ')') ? kSequence : kText;
          if (c == ']') state_ = kString;
          break;
        case kSequence:
          if (c >= 0x40 && c <= 0x7e) state_ = kText;
          break;
        case kString:
          if (c == 0x07 || c == 0x1b) state_ = kText;
          break;
      }
    }
    return found;
  }

 private:
  enum { kText, kEscape, kSequence, kString } state_ = kText;
};

struct Door {
  pid_t pid = -1;
  int sysop = -1;   // master of the sysop's terminal
  int caller = -1;  // master of the caller's line
  std::size_t sysop_bytes = 0;
};

void SetRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
}

Door Start(const std::string& natter, const fs::path& dir) {
  Door door;
  int caller_slave = -1;
  char caller_name[256] = {};
  if (openpty(&door.caller, &caller_slave, caller_name, nullptr, nullptr) != 0) {
    perror("openpty");
    std::exit(2);
  }
  SetRaw(door.caller);
  SetRaw(caller_slave);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  door.pid = forkpty(&door.sysop, nullptr, nullptr, &size);
  if (door.pid < 0) {
    perror("forkpty");
    std::exit(2);
  }
  if (door.pid == 0) {
    close(caller_slave);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("NATTER_COM1", caller_name, 1);
    setenv("NATTER_SPEAKER", "none", 1);
    unsetenv("NATTER_CONSOLE");
    execl(natter.c_str(), natter.c_str(), "/P:1", "/D:N", "/F:Jane", "Caller", "/G:Y", "/T:30",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The caller's slave stays open here so the line never looks hung up to the door.
  return door;
}

// Reads what is waiting on both masters for up to timeout_ms; answers the bytes
// read from the caller's line.
std::string Pump(Door& door, int timeout_ms) {
  pollfd fds[2] = {{door.sysop, POLLIN, 0}, {door.caller, POLLIN, 0}};
  std::string from_caller_line;
  if (poll(fds, 2, timeout_ms) <= 0) return from_caller_line;
  char buffer[65536];
  if (fds[0].revents & POLLIN) {
    ssize_t n = read(door.sysop, buffer, sizeof buffer);
    if (n > 0) door.sysop_bytes += static_cast<std::size_t>(n);
  }
  if (fds[1].revents & POLLIN) {
    ssize_t n = read(door.caller, buffer, sizeof buffer);
    if (n > 0) from_caller_line.assign(buffer, static_cast<std::size_t>(n));
  }
  return from_caller_line;
}

// Reads until both sides have been quiet for quiet_ms.
void Drain(Door& door, int quiet_ms) {
  for (;;) {
    const std::size_t seen = door.sysop_bytes;
    const std::string got = Pump(door, quiet_ms);
    if (got.empty() && door.sysop_bytes == seen) break;
  }
}

bool WaitForText(Door& door, const std::string& text, int timeout_ms) {
  std::string seen;
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    seen += Pump(door, 50);
    if (seen.find(text) != std::string::npos) return true;
  }
  return false;
}

struct Latencies {
  std::vector<double> caller_echo_ms;   // caller's character back on the line
  std::vector<double> sysop_screen_ms;  // the same character on the sysop's terminal
  std::vector<double> sysop_key_ms;     // sysop's key out on the caller's line
  double sysop_bytes_per_caller_char = 0;
  double sysop_bytes_per_sysop_key = 0;
};

void WriteByte(int fd, char c) {
  while (write(fd, &c, 1) != 1) {
  }
}

// Sends one character on `to` and waits until it comes back as text on the caller's
// line (and, when screen_ms is given, on the sysop's terminal as well).
double OneCharacter(Door& door, int to, char c, double* screen_ms) {
  EchoScanner line_scan, screen_scan;
  bool on_line = false, on_screen = screen_ms == nullptr;
  const auto start = Clock::now();
  double line_ms = 0;
  WriteByte(to, c);
  char buffer[65536];
  while (!on_line || !on_screen) {
    pollfd fds[2] = {{door.sysop, POLLIN, 0}, {door.caller, POLLIN, 0}};
    if (poll(fds, 2, 2000) <= 0) {
      std::fprintf(stderr, "no echo of '%c'\n", c);
      std::exit(2);
    }
    const auto now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - start).count();
    if (fds[1].revents & POLLIN) {
      ssize_t n = read(door.caller, buffer, sizeof buffer);
      if (n > 0 && !on_line && line_scan.Feed(buffer, static_cast<std::size_t>(n), c)) {
        on_line = true;
        line_ms = ms;
      }
    }
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(door.sysop, buffer, sizeof buffer);
      if (n > 0) {
        door.sysop_bytes += static_cast<std::size_t>(n);
        if (!on_screen && screen_scan.Feed(buffer, static_cast<std::size_t>(n), c)) {
          on_screen = true;
          *screen_ms = ms;
        }
      }
    }
  }
  return line_ms;
}

Latencies Measure(Door& door) {
  Latencies result;
  for (int pass = 0; pass < 2; ++pass) {
    const bool from_caller = pass == 0;
    const int to = from_caller ? door.caller : door.sysop;
    Drain(door, 100);
    const std::size_t bytes_before = door.sysop_bytes;
    for (int i = 0; i < kCharacters; ++i) {
      // A line end now and then keeps the rows short of the wrap.
      if (i % 60 == 59) {
        WriteByte(to, '\r');
        Drain(door, 20);
      }
      const char c = kLetters[i % (sizeof kLetters - 1)];
      if (from_caller) {
        double screen_ms = 0;
        result.caller_echo_ms.push_back(OneCharacter(door, to, c, &screen_ms));
        result.sysop_screen_ms.push_back(screen_ms);
      } else {
        result.sysop_key_ms.push_back(OneCharacter(door, to, c, nullptr));
      }
    }
    Drain(door, 200);
    const double per = static_cast<double>(door.sysop_bytes - bytes_before) / kCharacters;
    (from_caller ? result.sysop_bytes_per_caller_char : result.sysop_bytes_per_sysop_key) = per;
  }
  return result;
}

// The same round trip through a pty to a program that only echoes: what this
// machine's ptys and scheduler cost before the door does anything.
std::vector<double> PtyFloor() {
  std::vector<double> result;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  SetRaw(master);
  SetRaw(slave);
  const pid_t echo = fork();
  if (echo == 0) {
    close(master);
    char c;
    const char reply[] = "\x1b[13;1f\x1b[1;32m";
    while (read(slave, &c, 1) == 1) {
      std::string out = reply;
      out.push_back(c);
      if (write(slave, out.data(), out.size()) < 0) break;
    }
    _exit(0);
  }
  close(slave);
  for (int i = 0; i < kCharacters; ++i) {
    const char c = kLetters[i % (sizeof kLetters - 1)];
    EchoScanner scan;
    const auto start = Clock::now();
    WriteByte(master, c);
    char buffer[256];
    bool found = false;
    while (!found) {
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, 2000) <= 0) break;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      found = scan.Feed(buffer, static_cast<std::size_t>(n), c);
    }
    if (!found) break;
    result.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  close(master);  // the echo program's read ends with EIO and it exits
  kill(echo, SIGTERM);
  waitpid(echo, nullptr, 0);
  return result;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

// Processor time of a process in seconds, to the nanosecond (the tick counts of
// /proc/PID/stat are too coarse for an idle door).
double ProcessorSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  in >> ns;
  return static_cast<double>(ns) / 1e9;
}

long StatusKiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

bool Report(const char* what, double value, double limit, const char* unit) {
  const bool ok = value < limit;
  std::printf("%-48s %10.4f %-4s (target < %g) %s\n", what, value, unit, limit,
              ok ? "ok" : "MISSED");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path here = fs::absolute(fs::path(argv[0])).parent_path();
  const std::string natter = argc > 1 ? argv[1] : (here / "natter").string();
  const fs::path samples = argc > 2 ? fs::path(argv[2]) : here / ".." / "samples";
  signal(SIGPIPE, SIG_IGN);

  char pattern[] = "/tmp/natter-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const fs::path dir = pattern;
  fs::copy_file(samples / "natter1.cfg", dir / "NATTER1.CFG");
  fs::copy_file(samples / "NATTER.ANS", dir / "NATTER.ANS");

  Door door = Start(natter, dir);
  if (!WaitForText(door, "Chatting with", 10000)) {
    std::fprintf(stderr, "the chat screen never reached the caller\n");
    kill(door.pid, SIGTERM);
    return 2;
  }
  Drain(door, 300);

  // Idle: nothing typed for 10 seconds.
  const double cpu_before = ProcessorSeconds(door.pid);
  const auto idle_start = Clock::now();
  while (Clock::now() - idle_start < std::chrono::seconds(10)) Pump(door, 200);
  const double idle_seconds = std::chrono::duration<double>(Clock::now() - idle_start).count();
  const double idle_percent = 100.0 * (ProcessorSeconds(door.pid) - cpu_before) / idle_seconds;

  const Latencies l = Measure(door);
  const long rss = StatusKiB(door.pid, "VmHWM");
  const long rss_anon = StatusKiB(door.pid, "RssAnon");
  const long rss_file = StatusKiB(door.pid, "RssFile");

  WriteByte(door.sysop, 0x1b);
  Drain(door, 300);
  kill(door.pid, SIGTERM);
  int status = 0;
  waitpid(door.pid, &status, 0);
  fs::remove_all(dir);

  const std::vector<double> floor = PtyFloor();
  bool ok = true;
  ok &= Report("idle chat, share of one core over 10 s", idle_percent, 0.2, "%");
  ok &= Report("caller's character echoed on the line, median", Percentile(l.caller_echo_ms, 0.5),
               0.05, "ms");
  ok &= Report("caller's character echoed on the line, p99", Percentile(l.caller_echo_ms, 0.99),
               0.5, "ms");
  std::printf("%-48s %10.4f ms\n", "caller's character on the sysop's terminal, median",
              Percentile(l.sysop_screen_ms, 0.5));
  std::printf("%-48s %10.4f ms\n", "caller's character on the sysop's terminal, p99",
              Percentile(l.sysop_screen_ms, 0.99));
  ok &= Report("sysop's key echoed to the caller, median", Percentile(l.sysop_key_ms, 0.5), 0.05,
               "ms");
  ok &=
      Report("sysop's key echoed to the caller, p99", Percentile(l.sysop_key_ms, 0.99), 0.5, "ms");
  ok &=
      Report("sysop's terminal bytes per caller character", l.sysop_bytes_per_caller_char, 40, "B");
  ok &= Report("sysop's terminal bytes per sysop key", l.sysop_bytes_per_sysop_key, 40, "B");
  ok &= Report("resident memory, peak", static_cast<double>(rss) / 1024.0, 4, "MiB");
  std::printf("%-48s %10.4f MiB anonymous, %.4f MiB files (libraries)\n",
              "resident memory, at the end", static_cast<double>(rss_anon) / 1024.0,
              static_cast<double>(rss_file) / 1024.0);
  if (!floor.empty())
    std::printf("%-48s %10.4f ms median, %.4f ms p99\n", "pty round trip to a bare echo program",
                Percentile(floor, 0.5), Percentile(floor, 0.99));
  return ok ? 0 : 1;
}
