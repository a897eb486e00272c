// What the fuzz targets that run the programs' whole loops share: a scratch
// directory kept in memory, and a bound on the input's length.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace natter::fuzz {

// A fresh directory for the target's files, removed at exit. The inputs create,
// truncate and delete files by the thousand; on a disk's file system each of
// those is journal and block work (a truncated file is even flushed at close),
// so the directory goes on a memory file system when the machine has one.
inline std::string MakeScratchDirectory(const char* name) {
  std::vector<std::filesystem::path> places;
  struct statfs shm {};
  constexpr long kTmpfsMagic = 0x01021994;
  if (statfs("/dev/shm", &shm) == 0 && shm.f_type == kTmpfsMagic) places.emplace_back("/dev/shm");
  std::error_code error;
  places.push_back(std::filesystem::temp_directory_path(error));
  for (const std::filesystem::path& place : places) {
    std::string pattern = (place / (std::string(name) + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) continue;
    static std::vector<std::string> made;
    if (made.empty()) {
      std::atexit([] {
        for (const std::string& dir : made) {
          std::error_code ignored;
          std::filesystem::remove_all(dir, ignored);
        }
      });
    }
    made.push_back(pattern);
    return pattern;
  }
  std::abort();
}

// Adds -max_len=LIMIT to libFuzzer's flags unless they name one, for a target
// that reads no further than LIMIT bytes: longer inputs would only differ in bytes
// it never reads. For LLVMFuzzerInitialize, which runs before the flags are read.
inline void DefaultMaxLen(int* argc, char*** argv, std::size_t limit) {
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  arguments.assign(*argv, *argv + *argc);
  for (const std::string& argument : arguments) {
    if (std::string_view(argument).starts_with("-max_len=")) return;
  }
  arguments.push_back("-max_len=" + std::to_string(limit));
  pointers.clear();
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(arguments.size());
  *argv = pointers.data();
}

}  // namespace natter::fuzz
