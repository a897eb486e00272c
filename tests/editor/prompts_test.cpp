// The line prompt, the key prompt, the door type, the split-line character and
// the scroll flag, driven through the command table as the main loop runs them.
#include "editor/prompts.h"

#include <gtest/gtest.h>

#include "config/configuration.h"
#include "editor/main_flow.h"
#include "tests/editor/screen_picture.h"

namespace natter {
namespace {

using testing::RecordingKeyboard;

struct CommandRun {
  PcConsole console{25};
  RecordingKeyboard keyboard{console};
  EditorState state;
  CommandRun() { state.config = NewFileConfiguration(); }
  // As the main loop: the window of rows 1 to 24, the input frame in color 11.
  void Run(int code) {
    console.SetTextBackground(0);
    console.SetTextColor(11);
    console.SetWindow(1, 1, 80, 24);
    if (code >= 11 && code <= 24) DrawFrame(console, 15, 2, 17, 79);
    EXPECT_TRUE(RunCommand(state, console, keyboard, code));
    EXPECT_EQ(keyboard.Pending(), 0u) << "keys left unread";
  }
};

TEST(PromptsTest, DoorfilePathScreen) {
  CommandRun run;
  run.state.config.DoorfilePath = "C:\\BBS";
  run.keyboard.Push(13);
  run.Run(11);
  testing::ExpectGolden(run.keyboard.pictures[0], "prompt_doorfile_path");
  const PcConsole& c = run.console;
  EXPECT_EQ(c.CharAt(14, 2), 201);
  EXPECT_EQ(c.CharAt(14, 6), 'E');  // the title after the corner, a line and two spaces
  EXPECT_EQ(c.CharAt(16, 4), 0xF0);
  EXPECT_EQ(c.CharAt(20, 4), 'C');
  EXPECT_EQ(c.CharAt(19, 2), 201);
  EXPECT_EQ(c.AttrAt(19, 2), 12);
  EXPECT_EQ(run.state.config.DoorfilePath, "C:\\BBS");
}

TEST(PromptsTest, LineFieldsTakeTypedTextAndKeepOnEmpty) {
  struct Case {
    int code;
    std::string Configuration::*field;
  };
  const Case cases[] = {
      {11, &Configuration::DoorfilePath},   {13, &Configuration::Logfile},
      {14, &Configuration::AnsiScreen},     {15, &Configuration::BackupConfig},
      {21, &Configuration::WelcomeMessage}, {22, &Configuration::DropToDosMessage},
      {23, &Configuration::ExitMessage},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    CommandRun run;
    run.state.config.*k.field = "old";
    run.keyboard.PushText("D:\\DOORS\r");
    run.Run(k.code);
    EXPECT_EQ(run.state.config.*k.field, "D:\\DOORS");
    run.keyboard.Push(13);
    run.Run(k.code);
    EXPECT_EQ(run.state.config.*k.field, "D:\\DOORS");
  }
}

// The door shows 40 characters of a status message: what lies past them is marked
// where it is typed and in the current value; file names, which the door keeps
// whole, are never marked.
TEST(PromptsTest, TextPastWhatTheDoorShowsIsMarked) {
  const std::string typed = std::string(40, 'w') + "past";
  for (int code : {21, 22, 23, 11, 14}) {
    SCOPED_TRACE(code);
    const bool message = code >= 21;
    CommandRun run;
    run.keyboard.PushText(typed + "\r");
    run.Run(code);
    const PcConsole& c = run.console;
    // The typed text starts after the four prompt characters at row 16, column 4.
    EXPECT_EQ(c.CharAt(16, 8 + 39), 'w');
    EXPECT_EQ(c.AttrAt(16, 8 + 39), 11);
    EXPECT_EQ(c.CharAt(16, 8 + 40), 'p');
    EXPECT_EQ(c.AttrAt(16, 8 + 40), message ? kPastDoorColor : 11);
    EXPECT_EQ(c.AttrAt(16, 8 + 43), message ? kPastDoorColor : 11);

    run.keyboard.Push(13);
    run.Run(code);
    // "Current: " at row 20, column 4, then the value.
    EXPECT_EQ(c.CharAt(20, 13 + 40), 'p');
    EXPECT_EQ(c.AttrAt(20, 13 + 39), 11);
    EXPECT_EQ(c.AttrAt(20, 13 + 40), message ? kPastDoorColor : 11);
  }
}

TEST(PromptsTest, DoortypeTakesListedKeysOnly) {
  struct Case {
    const char* name;
    std::vector<int> keys;  // negative: extended key
    const char* stored;
  };
  const Case cases[] = {
      {"d is taken as its capital", {'d'}, "D"},
      {"Enter chooses the first key", {13}, "C"},
      {"others ignored until a listed key", {'X', '5', -scan::kUp, -scan::kHome, 'w'}, "W"},
      {"n for none", {'N'}, "N"},
      {"3 for DOOR32.SYS, one character", {'3'}, "3"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CommandRun run;
    for (int key : k.keys) {
      if (key < 0) {
        run.keyboard.PushExtended(static_cast<std::uint8_t>(-key));
      } else {
        run.keyboard.Push(static_cast<std::uint8_t>(key));
      }
    }
    run.Run(12);
    EXPECT_EQ(run.state.config.Doortype, k.stored);
  }
  CommandRun shown;
  shown.keyboard.Push('g');
  shown.Run(12);
  testing::ExpectGolden(shown.keyboard.pictures[0], "prompt_doorfile_type");
  EXPECT_EQ(shown.console.CharAt(16, 4), '(');
  EXPECT_EQ(shown.console.AttrAt(16, 4), 12);
  EXPECT_EQ(shown.console.CharAt(20, 4), '(');
  EXPECT_EQ(shown.console.CharAt(20, 5), '3');
  EXPECT_EQ(shown.console.AttrAt(20, 4), 12);
  EXPECT_EQ(shown.console.CharAt(19, 2), 201);
}

TEST(PromptsTest, SplitLineCharacter) {
  struct Case {
    const char* name;
    std::vector<int> keys;  // negative: extended key
    int code;
  };
  const Case cases[] = {
      {"a key is the character", {'-'}, 45},
      {"letters come back as capitals", {'x'}, 88},
      {"Enter gives 255", {13}, 255},
      {"1 then 96", {'1', '9', '6', 13}, 196},
      {"7 alone", {'7', 13}, 7},
      {"3 then 00 keeps the low 8 bits of 300", {'3', '0', '0', 13}, 44},
      {"4 then x is not a number", {'4', 'x', 13}, 0},
      {"1 then 1 is eleven, not one", {'1', '1', 13}, 11},
      {"a hexadecimal value after the digit is not a number", {'0', '$', 'C', '4', 13}, 0},
      {"a cursor key gives code 0 and is read whole", {-scan::kDown}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CommandRun run;
    run.state.config.SplitLineChar = 32;
    for (int key : k.keys) {
      if (key < 0) {
        run.keyboard.PushExtended(static_cast<std::uint8_t>(-key));
      } else {
        run.keyboard.Push(static_cast<std::uint8_t>(key));
      }
    }
    run.Run(24);
    EXPECT_EQ(run.state.config.SplitLineChar, k.code);
  }
}

TEST(PromptsTest, SplitLineDigitPathShowsDigitAfterPromptAndKeepsTitle) {
  CommandRun run;
  run.keyboard.PushText("19\r");
  run.Run(24);
  ASSERT_EQ(run.keyboard.pictures.size(), 3u);
  // The console as the sysop types the rest of the number.
  const std::string& picture = run.keyboard.pictures[1];
  EXPECT_NE(picture.find("\u2554\u2550  Enter Character to use or enter Decimal Value"),
            std::string::npos);
  EXPECT_NE(picture.find("\u2551 \u2261\u2500\u00bb 1"), std::string::npos);
  EXPECT_NE(picture.find("Current: 1"), std::string::npos);
  EXPECT_NE(picture.find("# cursor row 16 column 9"), std::string::npos);
  EXPECT_EQ(run.state.config.SplitLineChar, 19);
}

TEST(PromptsTest, ScrollingToggles) {
  CommandRun run;
  const bool first = run.state.config.Scrolling;
  run.Run(25);
  EXPECT_EQ(run.state.config.Scrolling, !first);
  run.Run(25);
  EXPECT_EQ(run.state.config.Scrolling, first);
  EXPECT_TRUE(run.keyboard.pictures.empty()) << "Scrolling asks nothing";
}

}  // namespace
}  // namespace natter
