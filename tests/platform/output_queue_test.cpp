/*
 * Checks that a bounded byte queue hands its data to a non-blocking descriptor in order, across as
 * many partial writes as the peer's reading allows. The tests append chunks, then alternate
 * draining with reading the other end of a socket pair, so that both sides make progress in one
 * thread. They also pin down what is refused at the bound, what survives a drop and what happens
 * when the peer closes.
 */
#include "platform/output_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace natter {
namespace {

// A socket pair whose writing end takes only a little before it would block.
struct SmallPipe {
  int fds[2] = {-1, -1};
  SmallPipe() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Small buffers make a large chunk stop part way, and the non-blocking mode set below turns
    // that stop into a return instead of a hang; it also ends ReadAll once the socket is empty.
    int small = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
  }
  ~SmallPipe() {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  std::string ReadAll() {
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[1], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    return got;
  }
};

TEST(OutputQueueTest, DrainsInOrderAsThePeerReads) {
  SmallPipe pipe;
  OutputQueue q(1 << 20);
  std::string sent;
  for (int i = 0; i < 200; ++i) {
    std::string chunk(1000, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(q.Append(chunk.data(), chunk.size()));
    sent += chunk;
  }
  std::string got;
  // The round limit makes a stalled queue fail the comparison below instead of hanging the test.
  for (int round = 0; round < 10000 && got.size() < sent.size(); ++round) {
    OutputQueue::Drained d = q.DrainTo(pipe.fds[0]);
    ASSERT_NE(d, OutputQueue::Drained::kGone);
    got += pipe.ReadAll();
  }
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.DrainTo(pipe.fds[0]), OutputQueue::Drained::kEmpty);
}

TEST(OutputQueueTest, RefusesAChunkPastItsBoundWhole) {
  OutputQueue q(10);
  EXPECT_TRUE(q.Append("12345678", 8));
  EXPECT_FALSE(q.Append("abc", 3));
  EXPECT_EQ(q.Size(), 8u);
  EXPECT_TRUE(q.Append("ab", 2));
  EXPECT_EQ(q.Size(), 10u);
}

TEST(OutputQueueTest, DroppingKeepsTheRestOfAChunkUnderWay) {
  SmallPipe pipe;
  OutputQueue q(1 << 22);
  const std::string first(200000, 'x');
  ASSERT_TRUE(q.Append(first.data(), first.size()));
  ASSERT_TRUE(q.Append("second", 6));
  // 200000 bytes exceed what the shrunken buffers hold, so the first chunk is now partly sent.
  // Dropping must then remove "second" but keep the unsent tail of the first.
  ASSERT_EQ(q.DrainTo(pipe.fds[0]), OutputQueue::Drained::kPending);
  ASSERT_TRUE(q.Started());
  q.DropUnsent();
  ASSERT_TRUE(q.Append("third", 5));
  std::string got;
  for (int round = 0; round < 10000 && !q.Empty(); ++round) {
    q.DrainTo(pipe.fds[0]);
    got += pipe.ReadAll();
  }
  got += pipe.ReadAll();
  EXPECT_EQ(got, first + "third");
}

TEST(OutputQueueTest, DroppingBeforeAnythingWasSentEmptiesTheQueue) {
  OutputQueue q(100);
  q.Append("abc", 3);
  q.DropUnsent();
  EXPECT_TRUE(q.Empty());
}

TEST(OutputQueueTest, APeerThatWentAwayIsGone) {
  SmallPipe pipe;
  close(pipe.fds[1]);
  // Marks the end as closed so that the destructor does not close the descriptor again.
  pipe.fds[1] = -1;
  OutputQueue q(100);
  q.Append("abc", 3);
  EXPECT_EQ(q.DrainTo(pipe.fds[0]), OutputQueue::Drained::kGone);
  EXPECT_TRUE(q.Empty());
}

}  // namespace
}  // namespace natter
