// Fuzzes the DOS text reader and the number parser: arbitrary bytes read as lines
// and numbers must never crash or loop, lines never hold a line end or Ctrl-Z nor
// exceed their capacity, and the only failure is the invalid-number error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/pc/dos_files.h"
#include "platform/pc/run_error.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace natter;
  if (size < 2) return 0;
  const bool lone_lf = (data[0] & 1) != 0;
  // The second byte is a script of operations, two bits each, repeated.
  const std::uint8_t script = data[1];
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  std::int32_t value = 0;
  if (ParseDosNumber(bytes, &value)) {
    std::int32_t again = 0;
    Check(ParseDosNumber(std::to_string(value), &again) && again == value);
    // What fits in 32 bits reads the same when only the low bits are kept.
    Check(ParseDosNumber(bytes, &again, NumberRange::kLowBits) && again == value);
  }

  DosTextReader reader(bytes, lone_lf);
  const std::size_t capacity = data[0] >> 1;
  for (int step = 0; !reader.AtEnd(); ++step) {
    Check(step <= static_cast<int>(bytes.size()) + 1);
    switch ((script >> ((step % 4) * 2)) & 3) {
      case 0: {
        // A line read whole in parts of the capacity (at least 1).
        std::string line;
        while (reader.ReadLinePart(line, capacity + 1)) Check(line.size() <= bytes.size());
        Check(line.find('\r') == std::string::npos && line.find('\x1a') == std::string::npos);
        Check(!lone_lf || line.find('\n') == std::string::npos);
        break;
      }
      case 1: {
        const std::string line = reader.ReadLine(capacity);
        Check(line.size() <= capacity);
        Check(line.find('\r') == std::string::npos && line.find('\x1a') == std::string::npos);
        Check(!lone_lf || line.find('\n') == std::string::npos);
        break;
      }
      case 2:
        try {
          reader.ReadNumber();
        } catch (const RunError& e) {
          Check(e.code == run_error::kInvalidNumber);
          reader.SkipLine();
        }
        break;
      default:
        reader.SkipLine();
    }
  }
  Check(reader.ReadLine().empty() && reader.ReadNumber() == 0);
  return 0;
}
