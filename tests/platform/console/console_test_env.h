// What the console's tests share: an environment without the settings the door
// reads (a sysop's own NATTER_RUN_DIR must not steer a test), a private
// directory that goes with the test, and waits bounded by time, never by a
// count of tries, so that a loaded machine makes a test slower, not wrong.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>  // environ

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/pc/clock.h"

namespace natter::console_test {

// Every NATTER_ setting and XDG_RUNTIME_DIR, gone.
inline void ClearDoorEnvironment() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    if (name.rfind("NATTER_", 0) == 0 || name == "XDG_RUNTIME_DIR") names.emplace_back(name);
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

// A point in time a wait must not pass.
class Deadline {
 public:
  explicit Deadline(std::int64_t ms) : end_(MonotonicNowMs() + ms) {}
  bool Passed() const { return MonotonicNowMs() >= end_; }
  // What is left, for poll(): at most cap, never below 0.
  int LeftMs(int cap = 1000) const {
    const std::int64_t left = end_ - MonotonicNowMs();
    return static_cast<int>(left < 0 ? 0 : left < cap ? left : cap);
  }

 private:
  std::int64_t end_;
};

// Generous: on an idle machine each of these waits ends in milliseconds.
constexpr std::int64_t kPatienceMs = 60000;

// A directory of the test's own, removed with it; empty path when none could be
// made (the test then fails at its ASSERT).
class PrivateDir {
 public:
  PrivateDir() {
    char templ[] = "/tmp/natter_console_test.XXXXXX";
    if (::mkdtemp(templ) != nullptr) path_ = templ;
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  ~PrivateDir() { Remove(); }
  const std::string& path() const { return path_; }
  bool Remove() {
    if (path_.empty()) return true;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    EXPECT_FALSE(error) << path_ << ": " << error.message();
    path_.clear();
    return !error;
  }

 private:
  std::string path_;
};

// Waits until fd is readable or the deadline passes; true when readable.
inline bool WaitReadable(int fd, const Deadline& deadline, int cap_ms = 1000) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, deadline.LeftMs(cap_ms)) > 0;
}

}  // namespace natter::console_test
