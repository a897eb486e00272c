// Fuzzes the configuration reader: arbitrary bytes read with the door's and the
// editor's capacities must not crash, may only end with the invalid-number error,
// keep the door's text limits, and what the editor read must write back to a file
// that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/configuration.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/run_error.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Read(const std::string& bytes, natter::ConfigCapacity capacity, natter::Configuration& out) {
  natter::DosTextReader reader(bytes, true);
  try {
    natter::ReadConfiguration(reader, out, capacity);
  } catch (const natter::RunError& e) {
    Check(e.code == natter::run_error::kInvalidNumber);
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace natter;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  Configuration door;
  if (Read(bytes, ConfigCapacity::kDoor, door)) {
    // File names are kept whole, as texts go; messages and the type are cut.
    Check(door.DoorfilePath.size() <= 255 && door.Logfile.size() <= 255 &&
          door.AnsiScreen.size() <= 255 && door.BackupConfig.size() <= 255);
    Check(door.Doortype.size() <= 60 && door.WelcomeMessage.size() <= 40 &&
          door.DropToDosMessage.size() <= 40 && door.ExitMessage.size() <= 40 &&
          door.ReservedFlag.empty());
  }

  Configuration editor;
  if (Read(bytes, ConfigCapacity::kEditor, editor)) {
    const std::string written = FormatConfigFile(editor);
    Configuration again;
    Check(Read(written, ConfigCapacity::kEditor, again));
    Check(again == editor);
    Check(FormatConfigFile(again) == written);
  }
  return 0;
}
