// One real terminal showing the console: its codes, its frame and the queue its
// drawings leave through.
#include "platform/console/console_screen.h"

#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>

#include "platform/console/glyphs.h"
#include "platform/pc/clock.h"

namespace natter {
namespace {

using console_wire::Message;

// What a closing terminal waits for the rest of a sequence.
constexpr int kFinishSequenceMs = 200;

// A terminal is usable when terminfo knows it and it can place the cursor
// (a "dumb" entry cannot draw a screen).
bool TerminalKnown(const char* name, TermInfo* info) {
  return LoadTermInfo(name, info) && !Capability(*info, "cup").empty();
}

}  // namespace

std::string Capability(const TermInfo& info, const char* name) {
  const std::string s = info.String(name);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
      const std::size_t close = s.find('>', i);
      if (close != std::string::npos) {
        i = close;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

ConsoleScreen::ConsoleScreen(bool utf8_terminal, int epoll_fd)
    : utf8(utf8_terminal), decoder(utf8_terminal), epoll_fd_(epoll_fd) {}

bool ConsoleScreen::LoadCodes(const char* term) {
  TermInfo& info = terminfo;
  if (term == nullptr || *term == '\0' || !TerminalKnown(term, &info)) {
    // Nearly every terminal emulator of today understands xterm's sequences.
    if (!TerminalKnown("xterm", &info)) return false;
  }
  auto Capability = [&info](const char* name) { return natter::Capability(info, name); };
  int colors = info.Number("colors");
  std::string setaf = Capability("setaf"), setab = Capability("setab");
  codes.depth = ColorDepth::kNone;
  if (!setaf.empty() && !setab.empty()) {
    if (colors >= 16) {
      codes.depth = ColorDepth::kSixteen;
    } else if (colors >= 8) {
      codes.depth = ColorDepth::kEight;
    }
  }
  int n = codes.depth == ColorDepth::kSixteen ? 16 : codes.depth == ColorDepth::kEight ? 8 : 0;
  for (int i = 0; i < n; ++i) {
    codes.foreground[static_cast<std::size_t>(i)] = ExpandParameters(setaf, i);
    codes.background[static_cast<std::size_t>(i)] = ExpandParameters(setab, i);
  }
  codes.clear = Capability("clear");
  codes.sgr0 = Capability("sgr0");
  codes.bold = Capability("bold");
  codes.blink = Capability("blink");
  codes.reverse = Capability("rev");
  codes.cursor_hidden = Capability("civis");
  codes.cursor_normal = Capability("cnorm");
  codes.cursor_block = Capability("cvvis");
  codes.line_set_on = Capability("smacs");
  codes.line_set_off = Capability("rmacs");
  if (codes.line_set_off.empty()) codes.line_set_on.clear();
  const std::string cup = Capability("cup");
  codes.ansi_address =
      ExpandParameters(cup, 11, 33) == "\x1b[12;34H" && ExpandParameters(cup, 0, 0) == "\x1b[1;1H";
  codes.address = nullptr;
  if (!codes.ansi_address)
    codes.address = [cup](int y, int x) { return ExpandParameters(cup, y, x); };
  JoinStyles(codes);
  SetGlyphs(codes, utf8, Capability("acsc"));
  bell_code = Capability("bel");

  enter = Capability("smcup") + Capability("enacs");
  // A terminal that scrolls as soon as its last cell is written (no delayed
  // wrap) draws the model's bottom-right cell only with wrapping off.
  bool wrap_off = info.Flag("am") && !info.Flag("xenl") && !Capability("rmam").empty();
  if (wrap_off) enter += Capability("rmam");
  leave = codes.sgr0 + codes.cursor_normal;
  if (wrap_off) leave += Capability("smam");
  leave += Capability("rmcup");
  return true;
}

std::int64_t ConsoleScreen::HeldSince() const {
  if (stalled_since < 0) return waiting_since;
  return waiting_since < 0 ? stalled_since : std::min(stalled_since, waiting_since);
}

void ConsoleScreen::WatchWrites() {
  // A stalled terminal is watched even with nothing queued: that it can take
  // bytes again is what ends the stall.
  const bool want = (!queue.Empty() || stalled_since >= 0) && !blocking_writes;
  if (want == write_watched) return;
  write_watched = want;
  epoll_event ev{};
  ev.data.fd = write_fd;
  if (socket) {
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, write_fd, &ev);
  } else {
    ev.events = EPOLLOUT;
    ::epoll_ctl(epoll_fd_, want ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, write_fd, &ev);
  }
}

bool ConsoleScreen::Flush() {
  if (!queue.Empty()) {
    const std::size_t before = queue.Size();
    if (queue.DrainTo(write_fd, socket) == OutputQueue::Drained::kGone && socket) return false;
    // A tty that fails is a hang-up, which its input side reports.
    const bool took = queue.Size() < before;
    if (stalled_since >= 0 && took) stalled_since = queue.Empty() ? -1 : MonotonicNowMs();
    if (queue.Empty())
      waiting_since = -1;
    else if (took || waiting_since < 0)
      waiting_since = MonotonicNowMs();
  }
  WatchWrites();
  return true;
}

void ConsoleScreen::Writable() {
  if (queue.Empty()) stalled_since = -1;
}

void ConsoleScreen::Queue(const std::string& bytes) {
  bool kept;
  if (socket) {
    const std::string message = console_wire::Encode(Message::kScreen, bytes);
    kept = queue.Append(message.data(), message.size());
  } else {
    kept = queue.Append(bytes.data(), bytes.size());
  }
  if (kept) return;
  queue.DropUnsent();
  frame.valid = false;
  need_enter = true;
  if (stalled_since < 0) stalled_since = MonotonicNowMs();
}

void ConsoleScreen::QueueMessage(Message type, const std::string& payload) {
  const std::string bytes = console_wire::Encode(type, payload);
  queue.Append(bytes.data(), bytes.size());
}

bool ConsoleScreen::Draw(const PcConsole& console, RenderScratch& scratch, CellPoint follow) {
  if (suspended) return true;
  if (!Flush()) return false;
  // Past its bound, a terminal takes what is under way before it is drawn whole.
  if (!frame.valid && stalled_since >= 0) return true;
  std::string& out = scratch.out;
  out.clear();
  if (need_enter) out += enter;
  if (console.BellsRung() != bells_seen) {
    bells_seen = console.BellsRung();
    out += bell_code;
  }
  if (notice_until_ >= 0 && !notice_.empty() && MonotonicNowMs() >= notice_until_) SetNotice("");
  // A new point to follow may move the view of a model that did not change.
  const std::size_t before = out.size();
  if (!frame.valid || drawn_generation != console.Generation() || follow != followed) {
    drawn_generation = console.Generation();
    followed = follow;
    Viewport view = ViewFor(frame.view, console.Rows(), rows, columns, follow);
    EncodeRender(frame, console, view, codes, scratch.updates, out);
  }
  // Whatever was drawn may have gone over the notice.
  if (!notice_.empty() && (notice_changed_ || out.size() != before)) DrawNotice(out);
  notice_changed_ = false;
  if (out.empty()) return true;
  need_enter = false;
  Queue(out);
  return Flush();
}

void ConsoleScreen::SetNotice(const std::string& text, std::int64_t until_ms) {
  std::string line;
  for (char c : text)
    if (c >= ' ' && c <= '~') line += c;
  notice_until_ = until_ms;
  if (line == notice_) return;
  // The model's cells under an old notice are no longer what the frame says.
  if (!notice_.empty()) frame.valid = false;
  notice_ = std::move(line);
  notice_changed_ = true;
}

void ConsoleScreen::DrawNotice(std::string& out) {
  const std::string cup = Capability(terminfo, "cup");
  std::string line = notice_.substr(0, static_cast<std::size_t>(std::max(1, columns - 1)));
  line.resize(static_cast<std::size_t>(std::max(1, columns - 1)), ' ');
  out += ExpandParameters(cup, rows - 1, 0) + codes.sgr0 + codes.reverse + line + codes.sgr0;
  // The cursor goes back where the drawing left it; the style is the renderer's
  // to set again.
  if (frame.cursor_y >= 0 && frame.cursor_x >= 0)
    out += ExpandParameters(cup, frame.cursor_y, frame.cursor_x);
  frame.style = -1;
  const bool sgr0_ends_line_set =
      !codes.line_set_off.empty() && codes.sgr0.find(codes.line_set_off) != std::string::npos;
  frame.line_set = sgr0_ends_line_set ? 0 : -1;
}

void ConsoleScreen::FinishStarted() {
  queue.DropUnsent();
  const std::int64_t end = MonotonicNowMs() + kFinishSequenceMs;
  while (!queue.Empty() && !blocking_writes) {
    if (queue.DrainTo(write_fd, socket) != OutputQueue::Drained::kPending) break;
    const std::int64_t left = end - MonotonicNowMs();
    if (left <= 0) break;
    pollfd p{write_fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
  }
  queue.Clear();
  WatchWrites();
}

}  // namespace natter
