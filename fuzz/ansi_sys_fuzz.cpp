// Fuzzes the ANSI driver over the PC console: arbitrary bytes, cut into writes at
// the places the input chooses, in either text mode, with a window set. The
// cursor must stay on the screen and the driver never answers anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/pc/ansi_sys.h"
#include "platform/pc/pc_console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace natter;
  if (size < 2) return 0;
  PcConsole console((data[0] & 1) ? 50 : 25);
  console.SetWindow(1 + data[0] % 20, 1 + data[1] % 10, 80 - data[1] % 20, 20);
  AnsiSys device(console);
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::size_t piece = 1 + data[1] % 7;
  while (!rest.empty()) {
    std::string_view chunk = rest.substr(0, piece);
    rest.remove_prefix(chunk.size());
    device.Write(chunk);
    if (console.CursorRow() < 1 || console.CursorRow() > console.Rows() ||
        console.CursorColumn() < 1 || console.CursorColumn() > PcConsole::kColumns) {
      std::abort();
    }
    // The Turbo-style write shares the cursor and must cope with wherever the
    // driver left it, inside the window or not.
    if ((data[0] & 2) != 0) console.WriteChar(static_cast<std::uint8_t>(chunk[0]));
  }
  return 0;
}
