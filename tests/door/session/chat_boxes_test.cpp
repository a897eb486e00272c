// The chat boxes: the bytes the caller receives, the local screen, the row tables
// and the chat log for typing, erasing, ending lines, wrapping and making room.
#include "door/session/chat_boxes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/door/session/chat_fixture.h"

namespace natter {
namespace {

using ChatBoxTest = ChatFixture;

// Types into the sysop and user boxes and compares four results: the bytes sent to the caller, the
// local screen, the row tables and the log. Type draws and stores characters, WrapLines carries a
// word past the right edge to the next row, EndLine logs a row and moves on, and MakeRoom scrolls
// or returns to the top when the box is full. Rows are indexed by screen row, and each begins with
// a zero byte, so text starts at index 1. TakeSent empties what was collected, so a test calls it
// before the step it wants to observe.
TEST_F(ChatBoxTest, LettersAToZTakeTheLetterColorEverythingElseTheBase) {
  TakeSent();
  Type(s.SysopBox, "Hi!");
  // Only the lower-case "i" takes kSysopUpper; the capital "H" and the "!" both take kSysopLower.
  // Each character is sent with its own position and color.
  EXPECT_EQ(TakeSent(), At(3, 2) + Ansi(kSysopLower) + "H" + At(3, 3) + Ansi(kSysopUpper) + "i" +
                            At(3, 4) + Ansi(kSysopLower) + "!");
  EXPECT_EQ(ScreenRow(3, 2, 4), "Hi!");
  EXPECT_EQ(AttrAt(3, 2), kSysopLower);
  EXPECT_EQ(AttrAt(3, 3), kSysopUpper);
  EXPECT_EQ(AttrAt(3, 4), kSysopLower);
  // The length is given because the literal begins with a zero byte and would otherwise make an
  // empty string.
  EXPECT_EQ(s.SysopBox.Rows[3], std::string("\0Hi!", 4));
  EXPECT_EQ(s.SysopBox.Column, 5);

  // An escape character typed by hand is stored and sent like other text, in the color of a
  // character that is not a lower-case letter.
  Type(s.UserBox, "a\x1b");
  EXPECT_EQ(TakeSent(), At(10, 2) + Ansi(kUserUpper) + "a" + At(10, 3) + Ansi(kUserLower) + "\x1b");
  EXPECT_EQ(s.UserBox.Rows[10], std::string("\0a\x1b", 3));
}

TEST_F(ChatBoxTest, HelloBigWorldCarriesTheLastWordOnBothScreens) {
  // The 15 characters fill columns 2 to 16 exactly, which leaves the cursor at 17, past the edge.
  // "world" then moves to row 4 and the cursor to 2 + 5 = 7, while row 3 keeps its trailing space.
  TypeInPasses(s.SysopBox, "hello big world");
  EXPECT_EQ(s.SysopBox.Rows[3], std::string("\0hello big ", 11));
  EXPECT_EQ(s.SysopBox.Rows[4], std::string("\0world", 6));
  EXPECT_EQ(s.SysopBox.Row, 4);
  EXPECT_EQ(s.SysopBox.Column, 7);

  auto caller = CallerScreen();
  // The local console and the screen built from the caller's bytes must agree, including the split
  // line on the row below the cursor.
  for (const PcConsole* screen : std::array<const PcConsole*, 2>{&s.console, caller.get()}) {
    EXPECT_EQ(RowOf(*screen, 3, 2, 16), "hello big      ");
    EXPECT_EQ(RowOf(*screen, 4, 2, 16), "world          ");
    EXPECT_EQ(RowOf(*screen, 5, 2, 16), std::string(15, kSplitChar));
    EXPECT_EQ(screen->AttrAt(4, 2), kSysopUpper);
  }
  EXPECT_EQ(s.console.CursorRow(), 4);
  EXPECT_EQ(s.console.CursorColumn(), 7);
  EXPECT_EQ(caller->CursorColumn(), 7);

  // Wrapping logs only the part that stays on the row. The carried word is logged when its own row
  // ends, so it appears in the log once.
  EXPECT_EQ(LogLines().back(), Ansi(kSysopLower) + "hello big ");
  EndLine(s, s.SysopBox);
  EXPECT_EQ(LogLines().back(), Ansi(kSysopLower) + "world");
}

// The last column of a box that ends at the screen's edge, in a box one column
// narrower and in one as wide as the screen: the carried word keeps its last letter.
TEST_F(ChatBoxTest, HelloBigWorldAtTheRightEdgeOfAWideBox) {
  struct Case {
    int left;
    const char* carried;
  };
  const Case cases[] = {{2, "world"}, {1, "world"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    s.config.SysopBoxRect = BoxRect{3, static_cast<std::uint8_t>(c.left), 11, 80};
    TakeBoxRects(s);
    // Both cases use the same state, so the rows are emptied to their leading zero byte before the
    // next box is tried.
    for (std::string& row : s.SysopBox.Rows) row.assign(1, '\0');
    s.SysopBox.Row = 3;
    s.SysopBox.Column = static_cast<std::uint8_t>(c.left);
    // The filler ends at column 65, so the 15 characters after it end at column 80. From left edge
    // 2 that takes 64 letters, from 1 it takes 65.
    const std::string filler(static_cast<std::size_t>(65 - c.left + 1), 'z');
    TypeInPasses(s.SysopBox, filler + "hello big world");
    const std::string carried = c.carried;
    EXPECT_EQ(s.SysopBox.Rows[3], std::string(1, '\0') + filler + "hello big ");
    EXPECT_EQ(s.SysopBox.Rows[4], std::string(1, '\0') + carried);
    EXPECT_EQ(s.SysopBox.Row, 4);
    EXPECT_EQ(s.SysopBox.Column, c.left + static_cast<int>(carried.size()));
    // Column 75 holds the space after "big", and 76 to 80 held "world", which has to be erased
    // there once it is carried.
    EXPECT_EQ(ScreenRow(3, 75, 80), std::string(6, ' '));
    EXPECT_EQ(ScreenRow(4, c.left, c.left + 5), (carried + "      ").substr(0, 6));
    EXPECT_EQ(LogLines().back(), Ansi(kSysopLower) + filler + "hello big ");
  }
}

TEST_F(ChatBoxTest, BothBoxesWrappingInOnePassPlaceTheUserWordFirst) {
  // Both texts are 15 characters long, so both boxes stand past their right edge when the single
  // WrapLines call comes. The user's word goes out first although it was typed second.
  Type(s.SysopBox, "aaaaaaaaa sysop");
  Type(s.UserBox, "bbbbbbbbbb user");
  TakeSent();
  WrapLines(s);
  const std::string sent = TakeSent();
  const std::size_t user_word = sent.find("user");
  const std::size_t sysop_word = sent.find("sysop");
  ASSERT_NE(user_word, std::string::npos);
  ASSERT_NE(sysop_word, std::string::npos);
  EXPECT_LT(user_word, sysop_word);
  EXPECT_EQ(ScreenRow(4, 2, 6), "sysop");
  EXPECT_EQ(ScreenRow(11, 2, 5), "user");
}

TEST_F(ChatBoxTest, AWordWithoutSpacesIsBrokenWhereItIsAndTheNextRowStartsClean) {
  s.config.Scrolling = false;
  TypeLine(s.SysopBox, "one");
  TypeLine(s.SysopBox, "two");
  TypeLine(s.SysopBox, "three");
  TypeLine(s.SysopBox, "four");
  ASSERT_EQ(s.SysopBox.Row, 3);  // back at the top
  // Fifteen letters fill the row without a space, so there is no word to carry: the whole row
  // stays and the next one starts empty.
  TypeInPasses(s.SysopBox, std::string(15, 'x'));
  EXPECT_EQ(s.SysopBox.Rows[3], std::string(1, '\0') + std::string(15, 'x'));
  EXPECT_EQ(s.SysopBox.Row, 4);
  EXPECT_EQ(s.SysopBox.Column, 2);
  // Row 4 held "two": it is prepared, so the new text is not appended to the old.
  EXPECT_EQ(s.SysopBox.Rows[4], std::string(1, '\0'));
  EXPECT_EQ(ScreenRow(4, 2, 16), std::string(15, ' '));
  EXPECT_EQ(LogLines().back(), Ansi(kSysopLower) + std::string(15, 'x'));
  // The log line proves that the table row was emptied too: with the old text still in it, this
  // would log "twoy".
  TypeLine(s.SysopBox, "y");
  EXPECT_EQ(LogLines().back(), Ansi(kSysopLower) + "y");
}

TEST_F(ChatBoxTest, EndLineLogsWithTheBaseColorAndPreparesTheNextRow) {
  TypeLine(s.UserBox, "Hi there ");
  EXPECT_EQ(LogLines().back(), Ansi(kUserLower) + "Hi there ");
  EXPECT_EQ(s.UserBox.Row, 11);
  EXPECT_EQ(s.UserBox.Column, 2);
  EXPECT_EQ(s.UserBox.Rows[11], std::string(1, '\0'));
  // Row 11 is blanked for typing, and the split line goes one row further down, between new and
  // older text.
  EXPECT_EQ(ScreenRow(12, 2, 16), std::string(15, kSplitChar));
  EXPECT_EQ(AttrAt(12, 2), kSplitColor);
  EXPECT_FALSE(s.QuitChat);
}

TEST_F(ChatBoxTest, OnlyARowStartingWithSlashQEndsTheChat) {
  struct Case {
    const char* typed;
    bool quits;
  };
  // The row has to begin with "/q" in either case; what follows does not matter. A space in front
  // or text before it makes it ordinary chat.
  const Case cases[] = {{"/q bye now", true}, {"/QUIT", true},  {"/Q", true},
                        {" /q", false},       {"hi /q", false}, {"/", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    s.QuitChat = false;
    TypeLine(s.SysopBox, c.typed);
    EXPECT_EQ(s.QuitChat, c.quits);
    // The line that ends the chat is logged like the others, in the case it was typed.
    EXPECT_EQ(LogLines().back(), Ansi(kSysopLower) + c.typed);
  }
  // The test does not change what was typed: a redraw shows it as written.
  s.config.Scrolling = false;
  s.SysopBox.Row = 3;
  s.SysopBox.Column = 2;
  // The cursor was moved by hand onto a row that may still hold text. Without this call "/q" would
  // be added to that text instead of starting the row.
  PrepareLine(s, 'S');
  TypeLine(s.SysopBox, "/q");
  EXPECT_EQ(s.SysopBox.Rows[3], std::string("\0/q", 3));
}

TEST_F(ChatBoxTest, AOneRowBoxScrollsOntoItselfWithoutASplitLine) {
  s.config.SysopBoxRect = BoxRect{3, 2, 3, 16};
  TakeBoxRects(s);
  s.config.Scrolling = true;
  // Puts text on row 4, directly under the one-row box, where a split line or a blanked row would
  // show at once.
  s.console.Write("\r\n\r\n\r\nbelow the box");
  TypeLine(s.SysopBox, "only row");
  EXPECT_EQ(s.SysopBox.Row, 3);
  EXPECT_EQ(s.SysopBox.Column, 2);
  EXPECT_EQ(ScreenRow(3, 2, 16), std::string(15, ' '));
  EXPECT_EQ(ScreenRow(4, 1, 13), "below the box");
  EXPECT_EQ(TakeSent().find(kSplitChar), std::string::npos);

  // Carrying a word in a one-row box must not blank the row below it either.
  TypeInPasses(s.SysopBox, "abcdefghij klmno");
  EXPECT_EQ(ScreenRow(4, 1, 13), "below the box");
  // The carried word returns to the row it came from, so that row has to be cleared before the
  // word is placed.
  EXPECT_EQ(ScreenRow(3, 2, 16), "klmno          ");
}

TEST_F(ChatBoxTest, AFullBoxWithoutScrollingStartsAgainAtItsTop) {
  s.config.Scrolling = false;
  for (const char* text : {"first", "second", "third", "fourth"}) TypeLine(s.SysopBox, text);
  EXPECT_EQ(s.SysopBox.Row, 3);
  EXPECT_EQ(s.SysopBox.Column, 2);
  EXPECT_EQ(ScreenRow(3, 2, 16), std::string(15, ' '));
  // The new top row is row 3, so the split line replaces "second" on row 4. "third" and "fourth"
  // stay visible until the cursor reaches them.
  EXPECT_EQ(ScreenRow(4, 2, 16), std::string(15, kSplitChar));
  EXPECT_EQ(ScreenRow(5, 2, 6), "third");
  EXPECT_EQ(ScreenRow(6, 2, 7), "fourth");
  auto caller = CallerScreen();
  EXPECT_EQ(RowOf(*caller, 5, 2, 6), "third");
  EXPECT_EQ(caller->CursorRow(), 3);
}

TEST_F(ChatBoxTest, AFullBoxWithScrollingMovesEveryRowUp) {
  s.config.Scrolling = true;
  // The fourth line fills row 6 and the box moves up by one, dropping "first"; the fifth does it
  // again and drops "second". The cursor stays on the bottom row.
  for (const char* text : {"first", "second", "third", "fourth", "fifth"})
    TypeLine(s.SysopBox, text);
  EXPECT_EQ(s.SysopBox.Row, 6);
  auto caller = CallerScreen();
  for (const PcConsole* screen : std::array<const PcConsole*, 2>{&s.console, caller.get()}) {
    EXPECT_EQ(RowOf(*screen, 3, 2, 16), "third          ");
    EXPECT_EQ(RowOf(*screen, 4, 2, 16), "fourth         ");
    EXPECT_EQ(RowOf(*screen, 5, 2, 16), "fifth          ");
    EXPECT_EQ(RowOf(*screen, 6, 2, 16), std::string(15, ' '));
    // Text that was scrolled up keeps the letter color on both screens.
    EXPECT_EQ(screen->AttrAt(3, 2), kSysopUpper);
  }
  EXPECT_EQ(s.SysopBox.Rows[3], std::string("\0third", 6));
  EXPECT_EQ(s.SysopBox.Rows[6], std::string(1, '\0'));
}

TEST_F(ChatBoxTest, ABoxEndingOnRowFiftyStaysInsideItsTable) {
  // The box needs rows 49 and 50, so the console is switched to 50 rows before the rectangle is
  // taken.
  s.console.SetRows(50);
  s.config.UserBoxRect = BoxRect{49, 1, 50, 80};
  TakeBoxRects(s);
  s.UserBox.Row = 49;
  s.UserBox.Column = 1;
  for (bool scrolling : {true, false}) {
    s.config.Scrolling = scrolling;
    for (int i = 0; i < 3; ++i) TypeLine(s.UserBox, "a line of text that goes on");
    EXPECT_GE(s.UserBox.Row, 49);
    EXPECT_LE(s.UserBox.Row, 50);
  }
  // 79 letters and a space fill the 80 columns, so "tail" has to begin on a new row. This runs
  // with scrolling off, the last value the loop set.
  TypeInPasses(s.UserBox, std::string(79, 'w') + " tail");
  EXPECT_LE(s.UserBox.Row, 50);
  EXPECT_EQ(ScreenRow(s.UserBox.Row, 1, 4), "tail");
}

TEST_F(ChatBoxTest, RowsWiderThanANarrowerBoxStayInsideIt) {
  // 30 characters are stored in rows that the next rectangle shows only 5 columns of. TakeBoxRects
  // leaves the stored text alone, so drawing has to cut it.
  const std::string wide = std::string(1, '\0') + std::string(30, 'w');
  s.SysopBox.Rows[3] = wide;
  s.SysopBox.Rows[4] = wide;
  s.config.SysopBoxRect = BoxRect{3, 2, 4, 6};  // 5 columns
  TakeBoxRects(s);
  // Marks column 7, the first one right of the box, so that a character drawn outside it is
  // noticed.
  for (int row = 3; row <= 4; ++row) s.console.SetCell(row, 7, '|', 7);

  RedrawBox(s, 'S');
  EXPECT_EQ(ScreenRow(3, 2, 7), "wwwww|");
  s.config.Scrolling = true;
  // One row past the bottom is the position that makes MakeRoom act. Row 4's text moves to row 3,
  // cut to the box, and row 4 becomes blank.
  s.SysopBox.Row = 5;
  MakeRoom(s);
  EXPECT_EQ(ScreenRow(3, 2, 7), "wwwww|");
  EXPECT_EQ(ScreenRow(4, 2, 7), "     |");
  // Typing on past the edge of such a row breaks it in place, never drawing outside.
  s.SysopBox.Rows[4] = std::string(1, '\0') + std::string(10, 'w') + " " + std::string(10, 'w');
  s.SysopBox.Row = 4;
  s.SysopBox.Column = 7;
  WrapLines(s);
  EXPECT_EQ(ScreenRow(3, 7, 7), "|");
  EXPECT_EQ(ScreenRow(4, 7, 7), "|");
}

TEST_F(ChatBoxTest, ABoxThatCannotHoldACharacterIsMadeToFitTheScreen) {
  struct Case {
    BoxRect loaded, fitted;
  };
  // Edges in the wrong order are swapped, then rows are held to 1 to 50 and columns to 1 to 80.
  // {60, 90, 255, 200} ends as the single cell at row 50, column 80.
  const Case cases[] = {
      {{10, 60, 12, 20}, {10, 20, 12, 60}},  // Left past Right
      {{14, 2, 11, 16}, {11, 2, 14, 16}},    // Top past Bottom
      {{0, 0, 0, 0}, {1, 1, 1, 1}},
      {{60, 90, 255, 200}, {50, 80, 50, 80}},  // wholly off the screen
      {{24, 80, 25, 81}, {24, 80, 25, 80}},    // the editor's last corner
      {{3, 2, 6, 16}, {3, 2, 6, 16}},
  };
  for (const Case& c : cases) {
    s.config.UserBoxRect = c.loaded;
    TakeBoxRects(s);
    const BoxRect& r = s.UserBox.Rect;
    // Compared as int, because the edges are small unsigned values that a failure message would
    // otherwise print as characters.
    EXPECT_EQ(std::vector<int>({r.Top, r.Left, r.Bottom, r.Right}),
              std::vector<int>({c.fitted.Top, c.fitted.Left, c.fitted.Bottom, c.fitted.Right}));
    EXPECT_EQ(s.config.UserBoxRect.Left, c.loaded.Left);  // the configuration keeps its values
  }
}

TEST_F(ChatBoxTest, OnlyARowWithTextOnItGoesToTheLogWhenItPassesTheEdge) {
  // The cursor past the right edge, as after a narrower backup configuration.
  s.UserBox.Column = s.UserBox.Rect.Right + 3;
  // The row holds no text, so the passes may only bring the cursor back to the left edge. Logging
  // here would fill the log with empty lines.
  for (int pass = 0; pass < 5; ++pass) WrapLines(s);
  EXPECT_EQ(s.UserBox.Column, s.UserBox.Rect.Left);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(ChatBoxTest, BackspaceAtTheLeftEdge) {
  TakeSent();
  EraseChar(s, s.SysopBox);
  EXPECT_EQ(TakeSent(), "");
  EXPECT_EQ(s.SysopBox.Column, 2);

  Type(s.SysopBox, "ab");
  TakeSent();
  EraseChar(s, s.SysopBox);
  // The cursor stands at column 4 after "ab". The sequence steps back, overwrites the "b" with a
  // space and steps back again, which leaves the cursor at 3.
  EXPECT_EQ(TakeSent(), At(3, 4) + Ansi(kSysopLower) + "\b \b");
  EXPECT_EQ(s.SysopBox.Rows[3], std::string("\0a", 2));
  EXPECT_EQ(ScreenRow(3, 2, 4), "a  ");
  EXPECT_EQ(s.SysopBox.Column, 3);

  s.session.AnsiMode = false;
  s.SysopBox.Rows[1].assign(1, '\0');
  s.SysopBox.Row = s.SysopBox.Column = 1;
  EraseChar(s, s.SysopBox);
  // In plain text mode the erase sequence is sent even at column 1 with an empty row, and the row
  // must still keep its leading zero byte.
  EXPECT_EQ(TakeSent(), "\b \b");
  EXPECT_EQ(s.SysopBox.Rows[1], std::string(1, '\0'));
}

TEST_F(ChatBoxTest, ClearBoxBlanksTheBoxAndTypingGoesOnAtTheOldCursor) {
  TypeLine(s.SysopBox, "kept");
  Type(s.SysopBox, "dropped");
  // The box letter is accepted in lower case. "dropped" left the cursor at column 2 + 7 = 9 on row
  // 4, and clearing does not move it.
  ClearBox(s, 's');
  for (int row = 3; row <= 6; ++row) {
    if (row == 5) continue;
    EXPECT_EQ(ScreenRow(row, 2, 16), std::string(15, ' ')) << row;
  }
  EXPECT_EQ(ScreenRow(5, 2, 16), std::string(15, kSplitChar));
  EXPECT_EQ(s.SysopBox.Row, 4);
  EXPECT_EQ(s.SysopBox.Column, 9);
  // Only the current row is emptied in the table. Row 3 keeps its text there, which is why the
  // redraw at the end brings "kept" back.
  EXPECT_EQ(s.SysopBox.Rows[4], std::string(1, '\0'));
  Type(s.SysopBox, "Z");
  EXPECT_EQ(CharAt(4, 9), 'Z');
  RedrawBox(s, 'S');
  EXPECT_EQ(ScreenRow(3, 2, 5), "kept");
}

TEST_F(ChatBoxTest, ClearBoxWithBothSelectedDoesNothing) {
  TakeSent();
  // 'B' selects both boxes for PrepareLine, but ClearBox ignores it and sends nothing.
  ClearBox(s, 'B');
  EXPECT_EQ(TakeSent(), "");
}

TEST_F(ChatBoxTest, NoSplitLineWhenItsCharacterIsZero) {
  s.config.SplitLineChar = 0;
  TakeSent();
  TypeLine(s.SysopBox, "one");
  PrepareLine(s, 'B');
  TypeInPasses(s.SysopBox, "hello big world");
  // "one" moves the cursor to row 4 and the wrap to row 5, so row 6 is where a split line would be
  // drawn.
  ASSERT_EQ(s.SysopBox.Row, 5);
  EXPECT_EQ(ScreenRow(6, 2, 16), std::string(15, ' '));
  // Nor may the caller receive a split line made of zero bytes.
  EXPECT_EQ(Sent().find(std::string(15, '\0')), std::string::npos);
}

TEST_F(ChatBoxTest, PlainTextModeWritesOneCharacterAfterAnother) {
  s.session.AnsiMode = false;
  // Without ANSI both boxes work at row 1, column 1, and text is simply sent one character after
  // another.
  for (ChatBox* box : {&s.SysopBox, &s.UserBox}) box->Row = box->Column = 1;
  TakeSent();
  Type(s.SysopBox, "Hi");
  EndLine(s, s.SysopBox);
  // No position or color codes go out: just the text and a CR LF. The log line still carries its
  // color code.
  EXPECT_EQ(TakeSent(), "Hi\r\n");
  EXPECT_EQ(LogLines().back(), Ansi(kSysopLower) + "Hi");
  EXPECT_EQ(s.SysopBox.Rows[1], std::string(1, '\0'));
  // These three position and redraw text, which plain mode cannot do, so they must send nothing.
  MakeRoom(s);
  WrapLines(s);
  PrepareLine(s, 'B');
  EXPECT_EQ(TakeSent(), "");
}

TEST_F(ChatBoxTest, RedrawBoxWritesEveryRowInTheBaseColor) {
  TypeLine(s.UserBox, "one");
  TypeLine(s.UserBox, "two");
  // Empties the local screen while the tables keep their rows, so whatever appears afterwards
  // comes from the redraw.
  s.console.ClrScr();
  TakeSent();
  RedrawBox(s, 'u');
  EXPECT_EQ(ScreenRow(10, 2, 4), "one");
  EXPECT_EQ(ScreenRow(11, 2, 4), "two");
  // A redraw uses one color for the whole row: this lower-case "o" had the letter color when it
  // was typed.
  EXPECT_EQ(AttrAt(10, 2), kUserLower);
  const std::string sent = TakeSent();
  EXPECT_EQ(sent.substr(0, At(10, 2).size() + Ansi(kUserLower).size() + 3),
            At(10, 2) + Ansi(kUserLower) + "one");
  // Row 13 holds no text but is still positioned and written, so leftovers on the caller's screen
  // are covered.
  EXPECT_NE(sent.find(At(13, 2) + Ansi(kUserLower)), std::string::npos);
}

}  // namespace
}  // namespace natter
