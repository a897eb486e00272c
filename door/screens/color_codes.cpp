// Pipe color codes, "@" macros and the ANSI sequences of a color byte. Both
// expanders keep texts at the door's 255-character limit and search exactly where
// the original search went on, so texts that relied on its quirks look the same.
#include "door/screens/color_codes.h"

#include <algorithm>
#include <random>

#include "door/screens/session_clock.h"
#include "door/screens/text_helpers.h"
#include "platform/ascii.h"
#include "platform/pc/clock.h"

namespace natter {
namespace {

// ANSI numbers the colors in another order than the PC does.
constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// Splice in place, with the text kept to limit characters rather than always 255.
void SpliceWithin(std::string& text, int a, int b, std::string_view insert, std::size_t limit) {
  const std::size_t from = static_cast<std::size_t>(a - 1);
  text.replace(from, std::min(text.size(), static_cast<std::size_t>(b - 1)) - from, insert);
  if (text.size() > limit) text.resize(limit);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string MacroValue(DoorState& s, char letter) {
  switch (letter) {
    case 'B':
      return std::to_string(s.session.BaudRate);
    case 'C':
      return s.session.AnsiMode ? "\x1b[2J" : "\f";
    case 'H':
      return s.session.UserName;
    case 'L':
      return s.session.Location;
    case 'M':
      return "\r\n";
    case 'N':
      return s.session.Node;
    case 'P':
      return std::to_string(static_cast<std::int8_t>(s.session.ComPort) + 1);
    case 'T':
      return RemainingTimeText(s);
    default:
      return {};
  }
}

}  // namespace

std::string ColorToAnsi(DoorState& s, std::uint8_t color) {
  int foreground = color % 16;
  int background = color / 16;
  if (foreground == background) {
    LocalTime t = s.clock->Now();
    std::uint32_t seed = static_cast<std::uint32_t>(
        ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond);
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> pick(1, 15);
    while (foreground == background) foreground = pick(generator);
  }
  std::string out = "\x1b[";
  out += foreground >= 8 ? '1' : '0';
  out += ";3";
  out += kAnsiDigit[foreground % 8];
  out += 'm';
  if (background < 8) {
    out += "\x1b[4";
    out += kAnsiDigit[background];
    out += 'm';
  }
  return out;
}

std::string ExpandColorCodes(DoorState& s, std::string_view text, std::size_t limit) {
  std::string out(text.substr(0, limit));
  int position = 1;
  for (;;) {
    int bar = FindFrom(position, out, "|");
    if (bar == 0) break;
    int digits = 0;
    int value = 0;
    // out[bar] is the character right after the bar (positions are 1-based).
    while (digits < 3 && static_cast<std::size_t>(bar + digits) < out.size() &&
           IsDigit(out[bar + digits])) {
      value = value * 10 + (out[bar + digits] - '0');
      ++digits;
    }
    if (digits == 0) {
      position = bar + 1;
      continue;
    }
    std::string replacement =
        s.session.AnsiMode ? ColorToAnsi(s, static_cast<std::uint8_t>(value % 256)) : "";
    SpliceWithin(out, bar, bar + 1 + digits, replacement, limit);
    position = bar;
  }
  return out;
}

std::string ExpandMacros(DoorState& s, std::string_view text, std::size_t limit) {
  std::string out(text.substr(0, limit));
  int position = 1;
  for (;;) {
    int at = FindFrom(position, out, "@");
    if (at == 0) break;
    if (static_cast<std::size_t>(at) == out.size()) {
      SpliceWithin(out, at, at + 1, "", limit);
    } else {
      SpliceWithin(out, at, at + 2, MacroValue(s, AsciiUpper(out[at])), limit);
    }
    position = at + 1;
  }
  return out;
}

}  // namespace natter
