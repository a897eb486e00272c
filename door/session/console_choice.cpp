// The console choice, the facts it is made from, and the taking of the console
// it names. Files are compared by what they are, not by name: two terminals are
// the same when they are the same device (st_rdev), anything else when it is the
// same inode.
#include "door/session/console_choice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "door/intake/door_files.h"
#include "door/line/serial_kit.h"
#include "door/line/serial_lines.h"
#include "door/screens/session_clock.h"
#include "door/session/door.h"
#include "platform/console/door_list.h"
#include "platform/console/socket.h"
#include "platform/console/terminal.h"
#include "platform/diagnostics.h"
#include "platform/pc/clock.h"

namespace natter {
namespace {

using Where = ConsoleOptions::Where;

bool SameFile(const struct stat& a, const struct stat& b) {
  // One terminal can be reached through device nodes with different inodes, so character devices
  // are compared by device number. A character device never equals a file of another kind.
  if (S_ISCHR(a.st_mode) || S_ISCHR(b.st_mode))
    return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
  // Inode numbers are unique only within one file system, so st_dev has to match too.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool StatFd(int fd, struct stat* st) { return fd >= 0 && ::fstat(fd, st) == 0; }

// /dev/tty is whatever the controlling terminal is, which is all but always the
// one on standard input: it counts as that.
bool StatPath(const std::string& path, bool* controlling, struct stat* st) {
  *controlling = path == "/dev/tty";
  return ::stat(path.c_str(), st) == 0;
}

// A path that cannot be examined counts as different. For /dev/tty the answer is whether fd is a
// terminal at all: stat reports the number of /dev/tty itself, which would not match the terminal
// behind it.
bool SameAsFd(const std::string& path, int fd) {
  struct stat a {
  }, b{};
  bool controlling = false;
  if (!StatPath(path, &controlling, &a)) return false;
  if (controlling) return ::isatty(fd) == 1;
  return StatFd(fd, &b) && SameFile(a, b);
}

bool FdsSame(int x, int y) {
  struct stat a {
  }, b{};
  return StatFd(x, &a) && StatFd(y, &b) && SameFile(a, b);
}

// Whether the line of a setting is the file on descriptor fd.
bool LineIsFd(const LineSetting& line, int fd) {
  switch (line.kind) {
    case LineSetting::Kind::kStdio:
      // Descriptors 0 and 1 match by number, even when closed. The comparison by file also finds a
      // copy, such as standard error open on the same terminal.
      return fd == STDIN_FILENO || fd == STDOUT_FILENO || FdsSame(fd, STDIN_FILENO) ||
             FdsSame(fd, STDOUT_FILENO);
    case LineSetting::Kind::kFd:
    case LineSetting::Kind::kTelnetFd:
    case LineSetting::Kind::kTelnetNewFd:
      return line.fd == fd || FdsSame(line.fd, fd);
    case LineSetting::Kind::kSystemd:
      // systemd hands its first socket over as descriptor 3.
      return fd == 3 || FdsSame(3, fd);
    case LineSetting::Kind::kDevice:
      return SameAsFd(line.path, fd);
    default:
      return false;
  }
}

// The caller chose the name, and the list is printed on the sysop's terminal:
// nothing in it may be a control.
std::string Printable(std::string text) {
  // Bytes from 127 up are replaced as well as those below 32, one '?' for each, so the length
  // stays the same. Tabs go too, which DoorStatus relies on to keep its fields apart.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127) c = '?';
  return text;
}

// The door's clock tells local time; the list is told seconds since 1970, which
// mean the same wherever it is read.
std::int64_t EpochSeconds(const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// Ports 0 to 3 have a line setting, 255 means a local session, and any other number gives an empty
// text, which GatherConsoleFacts treats as no known line.
std::string SettingText(int port) {
  if (port < 0 || port >= 4) return port == 255 ? "local" : "";
  return LineSettingText(port);
}

bool NamesADevice(const std::string& setting) {
  return !setting.empty() && setting != "tty" && setting != "attach" && setting != "none";
}

// What NATTER_CONSOLE and the port's line are, and how they stand to standard
// input, output and error.
ConsoleFacts LineFacts(int port) {
  ConsoleFacts facts;
  const char* setting = std::getenv("NATTER_CONSOLE");
  facts.setting = setting != nullptr ? setting : "";
  facts.stdin_tty = ::isatty(STDIN_FILENO) == 1;
  facts.stdout_tty = ::isatty(STDOUT_FILENO) == 1;
  facts.line = SettingText(port);
  const bool named_device = NamesADevice(facts.setting);
  facts.device_is_stderr = named_device && SameAsFd(facts.setting, STDERR_FILENO);
  if (facts.line == "local" || facts.line.empty()) return facts;

  const LineSetting line = ParseLineSetting(facts.line);
  facts.line_is_stdio = LineIsFd(line, STDIN_FILENO) || LineIsFd(line, STDOUT_FILENO);
  const std::string& device = facts.setting;
  if (!named_device) return facts;
  if (CallerOnStdio(facts) && (SameAsFd(device, STDIN_FILENO) || SameAsFd(device, STDOUT_FILENO)))
    facts.device_is_callers = true;
  if (line.kind == LineSetting::Kind::kDevice) {
    struct stat a {
    }, b{};
    bool a_controlling = false, b_controlling = false;
    if (StatPath(device, &a_controlling, &a) && StatPath(line.path, &b_controlling, &b) &&
        (SameFile(a, b) || (a_controlling && b_controlling)))
      facts.device_is_callers = true;
  } else if (line.kind == LineSetting::Kind::kFd || line.kind == LineSetting::Kind::kTelnetFd ||
             line.kind == LineSetting::Kind::kTelnetNewFd) {
    if (SameAsFd(device, line.fd)) facts.device_is_callers = true;
  }
  return facts;
}

// Copies the start-up lines across the switch to 50 rows, which clears the screen.
void TakeTallScreen(PcConsole& console) {
  constexpr std::size_t kShownBytes = PcConsole::kColumns * 25 * 2;
  std::uint8_t shown[kShownBytes];
  console.SaveVideo(shown, kShownBytes);
  const int row = console.CursorRow(), column = console.CursorColumn();
  console.SetRows(50);
  console.RestoreVideo(shown, kShownBytes);
  console.SetCursor(row, column);
}

// A door that cannot run tells its caller so in one plain sentence, rather than
// closing a line that was just opened. A door that waits for its caller to
// connect has nobody to tell.
void TellCallerNoChat(DoorState& s, int port, const std::string& line, bool busy) {
  if (port < 0 || port >= sio::kPorts || line.empty()) return;
  const LineSetting::Kind kind = ParseLineSetting(line).kind;
  if (kind == LineSetting::Kind::kListen || kind == LineSetting::Kind::kInvalid) return;
  if (s.kit->SioRxBuf(port, 1) < 0 || s.kit->SioReset(port, 255) < 0) return;
  s.kit->SioSendBytes(port, busy ? "\r\nThe sysop's chat is busy on this node; please try again "
                                   "later.\r\n"
                                 : "\r\nThe sysop's chat cannot be started on this node; "
                                   "please try again later.\r\n");
  s.kit->SioRelease(port);
}

// What the sysop should know of the console (it runs without its socket) stays
// on their screen until a key, or a few seconds, before the chat screen covers it.
void ShowConsoleNote(DoorState& s, Terminal& terminal, const std::string& note) {
  constexpr std::int64_t kReadMs = 5000;
  s.console.Write(note + "\r\n");
  if (!terminal.Attached()) return;  // nobody sees this screen yet
  s.console.Write("(the chat begins in a few seconds, or at a key)\r\n");
  const std::int64_t end = MonotonicNowMs() + kReadMs;
  terminal.Render();
  Keyboard& keys = terminal.keyboard();
  while (!keys.KeyPressed()) {
    const std::int64_t left = end - MonotonicNowMs();
    if (left <= 0) return;
    pollfd p{keys.PollFd(), POLLIN, 0};
    const int asked = keys.PollTimeoutMs();  // -1: nothing of its own to wait for
    ::poll(&p, 1, static_cast<int>(asked < 0 ? left : std::min<std::int64_t>(left, asked)));
  }
  if (keys.ReadKey() == 0 && keys.KeyPressed()) keys.ReadKey();
}

// Notes that syslog cannot take go to the run directory the console's socket is
// in, when that is the door's own (or root's) and nobody else may write to it.
void KeepNotesBesideTheSocket() {
  gid_t group = kNoGroup;
  std::string ignored;
  if (!SysopGroupFromEnvironment(&group, &ignored)) group = kNoGroup;
  const std::string dir = RunDirectory(group);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & S_IWOTH) != 0)
    return;
  SetNotesFile(NotesFileIn(dir));
}

}  // namespace

// The door's own node wins over the setting, and a missing or empty setting quietly gives the
// default range. The note is written only when a setting is rejected, so it must point to a
// string.
NodeRange ConsoleNodes(int own_node, const char* setting, std::string* note) {
  if (own_node > 0) return {own_node, own_node};
  const NodeRange fallback;
  if (setting == nullptr || *setting == '\0') return fallback;
  const std::string_view text(setting);
  const std::size_t dash = text.find('-');
  NodeRange range;
  // Without a dash, substr takes the whole text and the range is a single node: "5" gives 5 to 5.
  // A reversed range such as "8-3" fails the test below and falls back with a note.
  range.first = WholeNodeNumber(text.substr(0, dash));
  range.last =
      dash == std::string_view::npos ? range.first : WholeNodeNumber(text.substr(dash + 1));
  if (range.first > 0 && range.last >= range.first) return range;
  *note = "NATTER_NODES=" + std::string(text) +
          " names no range of nodes (such as 1-32, from 1 to " + std::to_string(kMaxNode) +
          "); nodes " + std::to_string(fallback.first) + " to " + std::to_string(fallback.last) +
          " are used";
  return fallback;
}

// The descriptor comparison already made in line_is_stdio decides first; otherwise the line
// setting alone is read. GatherConsoleFacts must therefore set line_is_stdio before it calls this.
bool CallerOnStdio(const ConsoleFacts& facts) {
  if (facts.line_is_stdio) return true;
  const LineSetting line = ParseLineSetting(facts.line);
  switch (line.kind) {
    case LineSetting::Kind::kStdio:
      return true;
    case LineSetting::Kind::kFd:
    case LineSetting::Kind::kTelnetFd:
      return line.fd == STDIN_FILENO || line.fd == STDOUT_FILENO;
    default:
      return false;
  }
}

// Decides from the facts alone, without touching a descriptor. The choice starts as kAttach, and a
// setting that cannot be honoured leaves it there with a note saying why.
ConsoleChoice ChooseConsole(const ConsoleFacts& facts) {
  ConsoleChoice choice;
  choice.options.where = Where::kAttach;
  const bool local = facts.line == "local";
  const bool caller_on_stdio = !local && CallerOnStdio(facts);
  const bool terminal = facts.stdin_tty && facts.stdout_tty;
  const std::string& setting = facts.setting;

  // The order of these tests matters: the three words are taken out first, since any other text
  // that is not empty is used as a device path. The empty "attach" branch keeps the default and
  // stops that word from being opened as a device.
  if (setting == "none") {
    choice.options.where = Where::kNone;
  } else if (setting == "attach") {
  } else if (setting == "tty") {
    // Tested before the terminal check, because the caller's line may itself be a terminal, and
    // the console must not be drawn over it.
    if (caller_on_stdio)
      choice.note =
          "NATTER_CONSOLE=tty: standard input/output is the caller's line; the console is only "
          "offered to natter --console";
    else if (!terminal)
      choice.note =
          "NATTER_CONSOLE=tty: standard input/output is no terminal; the console is only "
          "offered to natter --console";
    else
      choice.options.where = Where::kTty;
  } else if (!setting.empty()) {
    if (facts.device_is_callers) {
      choice.note = "NATTER_CONSOLE=" + setting +
                    " is the caller's line; the console is only offered to natter --console";
    } else {
      choice.options.where = Where::kDevice;
      choice.options.device = setting;
    }
  } else if (terminal && (local || (!facts.line.empty() && !caller_on_stdio))) {
    // With no setting, the terminal is taken only when the session is local or the caller is known
    // to be on another line. An empty line text says nothing about where the caller is, so the
    // choice stays kAttach.
    choice.options.where = Where::kTty;
  }
  return choice;
}

ConsoleFacts GatherConsoleFacts(int port) {
  ConsoleFacts facts = LineFacts(port);
  facts.stderr_is_callers = StderrIsCallers(port);
  // Asked only where it matters: a device that is standard error and may be chosen.
  facts.device_held_by_a_door =
      facts.device_is_stderr && !facts.device_is_callers && TerminalHeldByADoor(facts.setting);
  return facts;
}

ConsolePlan PlanConsole(const ConsoleFacts& facts, int own_node, const char* nodes_setting) {
  ConsolePlan plan;
  // No note of the door's may reach a caller who is on standard error too.
  plan.notes_to_syslog = facts.stderr_is_callers;
  const ConsoleChoice choice = ChooseConsole(facts);
  plan.options = choice.options;
  // Nor may a note land on another door's chat, as it would where a super-server
  // started from the sysop's terminal names that terminal as the console.
  if (plan.options.where == Where::kDevice && facts.device_is_stderr && facts.device_held_by_a_door)
    plan.notes_to_syslog = true;
  if (!choice.note.empty()) plan.notes.push_back(choice.note);
  std::string note;
  const NodeRange nodes = ConsoleNodes(own_node, nodes_setting, &note);
  if (!note.empty()) plan.notes.push_back(note);
  plan.options.node = nodes.first;
  plan.options.last_node = nodes.last;
  return plan;
}

std::unique_ptr<Terminal> TakeConsole(DoorState& s, int port, int own_node,
                                      const ConsoleFacts& facts, const TerminalOpener& open) {
  const ConsolePlan plan = PlanConsole(facts, own_node, std::getenv("NATTER_NODES"));
  // Decided: what the setting asked must not be read again elsewhere.
  unsetenv("NATTER_CONSOLE");
  if (plan.notes_to_syslog) SendDiagnosticsToSyslog(true);
  for (const std::string& note : plan.notes) Diagnose(note);
  std::string error;
  ConsoleOpenNotes notes;
  std::unique_ptr<Terminal> terminal = open(s.console, plan.options, &error, &notes);
  if (terminal == nullptr && !error.empty()) {
    Diagnose(error);
    TellCallerNoChat(s, port, facts.line, notes.node_taken);
    throw DoorStop{door_exit::kNoConsole};
  }
  if (terminal == nullptr) {
    if (!notes.note.empty()) Diagnose(notes.note);
    return nullptr;
  }
  s.ConsoleNode = terminal->Node();
  if (s.ConsoleNode > 0) KeepNotesBesideTheSocket();
  if (!notes.note.empty()) {
    Diagnose(notes.note);
    ShowConsoleNote(s, *terminal, notes.note);
  }
  // The start-up's row-30 test then finds what the sysop's screen can show.
  if (terminal->TerminalRows() >= 50 && s.console.Rows() < 50) TakeTallScreen(s.console);
  const std::string kind = LineKindName(facts.line);
  const std::string device = kind == "device" ? facts.line : std::string();
  terminal->SetStatusSource([&s, kind, device] { return DoorStatus(s, kind, device); });
  Terminal* shown = terminal.get();
  s.terminal = shown;
  s.keyboard = &shown->keyboard();
  s.RunInterpreter = [shown](const std::string& command_line) {
    return shown->RunInterpreter(command_line);
  };
  return terminal;
}

// Only ports 0 to 3 carry a caller's line; a local session on port 255 gives false.
bool StderrIsCallers(int port) {
  if (port < 0 || port >= 4) return false;
  const LineSetting line = ParseLineSetting(LineSettingText(port));
  return LineIsFd(line, STDERR_FILENO);
}

std::string LineKindName(const std::string& line) {
  // Tested before parsing, because "local" is the word SettingText gives for port 255 and not a
  // line setting.
  if (line == "local") return "local";
  switch (ParseLineSetting(line).kind) {
    case LineSetting::Kind::kDevice:
      return "device";
    case LineSetting::Kind::kFd:
      return "fd";
    case LineSetting::Kind::kTelnetFd:
      return "telnet-fd";
    case LineSetting::Kind::kStdio:
      return "stdio";
    case LineSetting::Kind::kListen:
      return "listen";
    case LineSetting::Kind::kTelnetNewFd:
      return "telnet-new-fd";
    case LineSetting::Kind::kSystemd:
      return "sd";
    case LineSetting::Kind::kConnect:
      return "connect";
    case LineSetting::Kind::kTelnetConnect:
      return "telnet-connect";
    case LineSetting::Kind::kInvalid:
      break;
  }
  return "none";
}

std::string LinePeer(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  char host[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    if (::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host) == nullptr) return "";
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host) == nullptr) return "";
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "";
}

std::string DoorStatus(DoorState& s, const std::string& kind, const std::string& device) {
  const std::int32_t minutes = std::max<std::int32_t>(0, RemainingSeconds(s)) / 60;
  std::string mm = std::to_string(minutes % 60);
  if (mm.size() < 2) mm.insert(0, "0");
  std::string status = Printable(s.session.UserName) + "\t" + kind + "\t" +
                       Printable(s.TimeEntered) + "\t" + std::to_string(minutes / 60) + ":" + mm +
                       "\t" + (s.Paging ? "yes" : "no");
  // Asked each time: a listening line has its caller only once one called.
  const std::string peer =
      !device.empty() ? device : LinePeer(s.kit != nullptr ? s.kit->PollFd() : -1);
  if (!peer.empty()) status += StatusField(door_status::kPeer, Printable(peer));
  if (!s.TimeEntered.empty())
    status += StatusField(door_status::kSince, std::to_string(EpochSeconds(s.EnteredAt)));
  if (s.Paging) {
    status += StatusField(door_status::kPagingSince, std::to_string(EpochSeconds(s.PagingSince)));
    status += StatusField(door_status::kPagingReason, Printable(s.PagingReason));
  }
  if (s.terminal != nullptr) {
    const std::string user = s.terminal->ConsoleUser();
    if (!user.empty()) status += StatusField(door_status::kConsoleUser, Printable(user));
    status += StatusField(door_status::kWatchers, std::to_string(s.terminal->Watchers()));
  }
  return status;
}

}  // namespace natter
