// Screen files as the door draws them and as their artists drew them.
//
// The door sends each line of a screen file as CR + the line, never a line feed,
// so a file must position its own lines. Most ANSI art is drawn for a terminal
// that moves down on line feeds instead; drawn by the door's rule its lines land
// on top of each other. This module draws a file both ways and rewrites art of
// the second kind into the first.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/pc/ansi_sys.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/pc_console.h"

namespace natter {

// The drawing part of a screen file: everything before the first Ctrl-Z, or
// before a SAUCE record (and its comment block) left without one.
std::string_view ArtBytes(std::string_view file_bytes);

// Where a screen file's bytes go. The door expands color codes and macros in
// what it writes, so a line reaches write in pieces that safe_head cuts where no
// code is split.
struct ScreenFileWriter {
  std::function<void(std::string_view)> write;
  // How much of a piece may be written now: 0 when every place in it may be
  // inside a code. Empty: the whole piece.
  std::function<std::size_t(std::string_view)> safe_head;
  // The switch to 50 rows, the screen kept and the drawing going on where the
  // cursor was.
  std::function<void()> fifty_rows;
};

// Writes the next line of a screen file, whole however long it is (art lines
// often pass 255 bytes in color codes), in pieces of about a kilobyte.
void WriteScreenFileLine(DosTextReader& reader, const ScreenFileWriter& out);

// Draws a file by the door's rule: each line as CR + the line, and the switch to
// 50 rows once a line leaves the cursor of console on row 25.
void DrawScreenFile(DosTextReader& reader, const PcConsole& console, const ScreenFileWriter& out);
// The same onto a console through its ANSI driver, as ansiview shows a file.
void DrawScreenFile(DosTextReader& reader, PcConsole& console, AnsiSys& device);

// Draws the art as a terminal that moves down on line feeds shows it, on a
// console of 50 rows; CR LF, a lone CR and a lone LF each end a line.
void DrawAsArtist(std::string_view file_bytes, PcConsole& console);

// Rows of the console holding anything but blanks in grey on black.
int RowsDrawn(const PcConsole& console);

// True when the door's rule draws the file on fewer rows than its artist did.
bool CollapsesUnderDoorRule(std::string_view file_bytes);

struct DoorReadyArt {
  std::string text;      // CR LF lines, each starting with its cursor position
  int rows = 0;          // rows the art reaches
  bool cut_off = false;  // lines below row 50 were left out
};

// Rewrites art drawn for a terminal that moves down on line feeds so that the
// door's rule draws the same cells: each line is put where its artist's terminal
// had the cursor, the colors start from grey on black, and art reaching below row
// 25 first moves the cursor to row 25 on a line of its own, so that the console
// switches to 50 rows before anything is drawn. Lines are kept whole.
DoorReadyArt MakeDoorReady(std::string_view file_bytes);

}  // namespace natter
