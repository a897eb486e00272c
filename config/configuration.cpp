// The configuration record: its new-file values, how its 35 lines are read with
// the door's or the editor's capacities, and the text the editor writes.
#include "config/configuration.h"

#include "platform/pc/dos_files.h"

namespace natter {

namespace {

// Turns the positional text of the configuration file into a record and back. Lines carry no keys,
// so the reader and the formatter must take the fields in the same order, and a field added to one
// needs the same place in the other. Numbers are reduced to their low 8 bits on the way in, while
// text is limited by a capacity set that depends on who reads. A separate routine fills a record
// with starting values without touching a file.
std::uint8_t Low8(std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::int8_t SignedLow8(std::int32_t value) { return static_cast<std::int8_t>(Low8(value)); }

// Just the first character counts, so "Yes" is true, while " Y" with a leading blank, an empty
// line or any other letter is false.
bool ReadFlag(DosTextReader& reader) {
  const std::string head = reader.ReadLine(3);
  return !head.empty() && (head[0] == 'Y' || head[0] == 'y');
}

// Never an error: whatever is not a number gives code 0.
std::uint8_t ReadSplitLineChar(DosTextReader& reader) {
  const std::string line = reader.ReadLine(3);
  // The view points into line, which must stay alive until the number is parsed. Leading blanks
  // are dropped by hand here, so " 65" gives 65.
  std::string_view head = line;
  while (!head.empty() && head.front() == ' ') head.remove_prefix(1);
  std::int32_t value = 0;
  return ParseDosNumber(head, &value, NumberRange::kLowBits) ? Low8(value) : 0;
}

struct Capacities {
  std::size_t doortype, message, file_name, reserved;
};

// The door keeps file names whole as the editor does: a name cut short would be
// another file, or none.
Capacities CapacitiesOf(ConfigCapacity capacity) {
  if (capacity == ConfigCapacity::kDoor) return {kDoorDoortypeLength, kDoorMessageLength, 255, 3};
  return {255, 255, 255, 255};
}

}  // namespace

Configuration NewFileConfiguration() {
  // The door file path and the three messages are not set below and stay empty.
  Configuration c;
  c.Doortype = "N";
  c.SysopLowerColor = c.SysopUpperColor = c.UserLowerColor = c.UserUpperColor = 1;
  c.Scrolling = false;
  c.AnsiScreen = "NATTER.ANS";
  c.BackupConfig = "NATTER.BAK";
  c.ReservedFlag = "N";
  c.Logfile = "NATTER.LOG";
  c.SplitLineColor = 1;
  c.SplitLineChar = 32;
  c.SysopBoxRect = {1, 1, 2, 2};
  c.UserBoxRect = {1, 1, 2, 2};
  c.TimeEnteredPos = {1, 1};
  c.CurrentTimePos = {1, 1};
  c.TimeColor = 1;
  c.StatusLinePos = {1, 1};
  c.StatusLineColor = 1;
  c.UserNamePos = {1, 1};
  c.UserNameColor = 1;
  return c;
}

bool ReadConfiguration(DosTextReader& reader, Configuration& config, ConfigCapacity capacity) {
  const Capacities cap = CapacitiesOf(capacity);
  // Only the low 8 bits are kept, so a number of any length has them.
  auto number = [&reader] { return Low8(reader.ReadNumber(NumberRange::kLowBits)); };
  // The low byte is reread as two's complement, so both -1 and 255 come out as -1.
  auto signed_number = [&reader] { return SignedLow8(reader.ReadNumber(NumberRange::kLowBits)); };

  config.DoorfilePath = reader.ReadLine(cap.file_name);
  config.Doortype = reader.ReadLine(cap.doortype);
  config.WelcomeMessage = reader.ReadLine(cap.message);
  config.DropToDosMessage = reader.ReadLine(cap.message);
  config.ExitMessage = reader.ReadLine(cap.message);
  config.SysopLowerColor = number();
  config.SysopUpperColor = number();
  config.UserLowerColor = number();
  config.UserUpperColor = number();
  config.Scrolling = ReadFlag(reader);
  config.AnsiScreen = reader.ReadLine(cap.file_name);
  config.BackupConfig = reader.ReadLine(cap.file_name);
  config.ReservedFlag = reader.ReadLine(cap.reserved);
  // The door has no use for the reserved line: it is read past and not kept.
  if (capacity == ConfigCapacity::kDoor) config.ReservedFlag.clear();
  config.Logfile = reader.ReadLine(cap.file_name);
  config.SplitLineColor = number();
  config.SplitLineChar = ReadSplitLineChar(reader);
  for (BoxRect* box : {&config.SysopBoxRect, &config.UserBoxRect}) {
    box->Top = number();
    box->Left = number();
    box->Bottom = number();
    box->Right = number();
  }
  for (ScreenPos* pos : {&config.TimeEnteredPos, &config.CurrentTimePos}) {
    pos->Row = number();
    pos->Column = number();
  }
  config.TimeColor = number();
  config.StatusLinePos.Row = signed_number();
  config.StatusLinePos.Column = signed_number();
  config.StatusLineColor = number();
  config.UserNamePos.Row = signed_number();
  config.UserNamePos.Column = signed_number();
  // Must be asked before the last read: afterwards a complete file may be at its end too, and
  // could not be told from a short one. The record has been overwritten even when the answer is
  // false.
  const bool whole = !reader.AtEnd();
  config.UserNameColor = number();
  return whole;
}

// Expects a record read with the editor's capacities: one read for the door has its reserved line
// emptied and its messages cut to 40 characters, and writing it would make that loss permanent.
std::string FormatConfigFile(const Configuration& c) {
  std::string out;
  // A text must hold no line break of its own, as that would push every later field down a line.
  auto line = [&out](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  auto unsigned_line = [&line](std::uint8_t value) { line(std::to_string(value)); };
  // Bytes from 128 up print as negatives: 255 becomes "-1".
  auto signed_line = [&line](std::uint8_t value) {
    line(std::to_string(static_cast<int>(static_cast<std::int8_t>(value))));
  };

  line(c.DoorfilePath);
  line(c.Doortype);
  line(c.WelcomeMessage);
  line(c.DropToDosMessage);
  line(c.ExitMessage);
  for (std::uint8_t v : {c.SysopLowerColor, c.SysopUpperColor, c.UserLowerColor, c.UserUpperColor})
    unsigned_line(v);
  line(c.Scrolling ? "Y" : "N");
  line(c.AnsiScreen);
  line(c.BackupConfig);
  line(c.ReservedFlag);
  line(c.Logfile);
  unsigned_line(c.SplitLineColor);
  unsigned_line(c.SplitLineChar);
  for (const BoxRect& box : {c.SysopBoxRect, c.UserBoxRect})
    for (std::uint8_t v : {box.Top, box.Left, box.Bottom, box.Right}) unsigned_line(v);
  for (const ScreenPos& pos : {c.TimeEnteredPos, c.CurrentTimePos}) {
    unsigned_line(pos.Row);
    unsigned_line(pos.Column);
  }
  unsigned_line(c.TimeColor);
  signed_line(static_cast<std::uint8_t>(c.StatusLinePos.Row));
  signed_line(static_cast<std::uint8_t>(c.StatusLinePos.Column));
  // Colors written signed still survive a round trip: 200 goes out as "-56", whose low 8 bits read
  // back as 200.
  signed_line(c.StatusLineColor);
  signed_line(static_cast<std::uint8_t>(c.UserNamePos.Row));
  signed_line(static_cast<std::uint8_t>(c.UserNamePos.Column));
  signed_line(c.UserNameColor);
  return out;
}

}  // namespace natter
