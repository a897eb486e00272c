// Fuzzes the key decoder: arbitrary terminal bytes with timeouts where the input
// says. Every key must come out well formed (an extended key is 0 and a scan code
// that is not 0), and a timeout must leave nothing pending.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/console/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace natter;
  if (size < 1) return 0;
  KeyDecoder decoder((data[0] & 1) != 0);
  bool expect_scan = false;
  auto drain = [&] {
    while (decoder.HasKey()) {
      std::uint8_t key = decoder.TakeKey();
      if (expect_scan) {
        if (key == 0) std::abort();
        expect_scan = false;
      } else if (key == 0) {
        expect_scan = true;
      }
    }
  };
  for (std::size_t i = 1; i < size; ++i) {
    // 0xFF in the input stands for "no byte came in time".
    if (data[i] == 0xFF && (data[0] & 2) != 0) {
      decoder.Timeout();
      if (decoder.Pending()) std::abort();
    } else {
      decoder.Feed(data[i]);
    }
    drain();
  }
  decoder.Timeout();
  if (decoder.Pending()) std::abort();
  drain();
  if (expect_scan) std::abort();
  return 0;
}
