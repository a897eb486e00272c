// Fuzzes the lean caller stream: arbitrary exact streams (a caller's echoed bytes
// can be anything), cut into pieces where the input says, played with and without
// the lean stream on VT-class terminals of 24 and 25 rows. After every piece the two
// must show the same screen and cursor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/line/lean_stream.h"
#include "tests/vt_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace natter;
  if (size < 1) return 0;
  LeanStream lean;
  VtModel exact_vt[2] = {VtModel(24), VtModel(25)};
  VtModel lean_vt[2] = {VtModel(24), VtModel(25)};
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t piece = 1 + data[0] % 61;
  while (!rest.empty()) {
    const std::string_view chunk = rest.substr(0, piece);
    rest.remove_prefix(chunk.size());
    std::string out;
    lean.Take(chunk, &out);
    for (int i = 0; i < 2; ++i) {
      exact_vt[i].Play(chunk);
      lean_vt[i].Play(out);
      if (!lean_vt[i].DifferenceFrom(exact_vt[i]).empty()) std::abort();
    }
  }
  return 0;
}
