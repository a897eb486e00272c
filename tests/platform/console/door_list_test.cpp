// The list of running doors: a door's status to a row, the rows sorted, as a
// table whose columns fit their widest entry and as JSON.
#include "platform/console/door_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

namespace natter {
namespace {

// DoorTable gets the headings as an ordinary first row, so they count towards the column widths
// like any entry.
const std::vector<std::string> kHeader = {"NODE", "CALLER",  "LINE",  "ENTERED",
                                          "LEFT", "CONSOLE", "PAGING"};

// Each column is as wide as its longest cell plus one space. CALLER is 25 wide from the second
// door's name, while NODE keeps the 4 of its heading because "150" is shorter. The last column is
// not padded.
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
  // With no doors below it, the heading row alone sets the widths.
  EXPECT_EQ(DoorTable({kHeader}), "NODE CALLER LINE ENTERED LEFT CONSOLE PAGING\n");
  // A caller who gave no name leaves the column blank, not the row shifted.
  EXPECT_EQ(DoorTable({{"A", "B", "C"}, {"1", "", "local"}, {"22"}}),
            "A  B C\n"
            "1    local\n"
            "22\n");
  // No rows at all give an empty string, without even a newline.
  EXPECT_EQ(DoorTable({}), "");
}

// The list's times are read in UTC here.
class DoorListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The comma keeps both assignments under the if, so the old value and the flag are set
    // together.
    if (const char* tz = std::getenv("TZ"); tz != nullptr) old_tz_ = tz, had_tz_ = true;
    setenv("TZ", "UTC", 1);
    // The C library's local time conversions follow TZ as tzset() last read it, so it is called
    // after each change.
    tzset();
  }
  // An unset TZ and an empty one mean different things, so the flag decides between restoring and
  // unsetting.
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Parses a status reply as the list does, then fills in place and user, which the reply does not
  // carry. A node of 0 keeps the number parsed from the status; a positive one replaces it.
  static DoorRow Row(const std::string& status, int node = 0, const std::string& place = "/run") {
    DoorRow row;
    EXPECT_TRUE(ParseDoorStatus(status, &row)) << status;
    if (node > 0) row.node = node;
    row.place = place;
    row.user = "bbs";
    return row;
  }

 private:
  std::string old_tz_;
  bool had_tz_ = false;
};

// 2027-01-04 06:30:00 UTC, and a page at 06:31:15.
constexpr const char* kEntered = "\tsince=1799044200";

// A door of before the named fields, one that sends them all (in any order, with
// a name the list does not know and a field without a value), and an old door
// that pages: one table, its columns fitting all three.
TEST_F(DoorListTest, StatusRepliesOfEveryAgeBecomeRows) {
  const std::vector<DoorRow> rows = {
      Row("12\tyes\tJane Caller\ttelnet-fd\t10:01am\t0:29\tno"),
      Row(std::string("5\tyes\tAnn\ttelnet-new-fd\t6:30am\t1:05\tyes\tpeer=192.0.2.7:4022") +
          kEntered +
          "\tcolour=blue\twatchers=2\tconsole_user=sysop\tpaging_since=1799044275"
          "\tpaging_reason=Need help \"now\"\tno-equals-sign"),
      Row("7\tno\tBo\tstdio\t9:58pm\t12:05\tyes")};
  EXPECT_EQ(rows[1].peer, "192.0.2.7:4022");
  EXPECT_EQ(rows[1].since, 1799044200);
  EXPECT_EQ(rows[1].paging_since, 1799044275);
  EXPECT_EQ(rows[1].paging_reason, "Need help \"now\"");
  EXPECT_EQ(rows[1].console_user, "sysop");
  EXPECT_EQ(rows[1].watchers, 2);
  // -1 stands for a time the door did not send. The table then shows the door's own entered text,
  // 9:58pm, and the JSON gives null.
  EXPECT_EQ(rows[2].since, -1);
  // The rows stay in the order given, 12, 5, 7, since sorting is a separate step. CONSOLE reads
  // "attached" when no user is named, "sysop+2" for a named user with two watchers, and "none"
  // without a console.
  EXPECT_EQ(
      DoorListText(rows),
      "NODE CALLER      LINE                         USER SINCE   LEFT  CONSOLE  PAGING         "
      "         PLACE NOTES\n"
      "12   Jane Caller telnet-fd                    bbs  10:01am 0:29  attached no             "
      "         /run\n"
      "5    Ann         telnet-new-fd 192.0.2.7:4022 bbs  06:30   1:05  sysop+2  06:31 \"Need "
      "help \"now\"\" /run\n"
      "7    Bo          stdio                        bbs  9:58pm  12:05 none     yes            "
      "         /run\n");
  // Time left becomes minutes: 12:05 is 12 * 60 + 5 = 725. A null paging_reason means the door is
  // not paging; an empty one means it pages without giving a reason.
  EXPECT_EQ(
      DoorListJson(rows),
      "[\n"
      "  {\"node\": 12, \"place\": \"/run\", \"caller\": \"Jane Caller\", \"line\": \"telnet-fd\", "
      "\"peer\": \"\", \"user\": \"bbs\", \"uid\": 0, \"since\": null, \"entered\": \"10:01am\", "
      "\"left\": 29, \"attached\": true, \"console_user\": \"\", \"watchers\": 0, \"paging\": "
      "false, \"paging_since\": null, \"paging_reason\": null, \"notes\": null},\n"
      "  {\"node\": 5, \"place\": \"/run\", \"caller\": \"Ann\", \"line\": \"telnet-new-fd\", "
      "\"peer\": \"192.0.2.7:4022\", \"user\": \"bbs\", \"uid\": 0, \"since\": "
      "\"2027-01-04T06:30:00+00:00\", \"entered\": \"6:30am\", \"left\": 65, \"attached\": true, "
      "\"console_user\": \"sysop\", \"watchers\": 2, \"paging\": true, \"paging_since\": "
      "\"2027-01-04T06:31:15+00:00\", \"paging_reason\": \"Need help \\\"now\\\"\", \"notes\": "
      "null},\n"
      "  {\"node\": 7, \"place\": \"/run\", \"caller\": \"Bo\", \"line\": \"stdio\", \"peer\": "
      "\"\", \"user\": \"bbs\", \"uid\": 0, \"since\": null, \"entered\": \"9:58pm\", \"left\": "
      "725, \"attached\": false, \"console_user\": \"\", \"watchers\": 0, \"paging\": true, "
      "\"paging_since\": null, \"paging_reason\": \"\", \"notes\": null}\n"
      "]\n");
}

TEST_F(DoorListTest, WhatIsNotADoorsStatusIsNoRow) {
  DoorRow row;
  // In turn: nothing, text without tabs, a node that is no number, and a row that ends after three
  // of the seven leading fields.
  for (const std::string bad : {"", "Password:", "x\tyes\tA\tfd\t1\t0:01\tno", "3\tyes\tA"})
    EXPECT_FALSE(ParseDoorStatus(bad, &row)) << bad;
  // Numbers that are not numbers are passed over, not misread.
  row = Row("3\tno\tA\tfd\t1pm\t0:01\tno\tsince=12x\twatchers=-4\twatchers=99999999999");
  // Trailing letters, a minus sign and a value too large for an int each leave the field at its
  // default.
  EXPECT_EQ(row.since, -1);
  EXPECT_EQ(row.watchers, 0);
}

// What a caller chose is printable ASCII in both forms, and cut in the table.
TEST_F(DoorListTest, TheCallersTextIsPrintableAndCut) {
  // Every unprintable byte becomes its own question mark, so the two-byte \xc3\xa9 gives two.
  const std::string name = "Eve\x1b]0;owned\a\xc3\xa9\x7f";
  const std::string reason(300, 'r');
  DoorRow row = Row("1\tno\t" + name + "\tfd\t1pm\t0:01\tyes\tpaging_since=1799044275" +
                    "\tpaging_reason=" + reason + "\x01");
  EXPECT_EQ(row.caller, "Eve?]0;owned????");
  // Parsing already cuts the reason to 255 characters; the table cuts further, to 37 and three
  // dots, 40 in all.
  EXPECT_EQ(row.paging_reason, std::string(255, 'r'));
  const std::string table = DoorListText({row});
  EXPECT_NE(table.find("06:31 \"" + std::string(37, 'r') + "...\""), std::string::npos) << table;
  const std::string json = DoorListJson({row});
  EXPECT_NE(json.find("\"caller\": \"Eve?]0;owned????\""), std::string::npos) << json;
  // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it is
  // unsigned, they fail the upper one.
  for (char c : json) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << json;
}

TEST(JsonString, EscapesControlsQuotesAndBadUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\x01\t\n\x1b\x7f", 5), "\"\\u0001\\u0009\\u000a\\u001b\\u007f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"/run/user/1000/natter-\xc3\xa9", "\"/run/user/1000/natter-\xc3\xa9\""},
      {"\xff\xc3", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate is no UTF-8
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;
}

// Nodes compare as numbers, so 5 comes before 12 and 20 before 150, which text order would
// reverse. The two doors on node 12 are then ordered by place.
TEST_F(DoorListTest, RowsGoByNodeThenPlace) {
  std::vector<DoorRow> rows;
  for (const auto& [node, place] : std::vector<std::pair<int, std::string>>{
           {1, "/b"}, {12, "/b"}, {20, "/a"}, {5, "/a"}, {150, "/a"}, {12, "/a"}})
    rows.push_back(Row("0\tno\tC\tfd\t1pm\t0:01\tno", node, place));
  SortDoorRows(&rows);
  std::string order;
  for (const DoorRow& r : rows) order += std::to_string(r.node) + r.place + " ";
  EXPECT_EQ(order, "1/b 5/a 12/a 12/b 20/a 150/a ");
  // An empty list prints no heading as text, but is still a valid array as JSON.
  EXPECT_EQ(DoorListText({}), "");
  EXPECT_EQ(DoorListJson({}), "[]\n");
}

}  // namespace
}  // namespace natter
