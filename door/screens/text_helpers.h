// Small helpers on texts and the clock shared by the whole door. Texts are at most
// 255 single-byte characters; positions are 1-based.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace natter {

class Clock;
struct LocalTime;

std::string RepeatChar(char ch, int count);
int FindFrom(int start, std::string_view text, std::string_view pattern);
std::string Splice(std::string_view text, int a, int b, std::string_view insert);
std::string UpperCase(std::string_view text);
std::string NameCase(std::string_view text);
std::int32_t SecondsSinceMidnight(const Clock& clock);
std::int32_t SecondsSinceMidnight(const LocalTime& time);
std::string ClockText(const Clock& clock);
std::string DateText(const Clock& clock);

}  // namespace natter
