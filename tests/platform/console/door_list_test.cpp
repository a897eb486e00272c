// The table of running doors: columns as wide as their widest entry, so that no
// entry runs into the next column whatever its length.
#include "platform/console/door_list.h"

#include <gtest/gtest.h>

namespace natter {
namespace {

const std::vector<std::string> kHeader = {"NODE", "CALLER",  "LINE",  "ENTERED",
                                          "LEFT", "CONSOLE", "PAGING"};

TEST(DoorTable, ColumnsFitTheLongestEntry) {
  const std::string table =
      DoorTable({kHeader,
                 {"1", "Jane Caller", "telnet-connect", "10:01am", "0:29", "yes", "no"},
                 {"150", "Bartholomew-Alexander Mon", "sd", "9:58pm", "12:05", "no", "yes"}});
  EXPECT_EQ(table,
            "NODE CALLER                    LINE           ENTERED LEFT  CONSOLE PAGING\n"
            "1    Jane Caller               telnet-connect 10:01am 0:29  yes     no\n"
            "150  Bartholomew-Alexander Mon sd             9:58pm  12:05 no      yes\n");
}

TEST(DoorTable, HeaderAloneAndShortRows) {
  EXPECT_EQ(DoorTable({kHeader}), "NODE CALLER LINE ENTERED LEFT CONSOLE PAGING\n");
  // A caller who gave no name leaves the column blank, not the row shifted.
  EXPECT_EQ(DoorTable({{"A", "B", "C"}, {"1", "", "local"}, {"22"}}),
            "A  B C\n"
            "1    local\n"
            "22\n");
  EXPECT_EQ(DoorTable({}), "");
}

}  // namespace
}  // namespace natter
