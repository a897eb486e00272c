// Line input into an underlined field that either party may type into, and the
// listing of a text file on both screens with its closing pause. Both wait in
// poll() between keys rather than spinning.
#include "door/screens/line_input.h"

#include <fcntl.h>

#include <algorithm>

#include "door/screens/output.h"
#include "door/screens/session_clock.h"
#include "door/screens/text_helpers.h"
#include "platform/ascii.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/own_files.h"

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

bool CodeCharacter(char c) { return c == '@' || c == '|' || (c >= '0' && c <= '9'); }

// The length of the head of text that can be expanded on its own: it ends after a
// character that neither starts nor continues a color code or a macro; 0 when
// there is no such place.
std::size_t SafeHead(std::string_view text) {
  for (std::size_t end = text.size(); end > 0; --end)
    if (!CodeCharacter(text[end - 1])) return end;
  return 0;
}

bool ScreenFileName(std::string_view name) {
  if (name.size() < 4) return false;
  std::string extension(name.substr(name.size() - 4));
  for (char& c : extension) c = AsciiUpper(c);
  return extension == ".ANS";
}

}  // namespace

ScreenFileWriter ScreenWriter(DoorState& s, std::uint8_t port) {
  ScreenFileWriter out;
  out.write = [&s, port](std::string_view piece) { WriteBoth(s, port, piece, std::string::npos); };
  out.safe_head = SafeHead;
  return out;
}

void WriteScreenFileLine(DoorState& s, std::uint8_t port, DosTextReader& reader) {
  WriteScreenFileLine(reader, ScreenWriter(s, port));
}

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

std::string ShowTextFile(DoorState& s, std::uint8_t port, std::uint8_t flags,
                         std::string_view name) {
  const std::string file = TextFileName(s, name);
  // A FIFO or a device lists as nothing, like a missing file, rather than holding
  // the chat or ending it.
  if (!RegularFileExists(file)) return {};
  std::string refusal;
  const std::string path = OwnFilePath(file, &refusal);
  if (!refusal.empty()) return file + ": " + refusal;
  const OwnFile opened = OpenOwnFile(path, O_RDONLY);
  if (!opened.refusal.empty()) return file + ": " + opened.refusal;
  if (opened.fd < 0) return {};

  DosTextReader reader = DosTextReader::FromDescriptor(opened.fd, false, file);
  // An ANSI screen is art and drawn whole; other text keeps the 255-character rule.
  const bool screen = ScreenFileName(file);
  std::uint8_t key = 0;
  while ((flags & 2) != 0 && !reader.AtEnd() && key != ' ') {
    // Two writes: joined, a line of 254 or 255 characters would lose its line end.
    if (screen)
      WriteScreenFileLine(s, port, reader);
    else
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
  return {};
}

}  // namespace natter
