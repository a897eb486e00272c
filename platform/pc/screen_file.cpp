// Screen files drawn by the door's rule and by their artists' terminals, and the
// rewrite from the second to the first.
#include "platform/pc/screen_file.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace natter {
namespace {

constexpr char kCtrlZ = 26;
constexpr std::size_t kSauceSize = 128;
constexpr std::size_t kCommentLineSize = 64;
constexpr int kSwitchRow = 25;
// Real art has lines of several hundred bytes; they are written in pieces of
// about this size.
constexpr std::size_t kScreenPiece = 1024;

// A piece of art between line ends, and whether its line end moved down.
struct ArtLine {
  std::string_view text;
  bool line_feed = false;
};

std::vector<ArtLine> SplitArt(std::string_view art) {
  std::vector<ArtLine> lines;
  std::size_t start = 0;
  while (start < art.size()) {
    std::size_t end = art.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({art.substr(start), false});
      break;
    }
    std::size_t next = end + 1;
    bool line_feed = art[end] == '\n';
    if (art[end] == '\r' && next < art.size() && art[next] == '\n') {
      line_feed = true;
      ++next;
    }
    lines.push_back({art.substr(start, end - start), line_feed});
    start = next;
  }
  return lines;
}

std::string CursorTo(int row, int column) {
  std::string text = "\x1b[" + std::to_string(row);
  if (column != 1) text += ";" + std::to_string(column);
  return text + "H";
}

}  // namespace

std::string_view ArtBytes(std::string_view file_bytes) {
  std::size_t end = file_bytes.find(kCtrlZ);
  if (end != std::string_view::npos) return file_bytes.substr(0, end);
  if (file_bytes.size() >= kSauceSize &&
      file_bytes.substr(file_bytes.size() - kSauceSize, 7) == "SAUCE00") {
    end = file_bytes.size() - kSauceSize;
    // The comment count sits 24 bytes from the record's end.
    auto comments = static_cast<std::uint8_t>(file_bytes[file_bytes.size() - 24]);
    std::size_t block = 5 + comments * kCommentLineSize;
    if (comments > 0 && end >= block && file_bytes.substr(end - block, 5) == "COMNT") end -= block;
    return file_bytes.substr(0, end);
  }
  return file_bytes;
}

void WriteScreenFileLine(DosTextReader& reader, const ScreenFileWriter& out) {
  std::string pending;
  while (reader.ReadLinePart(pending, kScreenPiece)) {
    if (pending.empty()) continue;
    std::size_t head = out.safe_head ? out.safe_head(pending) : pending.size();
    if (head == 0) {
      // A piece twice as long without a safe place is written as it is.
      if (pending.size() < 2 * kScreenPiece) continue;
      head = pending.size();
    }
    out.write(std::string_view(pending).substr(0, head));
    pending.erase(0, head);
  }
  out.write(pending);
}

void DrawScreenFile(DosTextReader& reader, const PcConsole& console, const ScreenFileWriter& out) {
  bool switched = false;
  while (!reader.AtEnd()) {
    out.write("\r");
    WriteScreenFileLine(reader, out);
    if (!switched && console.CursorRow() == kSwitchRow) {
      switched = true;
      out.fifty_rows();
    }
  }
}

void DrawScreenFile(DosTextReader& reader, PcConsole& console, AnsiSys& device) {
  std::vector<std::uint8_t> saved(PcConsole::kVideoBytes);
  ScreenFileWriter out;
  out.write = [&device](std::string_view piece) { device.Write(piece); };
  out.fifty_rows = [&console, &saved] {
    const int column = console.CursorColumn();
    console.SaveVideo(saved.data(), saved.size());
    console.SetRows(50);
    console.SetWindow(1, 1, PcConsole::kColumns, 50);
    console.RestoreVideo(saved.data(), saved.size());
    // The mode switch homed the cursor; the drawing goes on where it was, so
    // that lines placed by relative moves do not overwrite the top rows.
    console.SetCursor(kSwitchRow, column);
  };
  DrawScreenFile(reader, console, out);
}

void DrawAsArtist(std::string_view file_bytes, PcConsole& console) {
  console.SetRows(50);
  AnsiSys device(console);
  for (const ArtLine& line : SplitArt(ArtBytes(file_bytes))) {
    device.Write(line.text);
    device.Write(line.line_feed ? "\r\n" : "\r");
  }
}

int RowsDrawn(const PcConsole& console) {
  int rows = 0;
  for (int row = 1; row <= console.Rows(); ++row) {
    for (int column = 1; column <= PcConsole::kColumns; ++column) {
      if (console.CharAt(row, column) != ' ' || console.AttrAt(row, column) != 0x07) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

bool CollapsesUnderDoorRule(std::string_view file_bytes) {
  PcConsole door(25);
  AnsiSys device(door);
  DosTextReader reader(std::string(file_bytes), /*lone_lf_ends_line=*/false);
  DrawScreenFile(reader, door, device);
  PcConsole artist;
  DrawAsArtist(file_bytes, artist);
  return RowsDrawn(door) < RowsDrawn(artist);
}

DoorReadyArt MakeDoorReady(std::string_view file_bytes) {
  PcConsole console(50);
  AnsiSys device(console);
  DoorReadyArt ready;
  std::string body;
  std::vector<ArtLine> lines = SplitArt(ArtBytes(file_bytes));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ArtLine& line = lines[i];
    int row = console.CursorRow();
    ready.rows = std::max(ready.rows, row);
    body += CursorTo(row, console.CursorColumn());
    body += line.text;
    body += "\r\n";
    device.Write(line.text);
    ready.rows = std::max(ready.rows, console.CursorRow());
    if (line.line_feed && console.CursorRow() == PcConsole::kMaxRows && i + 1 < lines.size()) {
      // The artist's terminal scrolls here; the door's console cannot.
      ready.cut_off = true;
      break;
    }
    device.Write(line.line_feed ? "\r\n" : "\r");
  }
  ready.text = "\x1b[0m";
  if (ready.rows > kSwitchRow) ready.text += CursorTo(kSwitchRow, 1) + "\r\n";
  ready.text += body;
  return ready;
}

}  // namespace natter
