// One real terminal that shows the console: its terminfo codes, the frame last
// drawn on it, its key decoder and the queue its bytes leave through. The local
// terminal and an attached client each have one. The renderer's bytes for what
// changed in the model are queued and leave without ever blocking, so a terminal
// that stops reading holds nothing back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/key_decoder.h"
#include "platform/console/render.h"
#include "platform/console/socket.h"
#include "platform/console/terminfo.h"
#include "platform/output_queue.h"
#include "platform/pc/pc_console.h"

namespace natter {

// What a drawing works in, shared by the screens so that a second terminal costs
// no second copy.
struct RenderScratch {
  std::vector<CellUpdate> updates;
  std::string out;
};

struct ConsoleScreen {
  // epoll_fd: where the screen asks to hear that its terminal takes bytes again.
  ConsoleScreen(bool utf8_terminal, int epoll_fd);
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;

  // Looks the terminal's sequences up (xterm's when terminfo does not know it);
  // false when not even those are there.
  bool LoadCodes(const char* term);

  // Since when this terminal has been holding its output back, -1 when it is not.
  std::int64_t HeldSince() const;
  // Bytes for the terminal, framed for a client. Past the bound, what has not
  // begun is dropped, and the terminal is drawn whole, as it is then, once it has
  // taken what is under way.
  void Queue(const std::string& bytes);
  void QueueMessage(console_wire::Message type, const std::string& payload = {});
  // Sends what the terminal takes now; false when the peer has gone.
  bool Flush();
  // The terminal said it takes bytes again.
  void Writable();
  // Draws what changed in the model since the last drawing and the bells rung
  // since; a terminal smaller than the model shows the part around follow (the
  // cursor, or the cell the program keeps in view). False when the peer has gone.
  bool Draw(const PcConsole& console, RenderScratch& scratch, CellPoint follow);
  // Lets a sequence under way finish (a cut one would garble what follows on the
  // terminal) and drops the rest.
  void FinishStarted();
  // A line of the door's for this terminal alone, over its bottom row, until
  // until_ms (monotonic; -1: until cleared). "" clears it; the row is drawn anew.
  void SetNotice(const std::string& text, std::int64_t until_ms = -1);
  const std::string& notice() const { return notice_; }
  // When a notice is due to go (-1: none is).
  std::int64_t NoticeUntil() const { return notice_.empty() ? -1 : notice_until_; }

  bool socket = false;  // an attached client: bytes travel framed
  int write_fd = -1;    // non-blocking unless blocking_writes
  bool blocking_writes = false;
  bool write_watched = false;  // EPOLLOUT asked for
  TermInfo terminfo;
  bool utf8;
  TerminalCodes codes;
  std::string enter, leave, bell_code;
  int rows = 25, columns = 80;
  Frame frame;
  bool need_enter = true;  // the next drawing starts by taking the terminal
  std::uint64_t drawn_generation = ~std::uint64_t{0};
  CellPoint followed;  // what the last drawing's view followed
  std::uint64_t bells_seen = 0;
  KeyDecoder decoder;
  std::int64_t last_byte_ms = 0;
  OutputQueue queue{kQueueBytes};
  std::int64_t stalled_since = -1;  // passed its bound at; renewed while it drains
  // Since when queued bytes have waited with the peer taking none; -1 while it
  // takes them or nothing waits. A stopped console shows here long before its
  // queue reaches the bound.
  std::int64_t waiting_since = -1;
  bool suspended = false;

 private:
  // One full redraw of the 80 x 50 model with every cell in a new style is under
  // 100 KiB; the rest is margin for the changes made while it drains.
  static constexpr std::size_t kQueueBytes = 256 * 1024;

  void WatchWrites();
  void DrawNotice(std::string& out);

  int epoll_fd_;
  std::string notice_;
  std::int64_t notice_until_ = -1;
  bool notice_changed_ = false;
};

// A capability's string without the delays ($<5>) that only matter to real
// terminals of old; empty when the terminal lacks it.
std::string Capability(const TermInfo& info, const char* name);

}  // namespace natter
