// Fuzzes the door information file reader: arbitrary bytes read as each of the
// formats must never crash or hang, the only failure is the invalid-number error,
// and the fields read keep their sizes (name 25, location 40, node 1).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/door_state.h"
#include "door/intake/door_files.h"
#include "platform/pc/run_error.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace natter;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (char letter : {'C', 'D', 'G', 'S', 'W', kDoor32Letter}) {
    DoorState s;
    s.session.Node = "7";
    try {
      ReadDoorFileText(s, letter, bytes);
    } catch (const RunError& error) {
      Check(error.code == run_error::kInvalidNumber);
      continue;
    }
    Check(s.session.UserName.size() <= 25);
    Check(s.session.Location.size() <= 40);
    Check(s.session.Node.size() <= 1);
    Check(s.session.SecondsLeft >= 0 || letter == 'C' || letter == 'G');
    if (letter == 'D' || letter == 'W') Check(s.session.ComPort <= 9);
    if (letter == kDoor32Letter) Check(s.session.ComPort <= 1);
  }
  return 0;
}
