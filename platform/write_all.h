// Writing a whole buffer to a descriptor, through interrupted and partial
// writes. Only write(2) is called, so it is safe in a signal handler.
#pragma once

#include <cstddef>
#include <string_view>

namespace natter {

// 0 when every byte was written, else the errno of the write that failed
// (EAGAIN on a non-blocking descriptor that is full; ENOSPC for a write that
// took nothing). *written, when given, is how many bytes went out.
int WriteAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);
inline int WriteAll(int fd, std::string_view text, std::size_t* written = nullptr) {
  return WriteAll(fd, text.data(), text.size(), written);
}

}  // namespace natter
