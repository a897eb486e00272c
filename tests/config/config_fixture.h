// Shared by the configuration tests: the new file's 35 lines, a file text with some
// lines changed, and a temporary directory that is the current one during a test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace natter::testing_config {

inline std::vector<std::string> NewFileLines() {
  std::vector<std::string> lines = {
      "",  "N",          "",  "",   "",  "1", "1", "1", "1", "N", "NATTER.ANS", "NATTER.BAK",
      "N", "NATTER.LOG", "1", "32", "1", "1", "2", "2", "1", "1", "2",          "2"};
  lines.resize(35, "1");
  return lines;
}

// The new file with the given lines (numbered from 1) replaced, ended by end.
inline std::string FileText(const std::map<int, std::string>& changes = {},
                            const std::string& end = "\r\n") {
  std::vector<std::string> lines = NewFileLines();
  for (const auto& [number, text] : changes) lines.at(static_cast<std::size_t>(number - 1)) = text;
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/natter_config_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(root_);
  }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(root_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string root_;
  std::filesystem::path old_cwd_;
};

}  // namespace natter::testing_config
