// A file descriptor that closes itself: whoever holds one owns the descriptor,
// so no branch of a function can leak it and no descriptor is closed twice.
#pragma once

#include <unistd.h>

#include <utility>

namespace natter {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Hands the descriptor over; this one then owns nothing.
  int release() { return std::exchange(fd_, -1); }
  // Closes what is held and takes fd. close() is not retried on EINTR: on Linux
  // the descriptor is gone either way, and a retry could close another's.
  void reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

 private:
  int fd_ = -1;
};

}  // namespace natter
