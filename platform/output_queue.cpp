// The bounded output queue: one buffer with a read offset and the end of every
// chunk, compacted when the written part grows larger than what is left.
#include "platform/output_queue.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace natter {

namespace {

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

bool OutputQueue::Append(const void* data, std::size_t size) {
  if (size == 0) return true;
  if (Size() + size > limit_) return false;
  Compact();
  buffer_.append(static_cast<const char*>(data), size);
  ends_.push_back(buffer_.size());
  return true;
}

OutputQueue::Drained OutputQueue::DrainTo(int fd) {
  return Empty() ? Drained::kEmpty : DrainTo(fd, IsSocket(fd));
}

OutputQueue::Drained OutputQueue::DrainTo(int fd, bool socket) {
  if (Empty()) return Drained::kEmpty;
  while (!Empty()) {
    const char* p = buffer_.data() + head_;
    const std::size_t n = Size();
    ssize_t done = socket ? ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd, p, n);
    if (done > 0) {
      head_ += static_cast<std::size_t>(done);
      while (!ends_.empty() && ends_.front() <= head_) {
        chunk_start_ = ends_.front();
        ends_.pop_front();
      }
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Drained::kPending;
    Clear();
    return Drained::kGone;
  }
  Compact();
  return Drained::kEmpty;
}

void OutputQueue::DropUnsent() {
  if (Empty()) return;
  if (!Started()) {
    Clear();
    return;
  }
  // Keep the chunk under way, drop the ones after it.
  const std::size_t end = ends_.front();
  buffer_.resize(end);
  ends_.clear();
  ends_.push_back(end);
}

void OutputQueue::Clear() {
  buffer_.clear();
  ends_.clear();
  head_ = chunk_start_ = 0;
}

void OutputQueue::Compact() {
  if (head_ == 0) return;
  if (Empty()) {
    Clear();
    return;
  }
  // Moving costs a copy of what is left; worth it once the written part is larger.
  if (head_ < buffer_.size() - head_) return;
  const std::size_t shift = chunk_start_;
  buffer_.erase(0, shift);
  head_ -= shift;
  chunk_start_ = 0;
  for (std::size_t& e : ends_) e -= shift;
}

}  // namespace natter
