// Line input into an underlined field that either party may type into, and the
// listing of a text file on both screens with its closing pause. Both wait in
// poll() between keys rather than spinning.
#include "door/terminal/line_input.h"

#include <algorithm>

#include "door/session/session_clock.h"
#include "door/terminal/output.h"
#include "door/terminal/text_helpers.h"
#include "platform/dos_files.h"

namespace natter {
namespace {

// The next key from either side, waiting for one when stop() does not say otherwise.
template <typename Stop>
std::uint8_t NextKey(DoorState& s, std::uint8_t port, Stop stop) {
  for (;;) {
    std::uint8_t key = PollKey(s, port);
    if (key != 0 || stop()) return key;
    WaitForInput(s);
  }
}

}  // namespace

std::string InputLine(DoorState& s, std::uint8_t port, int maximum) {
  maximum = std::clamp(maximum, 1, static_cast<int>(kMaxText));
  const std::string field = RepeatChar('_', maximum);
  if (s.session.AnsiMode)
    WriteBoth(s, port, "\x1b[s" + field + "\x1b[u");
  else
    WriteBoth(s, port, field + RepeatChar('\b', maximum));

  std::string text;
  for (;;) {
    std::uint8_t key = NextKey(s, port, [&s] { return SessionOver(s); });
    if (key == 0 || key == '\r' || SessionOver(s)) break;
    if (key == '\b') {
      if (!text.empty()) {
        text.pop_back();
        WriteBoth(s, port, "\b_\b");
      }
    } else if (static_cast<int>(text.size()) < maximum) {
      const char c = static_cast<char>(key);
      WriteBoth(s, port, std::string_view(&c, 1));
      text.push_back(c);
    }
  }
  return text;
}

std::string TextFileName(const DoorState& s, std::string_view name) {
  std::string file(name);
  if (file.find('.') == std::string::npos) {
    if (s.session.AnsiMode && FileExists(file + ".ANS"))
      file += ".ANS";
    else
      file += ".MSG";
  }
  return file;
}

void ShowTextFile(DoorState& s, std::uint8_t port, std::uint8_t flags, std::string_view name) {
  const std::string file = TextFileName(s, name);
  if (!FileExists(file)) return;

  DosTextReader reader = DosTextReader::Open(file, false);
  std::uint8_t key = 0;
  while ((flags & 2) != 0 && !reader.AtEnd() && key != ' ') {
    // Two writes: joined, a line of 254 or 255 characters would lose its line end.
    WriteBoth(s, port, reader.ReadLine(kMaxText));
    WriteBoth(s, port, "\r\n");
    key = PollKey(s, port);
  }
  if ((flags & 1) != 0) {
    WriteBoth(s, port, s.PausePrompt);
    // A caller who hangs up at the prompt must not keep the door waiting.
    NextKey(s, port, [&s] { return SessionOver(s); });
    WriteBoth(s, port, "\r");
  }
}

}  // namespace natter
