// The door information files a board writes before it starts the door: CHAIN.TXT,
// DORINFOn.DEF, DOOR.SYS, SFDOORS.DAT and CALLINFO.BBS. Each format is a table of
// line rules, read from the top; only the lines the table names are read, and a
// file that ends early gives empty text, 0 and false for the lines it lacks.
// DOOR32.SYS, read line by line rather than by such a table, has its own file.
//
// Boards on Linux write these files with LF line ends, so a lone LF ends a line
// here as CR and CR LF do.
#include "door/intake/door_files.h"

#include <utility>
#include <vector>

#include "door/intake/door32_file.h"
#include "platform/ascii.h"
#include "platform/diagnostics.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/run_error.h"

namespace natter {
namespace {

constexpr std::size_t kWholeLine = 255;
constexpr std::size_t kMaxUserName = 25;
constexpr std::size_t kMaxLocation = 40;

enum class Read {
  kPass,        // read and ignored
  kNumberDrop,  // a number, validated and dropped
  kNumber,      // a number, kept in the field's width
  kMinutes,     // a number of minutes, low 16 bits, into SecondsLeft
  kText,        // the first `width` characters
  kPortDigit,   // the fourth character as a digit ("COM2")
  kFlag,        // true when the first character is exactly `flag`
};

enum class Into {
  kNothing,
  kUserName,
  kFirstName,
  kLastName,
  kLocation,
  kNode,
  kComPort,
  kBaudRate,
  kSecondsLeft,
  kAnsiMode
};

struct Rule {
  int lines;  // how many consecutive lines follow this rule
  Read read;
  Into into = Into::kNothing;
  std::size_t width = kWholeLine;
  char flag = 0;
};

constexpr Rule Pass(int lines) { return {lines, Read::kPass}; }
constexpr Rule Drop(int lines) { return {lines, Read::kNumberDrop}; }
constexpr Rule Number(Into into) { return {1, Read::kNumber, into}; }
constexpr Rule Text(Into into, std::size_t width) { return {1, Read::kText, into, width}; }
constexpr Rule Flag(char flag) { return {1, Read::kFlag, Into::kAnsiMode, 0, flag}; }
constexpr Rule Minutes() { return {1, Read::kMinutes, Into::kSecondsLeft}; }
constexpr Rule PortDigit() { return {1, Read::kPortDigit, Into::kComPort}; }

struct Format {
  char letter;
  const char* stem;  // with its leading backslash
  const char* extension;
  std::vector<Rule> rules;
};

const Format kFormats[] = {
    {'C',
     "\\CHAIN",
     ".TXT",
     {Drop(1), Text(Into::kUserName, kMaxUserName), Pass(2), Drop(1), Pass(3), Drop(3), Pass(2),
      Flag('T'), Pass(1), Number(Into::kSecondsLeft), Pass(3), Number(Into::kBaudRate),
      Number(Into::kComPort), Pass(4), Drop(4), Pass(1)}},
    {'D',
     "\\DORINFO",
     ".DEF",
     {Pass(3), PortDigit(), Pass(2), Text(Into::kFirstName, kWholeLine),
      Text(Into::kLastName, kWholeLine), Text(Into::kLocation, kMaxLocation), Flag('1'), Drop(1),
      Minutes(), Pass(1)}},
    {'G',
     "\\DOOR",
     ".SYS",
     {PortDigit(), Number(Into::kBaudRate), Drop(1), Text(Into::kNode, kWholeLine), Pass(5),
      Text(Into::kUserName, kMaxUserName), Text(Into::kLocation, kMaxLocation), Pass(3), Drop(2),
      Pass(1), Number(Into::kSecondsLeft), Drop(1), Flag('G'), Drop(1), Pass(4), Drop(1), Pass(1),
      Drop(4)}},
    {'S',
     "\\SFDOORS",
     ".DAT",
     {Drop(1), Text(Into::kUserName, kMaxUserName), Pass(2), Number(Into::kComPort), Minutes(),
      Pass(2), Flag('T'), Drop(3), Pass(7)}},
    {'W',
     "\\CALLINF",
     ".BBS",
     {Text(Into::kUserName, kMaxUserName), Pass(8), Text(Into::kLocation, kMaxLocation), Drop(1),
      Minutes(), Flag('C'), Pass(1), Drop(1), Pass(14), Drop(1), Pass(1), Drop(2), Pass(2),
      PortDigit(), Pass(7)}},
};

const Format* FindFormat(char letter) {
  for (const Format& format : kFormats)
    if (format.letter == letter) return &format;
  return nullptr;
}

char DoorLetter(const DoorState& s) {
  if (s.config.Doortype.empty()) return 0;
  return AsciiUpper(s.config.Doortype[0]);
}

void StoreNumber(SessionInfo& session, Into into, std::int32_t value) {
  switch (into) {
    case Into::kComPort:
      session.ComPort = static_cast<std::uint8_t>(value);
      break;
    case Into::kBaudRate:
      session.BaudRate = value;
      break;
    case Into::kSecondsLeft:
      session.SecondsLeft = value;
      break;
    default:
      break;
  }
}

void StoreText(SessionInfo& session, Into into, const std::string& text, std::string& first_name) {
  switch (into) {
    case Into::kUserName:
      session.UserName = text;
      break;
    case Into::kLocation:
      session.Location = text;
      break;
    case Into::kNode:
      // The field keeps one character; the console's node is the whole line's.
      session.Node = text.substr(0, 1);
      TakeFileNodeNumber(session, WholeNodeNumber(text));
      break;
    case Into::kFirstName:
      first_name = text;
      break;
    case Into::kLastName: {
      std::string name = first_name + " " + text;
      if (name.size() > kMaxUserName) name.resize(kMaxUserName);
      session.UserName = name;
      break;
    }
    default:
      break;
  }
}

void ReadLineByRule(DosTextReader& reader, const Rule& rule, SessionInfo& session,
                    std::string& first_name) {
  switch (rule.read) {
    case Read::kPass:
      reader.SkipLine();
      break;
    case Read::kNumberDrop:
      reader.ReadNumber();
      break;
    case Read::kNumber:
      StoreNumber(session, rule.into, reader.ReadNumber());
      break;
    case Read::kMinutes: {
      const auto minutes = static_cast<std::uint16_t>(reader.ReadNumber());
      session.SecondsLeft = static_cast<std::int32_t>(minutes) * 60;
      break;
    }
    case Read::kText:
      StoreText(session, rule.into, reader.ReadLine(rule.width), first_name);
      break;
    case Read::kPortDigit: {
      const std::string line = reader.ReadLine(kWholeLine);
      const bool digit = line.size() >= 4 && line[3] >= '0' && line[3] <= '9';
      session.ComPort = digit ? static_cast<std::uint8_t>(line[3] - '0') : 0;
      break;
    }
    case Read::kFlag: {
      const std::string line = reader.ReadLine(1);
      session.AnsiMode = !line.empty() && line[0] == rule.flag;
      break;
    }
  }
}

// False when the file ends before the caller's time.
bool ReadFormat(DosTextReader& reader, const Format& format, SessionInfo& session) {
  std::string first_name;
  bool time_given = true;
  for (const Rule& rule : format.rules)
    for (int i = 0; i < rule.lines; ++i) {
      if (rule.read == Read::kMinutes || rule.into == Into::kSecondsLeft)
        time_given = !reader.AtEnd();
      ReadLineByRule(reader, rule, session, first_name);
    }
  return time_given;
}

}  // namespace

int WholeNodeNumber(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return 0;
  const std::size_t end = text.find_last_not_of(" \t") + 1;
  int node = 0;
  for (const char c : text.substr(start, end - start)) {
    if (c < '0' || c > '9') return 0;
    node = node * 10 + (c - '0');
    if (node > kMaxNode) return 0;
  }
  return node;
}

void TakeFileNodeNumber(SessionInfo& session, int node) {
  if (session.NodeNumber == 0) session.NodeNumber = node;
}

std::string DoorFileName(DoorState& s) {
  const char letter = DoorLetter(s);
  const Format* format = FindFormat(letter);
  if (format == nullptr && letter != kDoor32Letter) return {};
  if (letter == 'W' && s.session.Node.empty()) s.session.Node.assign(1, 'O');
  if (!s.DoorFileGiven.empty()) return s.DoorFileGiven;
  // No directory means the door's working directory, not the root a DOS drive's
  // empty path would give.
  const bool here = s.config.DoorfilePath.empty();
  if (format == nullptr) return s.config.DoorfilePath + (here ? kDoor32Name + 1 : kDoor32Name);
  const char* stem = here ? format->stem + 1 : format->stem;
  return s.config.DoorfilePath + stem + s.session.Node + format->extension;
}

namespace {

// A missing door file says where it was looked for: the board may have written it
// somewhere else.
DosTextReader OpenDoorFile(const std::string& name) {
  try {
    return DosTextReader::Open(name, true, FileRule::kDropFile);
  } catch (RunError& error) {
    if (error.code == run_error::kFileNotFound) error.detail += ": not in " + DirectoryOf(name);
    throw;
  }
}

}  // namespace

void ReadDoorFile(DoorState& s) {
  const std::string name = DoorFileName(s);
  if (name.empty()) return;
  DosTextReader reader = OpenDoorFile(name);
  const bool time_given = DoorLetter(s) == kDoor32Letter
                              ? ReadDoor32(reader, s.session)
                              : ReadFormat(reader, *FindFormat(DoorLetter(s)), s.session);
  // The caller then has no time, and the chat ends as it begins: the board's log
  // says why.
  if (!time_given) Diagnose(name + " ends before the caller's time: the chat ends at once");
}

void ReadDoorFileText(DoorState& s, char letter, std::string bytes) {
  if (letter == kDoor32Letter) {
    DosTextReader reader(std::move(bytes), true);
    ReadDoor32(reader, s.session);
    return;
  }
  const Format* format = FindFormat(letter);
  if (format == nullptr) return;
  DosTextReader reader(std::move(bytes), true);
  ReadFormat(reader, *format, s.session);
}

}  // namespace natter
