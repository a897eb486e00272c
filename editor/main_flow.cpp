// Start-up, the command table, saving and the save question.
#include "editor/main_flow.h"

#include "config/configuration.h"
#include "editor/box_editor.h"
#include "editor/color_picker.h"
#include "editor/menu_bar.h"
#include "editor/prompts.h"
#include "platform/pc/clock.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pc_console.h"

namespace natter {
namespace {

// Carries one EditorState from start-up to the end of the program. StartEditor settles the file
// name and fills the configuration, then RunMainLoop takes a code from the menu bar, hands it to
// RunCommand and resets the screen, over and over. The commands change the configuration in
// memory, mostly through the small Edit helpers. The file is written in two places: by Save
// Config, and by a yes to the question that follows ESC in the menu bar.
constexpr std::uint8_t kEnter = 13, kEscape = 27;
// The editor's text color, and the color of what the sysop types at start.
constexpr std::uint8_t kTextColor = 11, kTypingColor = 10;
// A tall block cursor for the editor (the screen reset gives the normal one back).
constexpr int kBlockCursorStart = 1, kBlockCursorEnd = 10;
// Long enough to read that the file is new.
constexpr int kNewFileShownMs = 2000;
// The save question's row, over the title line.
constexpr int kQuestionRow = kWindowBottom;
// The commands of the first two menus read a line in the input frame.
constexpr int kFirstLineCommand = 11, kLastLineCommand = 24;

// The field goes in as well as being replaced by what PromptLine returns. The default door_length,
// npos, is the largest size_t, so a limit applies just where a caller passes one.
void EditLine(PcConsole& console, Keyboard& keyboard, std::string_view title, std::string& field,
              std::size_t door_length = std::string::npos) {
  field = PromptLine(console, keyboard, title, kInputPrompt, field, door_length);
}

// The door shows only the first characters of a status message; the rest is
// marked as the sysop types it.
void EditMessage(PcConsole& console, Keyboard& keyboard, std::string_view title,
                 std::string& field) {
  EditLine(console, keyboard, title, field, kDoorMessageLength);
}

// ESC in the grid gives an empty optional and the field keeps its color. The test is on the
// optional, not on the number, so color 0 is still a valid choice.
void EditColor(PcConsole& console, Keyboard& keyboard, std::string_view title,
               std::uint8_t& field) {
  if (auto color = PickColor(console, keyboard, title)) field = *color;
}

// The present box is not passed to DefineBox, so placing starts at row 1, column 1 and not at the
// old corners. The box is replaced as a whole once both corners are confirmed; ESC at either
// corner leaves it as it was.
void EditBox(EditorState& state, PcConsole& console, Keyboard& keyboard, std::string_view title,
             BoxRect& box, const BoxRect& other_box, std::string_view other_label) {
  if (auto placed = DefineBox(state, console, keyboard, title, other_box, other_label)) {
    box = *placed;
  }
}

// PlacePosition keeps the row between 1 and 49 at most (24 on the 25-line screen) and the column
// between 1 and 80, so both fit a byte. ESC leaves pos untouched.
void EditPosition(EditorState& state, PcConsole& console, Keyboard& keyboard,
                  std::string_view title, ScreenPos& pos, std::optional<ScreenPos> mark) {
  if (auto placed = PlacePosition(state, console, keyboard, title, mark)) {
    pos.Row = static_cast<std::uint8_t>(placed->row);
    pos.Column = static_cast<std::uint8_t>(placed->column);
  }
}

// The column's sign carries the alignment: column 38 is stored as 38 for left-justified and as -38
// for centred. Columns start at 1, so the sign cannot get lost on a zero, and the largest value,
// 80, fits a signed byte either way. ESC while placing returns before anything is stored; the
// alignment question itself takes just C or L and cannot be aborted.
void EditAlignedPosition(EditorState& state, PcConsole& console, Keyboard& keyboard,
                         std::string_view title, std::string_view item, SignedScreenPos& pos) {
  auto placed = PlacePosition(state, console, keyboard, title, std::nullopt);
  if (!placed) return;
  pos.Row = static_cast<std::int8_t>(placed->row);
  pos.Column = static_cast<std::int8_t>(placed->column);
  // The door centres on the column's absolute value when it is negative.
  if (AskCentred(state, console, keyboard, item)) {
    pos.Column = static_cast<std::int8_t>(-placed->column);
  }
}

// Enter counts as yes and ESC as no, so pressing ESC twice from the menu bar leaves without
// saving. Other keys are ignored and the question waits on. Both answers simply return; it is
// RunCommand that ends the program.
void AskSaveAndEnd(EditorState& state, PcConsole& console, Keyboard& keyboard) {
  console.GotoXY(1, kQuestionRow);
  console.Write("Save Configuration (Y/n) ? ");
  for (;;) {
    std::uint8_t key = UpperKey(keyboard.ReadKey());
    if (key == 'Y' || key == kEnter) {
      WriteConfigFile(state.config, state.file_name);
      return;
    }
    if (key == 'N' || key == kEscape) return;
  }
}

}  // namespace

void StartEditor(EditorState& state, PcConsole& console, Keyboard& keyboard, Clock& clock,
                 const std::optional<std::string>& argument) {
  // Must be read before the color changes below, because ResetScreen sets this attribute again
  // after each command.
  state.original_attr = console.Attribute();
  console.SetCursorShape(kBlockCursorStart, kBlockCursorEnd);
  console.SetTextBackground(0);
  console.ClrScr();
  console.SetTextColor(kTextColor);
  state.menu = 1;
  state.item = 1;
  if (argument) {
    state.file_name = *argument;
  } else {
    console.Write("Enter configuration filename : ");
    console.SetTextColor(kTypingColor);
    state.file_name = ReadConsoleLine(console, keyboard);
  }
  // Covers both ways in: Enter alone at the question and an empty argument.
  if (state.file_name.empty()) state.file_name = kDefaultConfigName;
  if (FileExists(state.file_name)) {
    // An incomplete file does not stop the editor. ConfigFileProblem turns the result into a text,
    // and an empty text means there is nothing to report.
    const bool whole = ReadConfigFile(state.config, state.file_name);
    // Said before anything is edited: the door would not take this file as it is.
    if (const std::string problem = ConfigFileProblem(state.config, whole, state.file_name);
        !problem.empty()) {
      console.Write(state.file_name + " is not a whole configuration.\r\n");
      console.Write(problem + "\r\n");
      console.Write("Nothing is saved unless you save it. Press a key to edit it.\r\n");
      keyboard.ReadKey();
    }
  } else {
    console.Write("Configuring a NEW file.\r\n");
    clock.DelayMs(kNewFileShownMs);
    // Sets the values in memory only; this branch writes nothing to disk.
    state.config = NewFileConfiguration();
  }
}

// The case numbers depend on the order of kMenus in the menu bar: 34 is the third menu, Colors,
// and its fourth item, Time. Moving an item there means renumbering here. The result is true after
// an aborted edit too, and for a code without a case, so the menu comes back.
bool RunCommand(EditorState& state, PcConsole& console, Keyboard& keyboard, int code) {
  Configuration& c = state.config;
  switch (code) {
    case 11:
      EditLine(console, keyboard, "Enter PATH for your doorfile", c.DoorfilePath);
      break;
    case 12:
      EditDoortype(c, console, keyboard);
      break;
    case 13:
      EditLine(console, keyboard, "Enter name of LogFile", c.Logfile);
      break;
    case 14:
      EditLine(console, keyboard, "Enter filename of Ansi Screen to Display", c.AnsiScreen);
      break;
    case 15:
      EditLine(console, keyboard, "Enter filename of BackUp Configuration", c.BackupConfig);
      break;
    case 21:
      EditMessage(console, keyboard, "Message displayed when entering chat", c.WelcomeMessage);
      break;
    case 22:
      EditMessage(console, keyboard, "Message displayed when dropping to dos.", c.DropToDosMessage);
      break;
    case 23:
      EditMessage(console, keyboard, "Message displayed when exiting chat.", c.ExitMessage);
      break;
    case 24:
      EditSplitLineChar(c, console, keyboard);
      break;
    case 25:
      // Needs just the configuration and no input line, which is why the framed commands stop at
      // 24. The menu shows the new state when its item texts are next built.
      ToggleScrolling(c);
      break;
    case 31:
      // The two grids are independent: ESC in the first keeps that color and still opens the
      // second.
      EditColor(console, keyboard, "Sysop Color for LowerCase Text", c.SysopLowerColor);
      EditColor(console, keyboard, "Sysop Color for UpperCase/Punctuation Text", c.SysopUpperColor);
      break;
    case 32:
      EditColor(console, keyboard, "User Color for LowerCase Text", c.UserLowerColor);
      EditColor(console, keyboard, "User Color for UpperCase/Punctuation Text", c.UserUpperColor);
      break;
    case 33:
      EditColor(console, keyboard, "Color of ( Enter Chat - Drop to Dos - Exit Chat ) Messages",
                c.StatusLineColor);
      break;
    case 34:
      EditColor(console, keyboard, "Color of Time Entered/Current Time", c.TimeColor);
      break;
    case 35:
      EditColor(console, keyboard, "Color of Split Line Character", c.SplitLineColor);
      break;
    case 36:
      EditColor(console, keyboard, "Color of User Name", c.UserNameColor);
      break;
    case 41:
      EditBox(state, console, keyboard, "Define Sysop Box", c.SysopBoxRect, c.UserBoxRect,
              "User Box");
      break;
    case 42:
      EditBox(state, console, keyboard, "Define User Box", c.UserBoxRect, c.SysopBoxRect,
              "Sysop Box");
      break;
    case 43:
      EditAlignedPosition(state, console, keyboard, "StatusLine Position", "StatusLine",
                          c.StatusLinePos);
      break;
    case 44:
      // The first position is the one written, the second is just marked on the screen. Command 45
      // passes the same pair the other way round.
      EditPosition(state, console, keyboard, "Time Entered Position", c.TimeEnteredPos,
                   c.CurrentTimePos);
      break;
    case 45:
      EditPosition(state, console, keyboard, "Current Time Position", c.CurrentTimePos,
                   c.TimeEnteredPos);
      break;
    case 46:
      EditAlignedPosition(state, console, keyboard, "User Name Position", "User Name",
                          c.UserNamePos);
      break;
    case command::kSaveConfig:
      // Saves at once, without the question that ESC brings.
      WriteConfigFile(c, state.file_name);
      return false;
    case command::kAbort:
      return false;
    case command::kEscape:
      // The program ends whatever the answer is; the question offers no way back to the menu.
      AskSaveAndEnd(state, console, keyboard);
      return false;
    default:
      break;
  }
  return true;
}

void RunMainLoop(EditorState& state, PcConsole& console, Keyboard& keyboard) {
  for (;;) {
    const int code = RunMenuBar(state, console, keyboard);
    // The menu bar leaves a window that begins on screen row 2. Frame and prompts use
    // window-relative rows, so without this they would stand one row too low.
    console.SetWindow(1, 1, PcConsole::kColumns, kWindowBottom);
    // Takes in codes 11 to 15 and 21 to 24. The first menu has five items, so 16 to 20 do not come
    // up.
    if (code >= kFirstLineCommand && code <= kLastLineCommand)
      DrawFrame(console, kInputTop, kInputLeft, kInputBottom, kInputRight);
    const bool go_on = RunCommand(state, console, keyboard, code);
    // Comes before the test so that the last pass also leaves 25 rows, the original text color and
    // the normal cursor. It also undoes the 50-row mode a tall background picture may have
    // switched on.
    ResetScreen(state, console);
    if (!go_on) return;
  }
}

// Start-up has to come first: the loop relies on the file name, the configuration and the saved
// text color that it puts into state.
void RunEditor(EditorState& state, PcConsole& console, Keyboard& keyboard, Clock& clock,
               const std::optional<std::string>& argument) {
  StartEditor(state, console, keyboard, clock, argument);
  RunMainLoop(state, console, keyboard);
}

}  // namespace natter
