// What --list says of what it passed over: a handful of lines and then a count,
// however many sockets were planted to bury the real rows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/console/door_search.h"
#include "platform/console/terminal.h"
#include "platform/unique_fd.h"

namespace natter {
namespace {

// What f writes to standard error.
template <typename F>
std::string StandardErrorOf(F f) {
  char path[] = "/tmp/natter_client_list_err.XXXXXX";
  UniqueFd file(::mkstemp(path));
  ::unlink(path);
  std::fflush(stderr);
  UniqueFd saved(::dup(STDERR_FILENO));
  ::dup2(file.get(), STDERR_FILENO);
  f();
  std::fflush(stderr);
  ::dup2(saved.get(), STDERR_FILENO);
  std::string text;
  char buf[65536];
  ::lseek(file.get(), 0, SEEK_SET);
  for (ssize_t n; (n = ::read(file.get(), buf, sizeof buf)) > 0;) text.append(buf, n);
  return text;
}

std::size_t Lines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(ListDoors, ThousandsOfPlantedSocketsGiveAHandfulOfLinesAndACount) {
  char templ[] = "/tmp/natter_client_list.XXXXXX";
  const std::string root = ::mkdtemp(templ);
  const std::string place = root + "/natter";
  ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
  constexpr int kPlanted = 20000;
  // Socket files nobody listens on, and names that are no socket at all.
  for (int n = 0; n < kPlanted; ++n) {
    const std::string path = place + "/node" + std::to_string(n) + ".sock";
    if (n % 2 == 0) {
      ASSERT_EQ(::mknod(path.c_str(), S_IFSOCK | 0600, 0), 0) << path;
    } else {
      UniqueFd fd(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
      ASSERT_TRUE(fd.valid()) << path;
    }
  }
  DoorSearch search;
  search.self = ::geteuid();
  search.named = {place};
  search.run = root + "/run";
  search.run_users = root + "/run-user";
  search.tmp = root + "/tmp";
  search.connect_ms = 300;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const std::string said = StandardErrorOf([&] { ListDoors(out, &search); });
  std::fclose(out);
  // The warnings (no socket) and, with no door listed, the places looked in.
  EXPECT_LE(Lines(said), 24u) << said.substr(0, 2000);
  const std::string more = std::to_string(kPlanted / 2 - 8) + " more\n";
  EXPECT_NE(said.find("natter: passed over " + more), std::string::npos) << said.substr(0, 2000);
  // The places looked in count the planted names and the fake places not there.
  EXPECT_NE(said.find("natter:   and 999"), std::string::npos) << said.substr(0, 2000);
  EXPECT_NE(said.find("not a socket"), std::string::npos);
  EXPECT_NE(said.find("no door listens on it"), std::string::npos);
  EXPECT_NE(said.find("no door to list; looked in:"), std::string::npos);
  EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

}  // namespace
}  // namespace natter
