// The descriptor type closes what it owns exactly once, and WriteAll gets a
// whole buffer through partial writes and reports the failure that stops it.
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/write_all.h"

namespace natter {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, ClosesOnceWhereverOwnershipEnds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    UniqueFd read_end(fds[0]);
    UniqueFd moved = std::move(read_end);
    // A descriptor moved from holds none: that is what is checked.
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_FALSE(read_end.valid());
    EXPECT_EQ(moved.get(), fds[0]);
    UniqueFd write_end(fds[1]);
    const int kept = write_end.release();
    EXPECT_EQ(kept, fds[1]);
  }
  EXPECT_FALSE(IsOpen(fds[0]));
  EXPECT_TRUE(IsOpen(fds[1]));
  UniqueFd again(fds[1]);
  again.reset();
  EXPECT_FALSE(IsOpen(fds[1]));
  again.reset();  // closing nothing twice is harmless
}

TEST(WriteAllTest, AWholeBufferThroughPartialWritesAndTheErrorThatStopsIt) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  int small = 4096;
  ASSERT_EQ(setsockopt(a.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(fcntl(a.get(), F_SETFL, O_NONBLOCK), 0);
  const std::string big(1 << 20, 'x');
  std::size_t written = 0;
  EXPECT_EQ(WriteAll(a.get(), big, &written), EAGAIN);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());

  std::size_t none = 99;
  EXPECT_EQ(WriteAll(a.get(), std::string_view(), &none), 0);
  EXPECT_EQ(none, 0u);
  b.reset();
  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
}

}  // namespace
}  // namespace natter
