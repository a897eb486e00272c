// A bounded queue of bytes for a peer that may stop reading (the caller's line, an
// attached console). Appending never blocks; the queue drains into a non-blocking
// descriptor as the peer takes it, in order, while the program waits for POLLOUT.
// What is appended in one call is a chunk: a chunk is sent whole or, when the
// queue is cut back, dropped whole, so a peer never receives half an escape
// sequence or half a telnet command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace natter {

class OutputQueue {
 public:
  enum class Drained { kEmpty, kPending, kGone };

  explicit OutputQueue(std::size_t limit) : limit_(limit) {}

  // Appends one chunk; false when it would pass the bound, and then nothing of it
  // is kept.
  bool Append(const void* data, std::size_t size);
  // Writes what the descriptor takes now without waiting. kGone when the peer has
  // gone (EPIPE, a reset, EIO); the queue is then emptied.
  Drained DrainTo(int fd);
  // Drops every chunk not yet begun; the rest of a chunk already partly sent stays,
  // so that what the peer has read so far is never cut inside a sequence.
  void DropUnsent();
  void Clear();

  bool Empty() const { return buffer_.size() == head_; }
  std::size_t Size() const { return buffer_.size() - head_; }
  std::size_t Limit() const { return limit_; }
  // True when the first chunk has been partly written.
  bool Started() const { return head_ > chunk_start_; }

 private:
  void Compact();

  std::size_t limit_;
  std::string buffer_;
  std::size_t head_ = 0;         // first byte not yet written
  std::size_t chunk_start_ = 0;  // where the chunk holding head_ began
  std::deque<std::size_t> ends_;  // end offset of each chunk still queued
};

}  // namespace natter
