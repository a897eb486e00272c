// The alert command's words: blanks split, quotes keep blanks inside a word, and
// nothing else is special (no shell is ever involved).
#include "door/intake/page_command.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace natter {
namespace {

TEST(PageCommandTest, WordsSplitAtBlanksAndQuotesKeepThemTogether) {
  using Words = std::vector<std::string>;
  const std::pair<const char*, Words> cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"/usr/bin/notify-send", {"/usr/bin/notify-send"}},
      {"  notify-send  -u critical\tPage ", {"notify-send", "-u", "critical", "Page"}},
      {"mail -s 'a caller pages' sysop", {"mail", "-s", "a caller pages", "sysop"}},
      {"say \"it's me\"", {"say", "it's me"}},
      {"a''b \"\" x", {"ab", "", "x"}},
      {"echo $HOME;rm `x` |y", {"echo", "$HOME;rm", "`x`", "|y"}},
      {"open 'unclosed quote", {"open", "unclosed quote"}},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(SplitCommandWords(line), words) << line;
}

TEST(PageCommandTest, NothingToStartIsNoStart) {
  StartedCommand started;
  std::string error;
  EXPECT_FALSE(StartDetached({}, {}, &started, &error));
  EXPECT_EQ(error, "no command");
}

}  // namespace
}  // namespace natter
