// The background display, the box and position editors and the alignment question.
#include "editor/box_editor.h"

#include <array>
#include <string>

#include "platform/pc/ansi_sys.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pc_console.h"

namespace natter {
namespace {

constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kEscape = 27;

// The bottom line's title and readouts are in the prompt color, the cursor and
// the frame being placed in the placing color; the other box, shown for
// reference, and the second corner's readout in the third.
constexpr std::uint8_t kPromptColor = 12, kPlacingColor = 10, kReferenceColor = 11;
// Where the readouts stand on the bottom line (the second corner's is written
// in a window of that line alone).
constexpr int kFirstCornerReadout = 42, kSecondCornerReadout = 60, kPositionReadout = 62;
// Where a position starts, near the middle of the screen.
constexpr int kStartRow = 13, kStartColumn = 38;
// The mark on the other time item's position: a full block.
constexpr std::uint8_t kMarkChar = 219;

void WholeScreen(PcConsole& console) {
  console.SetWindow(1, 1, PcConsole::kColumns, console.Rows());
}

// Moves a cursor within rows 1 to height - 1 and columns 1 to 80. Keys are taken
// by their codes, so the 0 in front of a cursor key moves nothing and H, K, M, P
// act as the arrows.
void MoveWithin(std::uint8_t key, int height, int& row, int& column) {
  switch (key) {
    case scan::kDown:
      if (row < height - 1) ++row;
      break;
    case scan::kUp:
      if (row > 1) --row;
      break;
    case scan::kLeft:
      if (column > 1) --column;
      break;
    case scan::kRight:
      if (column < PcConsole::kColumns) ++column;
      break;
    default:
      break;
  }
}

void WriteReadout(PcConsole& console, std::string_view row_label, int row,
                  std::string_view column_label, int column) {
  console.Write(row_label);
  console.Write(std::to_string(row));
  console.Write(column_label);
  console.Write(std::to_string(column));
  console.Write("  ");
}

void WriteBottomTitle(const EditorState& state, PcConsole& console, std::string_view title,
                      std::string_view suffix) {
  console.SetTextColor(kPromptColor);
  console.GotoXY(1, state.screen_height);
  console.ClrEol();
  console.Write(title);
  console.Write(suffix);
}

constexpr std::size_t kArtPart = 4096;

}  // namespace

void ShowBackground(EditorState& state, PcConsole& console, std::string_view file_name) {
  state.screen_height = kNormalRows;
  // A FIFO or a device is no picture: shown as nothing, like a missing file, rather
  // than ending the editor with the sysop's changes unsaved.
  if (!RegularFileExists(file_name)) return;
  DosTextReader reader = DosTextReader::Open(file_name, false, FileRule::kOwnTarget);
  AnsiSys standard_output(console);
  bool switched = false;
  while (!reader.AtEnd()) {
    // Art lines run to several hundred bytes; each is drawn whole, a part at a time.
    std::string line = "\r";
    while (reader.ReadLinePart(line, kArtPart)) {
      standard_output.Write(line);
      line.clear();
    }
    standard_output.Write(line);
    // The cursor cannot leave a 25-line screen, so reaching its last row is the
    // sign that the picture goes on below it.
    if (!switched && console.Rows() == kNormalRows && console.CursorRow() >= kNormalRows) {
      switched = true;
      std::array<std::uint8_t, PcConsole::kVideoBytes> saved{};
      console.SaveVideo(saved.data(), saved.size());
      const int row = console.CursorRow();
      const int column = console.CursorColumn();
      state.screen_height = kTallRows;
      console.SetRows(kTallRows);
      WholeScreen(console);
      console.RestoreVideo(saved.data(), saved.size());
      // The picture goes on where it stood, not from the top of the taller screen.
      console.SetCursor(row, column);
    }
  }
}

std::optional<BoxRect> DefineBox(EditorState& state, PcConsole& console, Keyboard& keyboard,
                                 std::string_view title, const BoxRect& other_box,
                                 std::string_view other_label) {
  console.SetWindow(1, 1, PcConsole::kColumns, kNormalRows);
  console.SetTextBackground(0);
  console.ClrScr();
  int row1 = 1, column1 = 1;
  console.SetTextColor(kPlacingColor);
  ShowBackground(state, console, state.config.AnsiScreen);
  const int height = state.screen_height;
  WriteBottomTitle(state, console, title, " - Press [ESC] to abort");

  console.SetTextColor(kReferenceColor);
  DrawFrame(console, other_box.Top, other_box.Left, other_box.Bottom, other_box.Right);
  console.GotoXY(other_box.Left + 1, other_box.Top);
  console.Write(other_label);

  for (;;) {
    console.SetTextColor(kPromptColor);
    console.GotoXY(kFirstCornerReadout, height);
    WriteReadout(console, "X1: ", row1, " Y1: ", column1);
    console.SetTextColor(kPlacingColor);
    console.GotoXY(column1, row1);
    std::uint8_t key = keyboard.ReadKey();
    if (key == kEscape) return std::nullopt;
    if (key == kEnter) break;
    MoveWithin(key, height, row1, column1);
  }

  int row2 = row1 + 1, column2 = column1 + 1;
  console.SetTextColor(kReferenceColor);
  std::array<std::uint8_t, PcConsole::kVideoBytes> saved{};
  console.SaveVideo(saved.data(), saved.size());
  for (;;) {
    console.SetWindow(1, height, PcConsole::kColumns, height);
    console.GotoXY(kSecondCornerReadout, 1);
    WriteReadout(console, "X2: ", row2, " Y2: ", column2);
    WholeScreen(console);
    console.SetTextColor(kPlacingColor);
    DrawFrame(console, row1, column1, row2, column2);
    console.GotoXY(column2, row2);
    std::uint8_t key = keyboard.ReadKey();
    console.WriteChar(' ');
    console.RestoreVideo(saved.data(), saved.size());
    if (key == kEscape) return std::nullopt;
    if (key == kEnter) break;
    switch (key) {
      case scan::kDown:
        if (row2 < height - 1) ++row2;
        break;
      case scan::kUp:
        if (row2 - 1 > row1) --row2;
        break;
      case scan::kLeft:
        if (column2 - 1 > column1) --column2;
        break;
      case scan::kRight:
        if (column2 < PcConsole::kColumns) ++column2;
        break;
      default:
        break;
    }
  }
  BoxRect box;
  box.Top = static_cast<std::uint8_t>(row1);
  box.Left = static_cast<std::uint8_t>(column1);
  box.Bottom = static_cast<std::uint8_t>(row2);
  box.Right = static_cast<std::uint8_t>(column2);
  return box;
}

std::optional<PlacedPosition> PlacePosition(EditorState& state, PcConsole& console,
                                            Keyboard& keyboard, std::string_view title,
                                            std::optional<ScreenPos> mark) {
  console.SetWindow(1, 1, PcConsole::kColumns, kNormalRows);
  console.ClrScr();
  ShowBackground(state, console, state.config.AnsiScreen);
  const int height = state.screen_height;
  if (mark) {
    console.GotoXY(mark->Column, mark->Row);
    console.WriteChar(kMarkChar);
  }
  PlacedPosition at{kStartRow, kStartColumn};
  WriteBottomTitle(state, console, title, " - Press [ESC] to abort...");
  for (;;) {
    console.SetTextColor(kPromptColor);
    console.GotoXY(kPositionReadout, height);
    WriteReadout(console, "X: ", at.row, " Y: ", at.column);
    console.SetTextColor(kPlacingColor);
    console.GotoXY(at.column, at.row);
    std::uint8_t key = keyboard.ReadKey();
    if (key == kEscape) return std::nullopt;
    if (key == kEnter) return at;
    MoveWithin(key, height, at.row, at.column);
  }
}

bool AskCentred(const EditorState& state, PcConsole& console, Keyboard& keyboard,
                std::string_view item) {
  console.GotoXY(1, state.screen_height);
  console.SetTextColor(kPlacingColor);
  console.Write("Do you want the ");
  console.Write(item);
  console.Write(" [C]entered or [L]eft Justified ?");
  console.ClrEol();
  for (;;) {
    std::uint8_t key = UpperKey(keyboard.ReadKey());
    if (key == 'C') return true;
    if (key == 'L') return false;
  }
}

}  // namespace natter
