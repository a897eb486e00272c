// Several doors on one chat log, as the nodes of a board run them: separate
// processes appending at once must leave every line whole, and each node's lines
// in the order that node wrote them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "door/chat_log.h"
#include "door/door_state.h"
#include "door/screens/session_clock.h"

namespace natter {
namespace {

constexpr int kNodes = 3;
constexpr int kLinesPerNode = 2000;

// Line i of a node: a color code, the node and the number, then a payload whose
// length varies up to a full box row of 255 characters.
std::string NodeLine(int node, int i) {
  const std::string head = "\x1b[1;3" + std::to_string(node) + "m" + std::to_string(node) + ":" +
                           std::to_string(i) + ":";
  return head + std::string(static_cast<std::size_t>(1 + (i * 37 + node * 11) % 255),
                            static_cast<char>('a' + node));
}

// The child's whole life: wait at the gate, append every line, leave.
[[noreturn]] void AppendAsNode(const std::string& log, int node, int gate) {
  int code = 0;
  try {
    char byte = 0;
    // The gate opens for all at once when the parent closes its end.
    while (read(gate, &byte, 1) > 0) {
    }
    DoorState s;
    s.config.Logfile = log;
    OpenChatLog(s);
    for (int i = 0; i < kLinesPerNode; ++i) AppendLogLine(s, NodeLine(node, i));
    CloseChatLog(s);
  } catch (...) {
    code = 1;
  }
  _exit(code);
}

TEST(SharedLogTest, NodesAppendingAtOnceKeepEveryLineWholeAndInOrder) {
  std::string pattern = (std::filesystem::temp_directory_path() / "natter-log-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string log = (dir / "NATTER.LOG").string();

  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int node = 1; node <= kNodes; ++node) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      AppendAsNode(log, node, gate[0]);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::ifstream file(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::map<int, int> next;  // node -> the line number expected next
  std::size_t start = 0;
  int lines = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    int node = 0;
    int number = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "\x1b[1;3%*dm%d:%d:", &node, &number), 2) << line;
    ASSERT_TRUE(node >= 1 && node <= kNodes) << line;
    EXPECT_EQ(line, NodeLine(node, number)) << "a line not whole";
    EXPECT_EQ(number, next[node]) << "node " << node << " out of order";
    next[node] = number + 1;
    ++lines;
  }
  EXPECT_EQ(lines, kNodes * kLinesPerNode);
  for (int node = 1; node <= kNodes; ++node) EXPECT_EQ(next[node], kLinesPerNode);

  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace natter
