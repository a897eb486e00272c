// Fuzzes the color-code and macro expanders with arbitrary texts and session facts:
// neither may crash, loop or give a text longer than 255 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "door/screens/color_codes.h"
#include "platform/pc/clock.h"
#include "tests/fakes/fake_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace natter;
  if (size < 2) return 0;
  static FakeClock clock;
  DoorState s;
  s.clock = &clock;
  clock.Advance(data[0] * 37);
  s.session.AnsiMode = (data[0] & 1) != 0;
  s.session.ComPort = data[1];
  s.session.SessionEnd = static_cast<std::int32_t>(data[0]) * 997 - 5000;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  // The first part up to a NUL is the caller's name, so macro values carry markup too.
  std::size_t cut = rest.find('\0');
  if (cut != std::string_view::npos && cut <= 25) {
    s.session.UserName = std::string(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
  }
  std::string colors = ExpandColorCodes(s, rest);
  if (colors.size() > kMaxText) std::abort();
  std::string macros = ExpandMacros(s, colors);
  if (macros.size() > kMaxText) std::abort();
  if (ExpandMacros(s, rest).size() > kMaxText) std::abort();
  return 0;
}
