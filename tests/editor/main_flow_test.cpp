// The editor's start-up, its command loop with the kept menu position, saving,
// aborting, the save question, the screen reset, the frame routine, and a file
// written by the editor read back by both programs' readers.
#include "editor/main_flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/configuration.h"
#include "platform/pc/clock.h"
#include "platform/pc/run_error.h"
#include "tests/editor/screen_picture.h"
#include "tests/fakes/fake_clock.h"

namespace natter {
namespace {

using testing::RecordingKeyboard;

// The exact text of a new configuration: 35 lines, each ended by CR LF, with empty lines for empty
// strings. The position of a line decides its field, so a field added or moved in the format has
// to be moved here too.
std::string NewFileText() {
  std::string text =
      "\r\nN\r\n\r\n\r\n\r\n1\r\n1\r\n1\r\n1\r\nN\r\nNATTER.ANS\r\nNATTER.BAK\r\n"
      "N\r\nNATTER.LOG\r\n1\r\n32\r\n1\r\n1\r\n2\r\n2\r\n1\r\n1\r\n2\r\n2\r\n";
  for (int i = 0; i < 11; ++i) text += "1\r\n";
  return text;
}

// One screen row without its trailing blanks. Characters come back as raw console bytes, so this
// suits plain text and not frame glyphs.
std::string RowText(const PcConsole& console, int row) {
  std::string text;
  for (int column = 1; column <= 80; ++column)
    text += static_cast<char>(console.CharAt(row, column));
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the result is the empty
  // string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Gives each test an empty directory of its own as the current one, so bare names such as
// "new.cfg" land there and leave nothing behind.
class MainFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    // The process id and the test name keep tests that run side by side out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("nattercfg_flow_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Step out before deleting: a process left in a removed directory could not ask for its
    // current path in the next SetUp.
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }
  // Binary mode keeps CR LF as written. A file that cannot be opened reads as "", the same as an
  // empty one.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Keys(std::uint8_t scan_code, int times = 1) {
    for (int i = 0; i < times; ++i) keyboard.PushExtended(scan_code);
  }
  // Runs the editor from start to exit on the queued keys. A leftover key means it left earlier
  // than the test meant, which the other checks might not notice.
  void RunWith(const std::optional<std::string>& argument) {
    RunEditor(state, console, keyboard, clock, argument);
    EXPECT_EQ(keyboard.Pending(), 0u) << "keys left unread";
  }

  std::filesystem::path old_cwd_, dir_;
  PcConsole console{25};
  // Takes the console by reference to photograph it, so it is declared after it.
  RecordingKeyboard keyboard{console};
  FakeClock clock;
  EditorState state;
};

TEST_F(MainFlowTest, ArgumentNamingNoFileStartsNewFileAfterPause) {
  StartEditor(state, console, keyboard, clock, std::string("fresh.cfg"));
  EXPECT_EQ(state.file_name, "fresh.cfg");
  EXPECT_EQ(RowText(console, 1), "Configuring a NEW file.");
  EXPECT_EQ(console.AttrAt(1, 1), 11);
  // The clock still reads 0 when an existing file is loaded, so the 2000 ms are the pause after
  // the message.
  EXPECT_EQ(clock.MonotonicMs(), 2000);
  EXPECT_EQ(FormatConfigFile(state.config), NewFileText());
  EXPECT_EQ(console.CursorStartLine(), 1);
  EXPECT_EQ(console.CursorEndLine(), 10);
  EXPECT_FALSE(std::filesystem::exists("fresh.cfg")) << "nothing is written before a save";
}

TEST_F(MainFlowTest, EmptyAnswerAtNamePromptTakesDefaultName) {
  keyboard.Push(13);
  StartEditor(state, console, keyboard, clock, std::nullopt);
  EXPECT_EQ(state.file_name, "natter1.cfg");
  EXPECT_EQ(RowText(console, 1), "Enter configuration filename :");
  EXPECT_EQ(console.AttrAt(1, 1), 11);
  // The prompt has used row 1, so the message moves to row 2, here in color 10 instead of 11.
  EXPECT_EQ(RowText(console, 2), "Configuring a NEW file.");
  EXPECT_EQ(console.AttrAt(2, 1), 10);
}

TEST_F(MainFlowTest, ExistingFileIsLoadedWithoutPause) {
  std::string text = NewFileText();
  // Replacing nothing at position 0 inserts: the empty first line becomes the door file path and
  // the rest keeps its place.
  text.replace(0, 0, "C:\\BBS");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // editor opens it.
  std::ofstream("mine.cfg", std::ios::binary) << text;
  keyboard.PushText("mine.cfg\r");
  StartEditor(state, console, keyboard, clock, std::nullopt);
  EXPECT_EQ(state.config.DoorfilePath, "C:\\BBS");
  EXPECT_EQ(clock.MonotonicMs(), 0);
  EXPECT_EQ(RowText(console, 2), "");
}

// What the door would refuse, or read short, is said before anything is edited;
// nothing is written unless a save is asked for.
TEST_F(MainFlowTest, AFileThatIsNotAWholeConfigurationIsSaidToBeSoFirst) {
  std::string whole = NewFileText();
  // Six characters are two lines of "1" with their CR LF, which leaves 33 of the 35.
  std::string short_end = whole.substr(0, whole.size() - 6);  // the last lines gone
  std::string no_log = whole;
  // Only the name goes and its line end stays, so the later lines keep their positions and the
  // missing name is the one thing wrong.
  no_log.replace(no_log.find("NATTER.LOG"), 10, "");
  // The empty file is both short and without a log name; the log name is what gets reported, since
  // the door would stop there.
  struct Case {
    const char* name;
    std::string text;
    std::string said;  // the second row; "" for no warning
  } cases[] = {
      {"whole", whole, ""},
      {"short", short_end,
       "It ends before its last line; the door would read what is missing as 0."},
      {"nolog", no_log,
       "The door would say: Runtime error 2: File not found (no log file name in nolog.cfg)"},
      {"empty", "",
       "The door would say: Runtime error 2: File not found (no log file name in "
       "empty.cfg)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".cfg";
    std::ofstream(name, std::ios::binary) << c.text;
    PcConsole screen{25};
    RecordingKeyboard keys{screen};
    EditorState fresh;
    // Only a warning waits for a key. The check of Pending below shows that the key was taken at
    // start-up.
    if (!c.said.empty()) keys.Push(' ');
    StartEditor(fresh, screen, keys, clock, name);
    EXPECT_EQ(keys.Pending(), 0u);
    if (c.said.empty()) {
      EXPECT_EQ(RowText(screen, 1), "");
    } else {
      EXPECT_EQ(RowText(screen, 1), name + " is not a whole configuration.");
      EXPECT_EQ(RowText(screen, 2).substr(0, 80), c.said.substr(0, 80));
      // The log message is 83 characters long and runs over into row 3, which pushes the next line
      // down to row 4.
      EXPECT_EQ(RowText(screen, c.said.size() > 80 ? 4 : 3),
                "Nothing is saved unless you save it. Press a key to edit it.");
    }
    EXPECT_EQ(Slurp(name), c.text) << "nothing is written before a save";
  }
}

TEST_F(MainFlowTest, SaveConfigAtOnceWritesTheNewFile) {
  // Left from the first menu wraps round to the last one, Quit, whose first item saves and leaves.
  Keys(scan::kLeft);
  keyboard.Push(13);
  RunWith(std::string("new.cfg"));
  EXPECT_EQ(Slurp("new.cfg"), NewFileText());
}

TEST_F(MainFlowTest, AbortLeavesExistingFileUntouched) {
  const std::string original = "old text\r\nD\r\n";  // short files are read as they are
  std::ofstream("kept.cfg", std::ios::binary) << original;
  keyboard.Push(' ');  // past the warning: not a whole configuration
  Keys(scan::kRight);
  Keys(scan::kDown, 4);
  keyboard.Push(13);  // Scrolling toggled
  Keys(scan::kRight, 3);
  Keys(scan::kDown);
  keyboard.Push(13);  // Quit > Abort
  RunWith(std::string("kept.cfg"));
  // The change was made in memory, so the untouched file below is due to the abort and not to an
  // edit that failed.
  EXPECT_TRUE(state.config.Scrolling);
  EXPECT_EQ(Slurp("kept.cfg"), original);
}

TEST_F(MainFlowTest, SaveQuestion) {
  struct Case {
    const char* name;
    std::string answer;
    bool saved;
  };
  // Enter counts as yes, as the capital Y in the prompt says, while Escape counts as no. In "xq
  // 7n" four keys, the blank among them, are passed over before the n.
  const Case cases[] = {
      {"N writes nothing", "N", false},
      {"n writes nothing", "n", false},
      {"ESC writes nothing", "\x1b", false},
      {"other keys are ignored until one counts", "xq 7n", false},
      {"Y saves", "Y", true},
      {"y saves", "y", true},
      {"Enter saves", "\r", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A file saved by the case before would make this one look saved.
    std::filesystem::remove("asked.cfg");
    keyboard.pictures.clear();
    // A fresh state also forgets the last command, so the menu opens as on a first start.
    state = EditorState{};
    // Escape in the menu bar brings up the question.
    keyboard.Push(27);
    keyboard.PushText(k.answer);
    RunWith(std::string("asked.cfg"));
    EXPECT_EQ(std::filesystem::exists("asked.cfg"), k.saved);
    // The question waits on row 24.
    const std::string& asked = keyboard.pictures.back();
    EXPECT_NE(asked.find("\nSave Configuration (Y/n) ?"), std::string::npos);
    // The prompt is 26 characters from column 1; a blank follows, and the cursor waits at 28.
    EXPECT_NE(asked.find("# cursor row 24 column 28"), std::string::npos);
  }
}

TEST_F(MainFlowTest, MenuReopensOnTheSameItemAfterACommand) {
  Keys(scan::kRight);
  Keys(scan::kDown, 4);
  keyboard.Push(13);  // Scrolling: the picture at the next read shows the reopened menu
  keyboard.Push(27);
  keyboard.Push('n');
  RunWith(std::string("pos.cfg"));
  ASSERT_GE(keyboard.pictures.size(), 3u);
  // The last picture belongs to the 'n' at the save question; the one before it was taken as the
  // menu waited for Escape.
  const std::string& reopened = keyboard.pictures[keyboard.pictures.size() - 2];
  EXPECT_NE(reopened.find("Scrolling : On"), std::string::npos);
  EXPECT_NE(reopened.find("# cursor row 7 column 20"), std::string::npos);
  // The number of the Scrolling command, which the Escape and the question after it leave in
  // place.
  EXPECT_EQ(state.last_command, 53);
}

TEST_F(MainFlowTest, ProgramLeavesAnEmptyResetScreen) {
  // Set before the start and unlike the usual 7, so the checks below tell a restored color from a
  // default one.
  console.SetAttribute(0x1E);  // the color the console had at start
  Keys(scan::kLeft);
  Keys(scan::kDown);
  keyboard.Push(13);
  RunWith(std::string("gone.cfg"));
  EXPECT_EQ(console.Rows(), 25);
  for (int row = 1; row <= 25; ++row) {
    // ASSERT stops at the first wrong cell; EXPECT could report up to 2000 of them.
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(console.CharAt(row, column), ' ');
      ASSERT_EQ(console.AttrAt(row, column), 0x1E);
    }
  }
  EXPECT_EQ(console.Attribute(), 0x1E);
  EXPECT_EQ(console.WindowBottom(), 25);
  EXPECT_EQ(console.CursorStartLine(), 6);
  EXPECT_EQ(console.CursorEndLine(), 7);
  EXPECT_FALSE(std::filesystem::exists("gone.cfg"));
}

TEST_F(MainFlowTest, FiftyLineScreenEndsWithTheCommand) {
  std::string art;
  // Each line moves the cursor to its own row before writing, so the art reaches row 30 and does
  // not fit on 25 rows.
  for (int i = 1; i <= 30; ++i) art += "\x1b[" + std::to_string(i) + ";1Hx\r\n";
  std::ofstream("tall.ans", std::ios::binary) << art;
  Configuration config = NewFileConfiguration();
  config.AnsiScreen = "tall.ans";
  std::ofstream("tall.cfg", std::ios::binary) << FormatConfigFile(config);
  // Window Positions > Sysop Box, ESC there, then ESC in the menu bar and N.
  Keys(scan::kLeft, 2);
  keyboard.Push(13);
  keyboard.Push(27);
  keyboard.Push(27);
  keyboard.Push('N');
  RunWith(std::string("tall.cfg"));
  // One picture for each byte read: two Lefts of two bytes each, then Enter, Escape, Escape and N.
  // Counting from 0, number 5 is the wait for the first Escape, inside the placing screen.
  ASSERT_EQ(keyboard.pictures.size(), 8u);
  const std::string& placing = keyboard.pictures[5];
  const std::size_t glyphs = placing.find("# glyphs\n");
  const std::size_t colors = placing.find("# foreground\n");
  // 51 newlines: one ends the heading and 50 end the screen rows.
  EXPECT_EQ(std::count(placing.begin() + glyphs, placing.begin() + colors, '\n'), 51);
  EXPECT_NE(placing.find("# cursor row 1 column 1"), std::string::npos);
  // The placing screen ran at 50 rows; both the console and the state are back at 25 afterwards.
  EXPECT_EQ(console.Rows(), 25);
  EXPECT_EQ(state.screen_height, 25);
}

TEST_F(MainFlowTest, SaveIntoMissingDirectoryIsARunTimeError) {
  Keys(scan::kLeft);
  keyboard.Push(13);
  // Caught by hand and not with EXPECT_THROW, because the code matters too: a missing directory
  // has to give "path not found".
  try {
    RunEditor(state, console, keyboard, clock, std::string("no/such/dir/x.cfg"));
    ADD_FAILURE() << "the save did not fail";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code, run_error::kPathNotFound);
  }
}

TEST(DrawFrameTest, CellsOfTheFrame) {
  struct Case {
    int top, left, bottom, right;
  };
  // An ordinary box, then the edge cases: two rows high with no sides between the corners, two
  // columns wide with no horizontal line, and 2 by 2 with corners alone.
  const Case cases[] = {{15, 2, 17, 79}, {3, 10, 4, 30}, {5, 5, 9, 6}, {1, 1, 2, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.top) + "," + std::to_string(k.left) + "," +
                 std::to_string(k.bottom) + "," + std::to_string(k.right));
    PcConsole console(25);
    for (int row = 1; row <= 24; ++row) {
      // Fills the screen with a letter that the frame does not use, so a cell drawn outside the
      // frame, or a cleared inside, shows up.
      for (int column = 1; column <= 80; ++column) console.SetCell(row, column, 'x', 7);
    }
    console.SetTextColor(11);
    DrawFrame(console, k.top, k.left, k.bottom, k.right);
    int horizontal = 0;
    for (int row = 1; row <= 24; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const bool top_or_bottom = row == k.top || row == k.bottom;
        const bool side = column == k.left || column == k.right;
        const bool on_frame = (top_or_bottom && column >= k.left && column <= k.right) ||
                              (side && row >= k.top && row <= k.bottom);
        std::uint8_t want = 'x';
        if (on_frame) {
          // Double-line glyphs of code page 437: corners 201, 187, 200 and 188, horizontal 205,
          // vertical 186.
          if (row == k.top)
            want = column == k.left ? 201 : column == k.right ? 187 : 205;
          else if (row == k.bottom)
            want = column == k.left ? 200 : column == k.right ? 188 : 205;
          else
            want = 186;
        }
        if (want == 205 && row == k.top) ++horizontal;
        ASSERT_EQ(console.CharAt(row, column), want) << row << "," << column;
        if (on_frame) {
          ASSERT_EQ(console.AttrAt(row, column), 11);
        }
      }
    }
    // Guards the expectation itself: the top line between its corners is right - left - 1 long, 76
    // for the first case.
    EXPECT_EQ(horizontal, k.right - k.left - 1);
    // With two columns there is no bottom line to draw, so no cursor position is expected.
    if (k.right - k.left > 1) {
      // The bottom line is drawn last: the cursor stands after it.
      EXPECT_EQ(console.CursorRow(), k.bottom);
      // The line ends at right - 1 and leaves the cursor on the corner's column, so the corner
      // itself was drawn earlier.
      EXPECT_EQ(console.CursorColumn(), k.right);
    }
  }
}

// The editor and the door read the file with separate functions. Both must agree with the writer
// on the order of the lines, or values would land in the wrong fields.
TEST(RoundTripTest, DoorReadsWhatTheEditorWrote) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("nattercfg_round_" + std::to_string(::getpid()) + ".cfg");
  Configuration chosen = NewFileConfiguration();
  chosen.DoorfilePath = "C:\\BBS\\NODE1";
  chosen.Doortype = "D";
  // The color code and the @H are plain text to the file, and the door's loader hands them back
  // unchanged.
  chosen.WelcomeMessage = "|14Hello @H, the sysop is here";
  chosen.DropToDosMessage = "Back in a moment";
  chosen.ExitMessage = "Bye";
  chosen.SysopLowerColor = 30;
  // The highest color the picker can give; the 0 for the user's lower color is the lowest.
  chosen.SysopUpperColor = 127;
  chosen.UserLowerColor = 0;
  chosen.UserUpperColor = 15;
  chosen.Scrolling = true;
  chosen.AnsiScreen = "CHAT.ANS";
  chosen.BackupConfig = "natter2.cfg";
  chosen.Logfile = "chat.log";
  chosen.SplitLineColor = 8;
  chosen.SplitLineChar = 196;
  // The order is top, left, bottom, right, as the checks of Top, Right and Bottom below bear out.
  chosen.SysopBoxRect = {3, 2, 12, 79};
  chosen.UserBoxRect = {14, 2, 23, 79};
  chosen.TimeEnteredPos = {24, 2};
  chosen.CurrentTimePos = {24, 70};
  chosen.TimeColor = 11;
  chosen.StatusLinePos = {1, -40};
  chosen.StatusLineColor = 112;
  // A negative column asks for centring on that column, here 40.
  chosen.UserNamePos = {13, -40};
  chosen.UserNameColor = 100;
  WriteConfigFile(chosen, path.string());

  Configuration editor;
  ReadConfigFile(editor, path.string());
  // Comparing the written form covers each field the format holds without naming them one by one.
  EXPECT_EQ(FormatConfigFile(editor), FormatConfigFile(chosen));

  PcConsole screen(25);
  FakeClock clock;
  Configuration door;
  // The name given here is 9 characters long, and the door uses it to work out the user name's
  // column.
  ASSERT_TRUE(LoadConfiguration(door, screen, path.string(), "Joe Sysop", clock));
  std::filesystem::remove(path);
  EXPECT_EQ(door.DoorfilePath, chosen.DoorfilePath);
  EXPECT_EQ(door.Doortype, "D");
  EXPECT_EQ(door.WelcomeMessage, chosen.WelcomeMessage);
  EXPECT_EQ(door.DropToDosMessage, chosen.DropToDosMessage);
  EXPECT_EQ(door.ExitMessage, "Bye");
  EXPECT_EQ(door.SysopLowerColor, 30);
  EXPECT_EQ(door.SysopUpperColor, 127);
  EXPECT_EQ(door.UserLowerColor, 0);
  EXPECT_EQ(door.UserUpperColor, 15);
  EXPECT_TRUE(door.Scrolling);
  EXPECT_EQ(door.AnsiScreen, "CHAT.ANS");
  EXPECT_EQ(door.BackupConfig, "natter2.cfg");
  EXPECT_EQ(door.Logfile, "chat.log");
  EXPECT_EQ(door.SplitLineColor, 8);
  EXPECT_EQ(door.SplitLineChar, 196);
  EXPECT_EQ(door.SysopBoxRect.Top, 3);
  EXPECT_EQ(door.SysopBoxRect.Right, 79);
  EXPECT_EQ(door.UserBoxRect.Top, 14);
  EXPECT_EQ(door.UserBoxRect.Bottom, 23);
  EXPECT_EQ(door.TimeEnteredPos.Row, 24);
  EXPECT_EQ(door.CurrentTimePos.Column, 70);
  EXPECT_EQ(door.TimeColor, 11);
  EXPECT_EQ(door.StatusLinePos.Row, 1);
  // The status line's column stays negative after loading, unlike that of the user name below.
  EXPECT_EQ(door.StatusLinePos.Column, -40);
  EXPECT_EQ(door.StatusLineColor, 112);
  EXPECT_EQ(door.UserNamePos.Row, 13);
  // 40 - 9 / 2 = 36 in whole numbers, so the name fills columns 36 to 44.
  EXPECT_EQ(door.UserNamePos.Column, 36);  // centred on 40 for a name of 9
  EXPECT_EQ(door.UserNameColor, 100);
}

}  // namespace
}  // namespace natter
