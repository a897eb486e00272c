// Text, clock and date helpers shared by the door; every text result stays within
// the 255 characters a DOS text can hold.
#include "door/screens/text_helpers.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/pc/clock.h"

namespace natter {

namespace {

constexpr std::size_t kMaxText = 255;

std::string Cut(std::string text) {
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

}  // namespace

// A negative count gives an empty text and anything above 255 gives 255 characters, so callers may
// pass the result of a subtraction unchecked.
std::string RepeatChar(char ch, int count) {
  return std::string(static_cast<std::size_t>(std::clamp(count, 0, 255)), ch);
}

// Gives the 1-based position of the first match at or after start, or 0 for none. FindFrom(3,
// "abcab", "ab") searches from offset 2, matches at offset 3 and returns 4. A start below 1 counts
// as 1.
int FindFrom(int start, std::string_view text, std::string_view pattern) {
  // A pattern running past the end never matches; positions count from 1.
  const std::size_t from = static_cast<std::size_t>(std::max(start, 1) - 1);
  // Without this test an empty pattern would match at the very end of the text, one position past
  // its last character.
  if (from >= text.size()) return 0;
  const std::size_t at = text.find(pattern, from);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

// Replaces positions a up to but not including b: Splice("abcdef", 3, 5, "X") keeps "ab", resumes
// at "ef" and gives "abXef". With a equal to b it only inserts. Both offsets are held within the
// text, because substr throws on a start past the end.
std::string Splice(std::string_view text, int a, int b, std::string_view insert) {
  const std::size_t keep = std::min(static_cast<std::size_t>(std::max(a - 1, 0)), text.size());
  const std::size_t resume = std::min(static_cast<std::size_t>(std::max(b - 1, 0)), text.size());
  std::string out(text.substr(0, keep));
  out += insert;
  out += text.substr(resume);
  return Cut(std::move(out));
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return Cut(std::move(out));
}

// The first character stays as given, since the loop starts at the second: "JOHN SMITH" becomes
// "John Smith".
std::string NameCase(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 1; i < out.size(); ++i) {
    out[i] = out[i - 1] == ' ' ? AsciiUpper(out[i]) : AsciiLower(out[i]);
  }
  return Cut(std::move(out));
}

std::int32_t SecondsSinceMidnight(const Clock& clock) { return SecondsSinceMidnight(clock.Now()); }

std::int32_t SecondsSinceMidnight(const LocalTime& time) {
  return static_cast<std::int32_t>(time.hour) * 3600 + time.minute * 60 + time.second;
}

std::string ClockText(const Clock& clock) {
  const LocalTime now = clock.Now();
  std::string minutes = (now.minute < 10 ? "0" : "") + std::to_string(now.minute);
  std::string text;
  if (now.hour == 0)
    text = "12:" + minutes + "am";
  else if (now.hour < 12)
    text = std::to_string(now.hour) + ":" + minutes + "am";
  else if (now.hour == 12)
    text = "12:" + minutes + "pm";
  else
    text = std::to_string(now.hour - 12) + ":" + minutes + "pm";
  // Hours 1 to 9 and 13 to 21 give six characters, so "9:05am" becomes "09:05am". With every time
  // seven wide, a new time drawn over the old one covers it fully.
  if (text.size() == 6) text = "0" + text;
  return text;
}

std::string DateText(const Clock& clock) {
  const LocalTime now = clock.Now();
  return std::to_string(now.month) + "-" + std::to_string(now.day) + "-" + std::to_string(now.year);
}

}  // namespace natter
