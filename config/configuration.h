// The configuration record shared by the door and the editor, and the reader and
// writer of its 35-line text file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace natter {

class Clock;
class DosTextReader;
class PcConsole;

struct BoxRect {
  std::uint8_t Top = 0, Left = 0, Bottom = 0, Right = 0;
  friend bool operator==(const BoxRect&, const BoxRect&) = default;
};

struct ScreenPos {
  std::uint8_t Row = 0, Column = 0;
  friend bool operator==(const ScreenPos&, const ScreenPos&) = default;
};

// The status line and user name positions are signed: a column of 0 or below asks
// for centring.
struct SignedScreenPos {
  std::int8_t Row = 0, Column = 0;
  friend bool operator==(const SignedScreenPos&, const SignedScreenPos&) = default;
};

// The fields in file order. The editor keeps 255 characters of every text field;
// the door keeps file names whole too, but only 40 characters of a status message
// and 60 of the door type.
struct Configuration {
  std::string DoorfilePath;          // 1
  std::string Doortype;              // 2
  std::string WelcomeMessage;        // 3
  std::string DropToDosMessage;      // 4
  std::string ExitMessage;           // 5
  std::uint8_t SysopLowerColor = 0;  // 6
  std::uint8_t SysopUpperColor = 0;  // 7
  std::uint8_t UserLowerColor = 0;   // 8
  std::uint8_t UserUpperColor = 0;   // 9
  bool Scrolling = false;            // 10
  std::string AnsiScreen;            // 11
  std::string BackupConfig;          // 12
  std::string ReservedFlag;          // 13
  std::string Logfile;               // 14
  std::uint8_t SplitLineColor = 0;   // 15
  std::uint8_t SplitLineChar = 0;    // 16
  BoxRect SysopBoxRect;              // 17-20
  BoxRect UserBoxRect;               // 21-24
  ScreenPos TimeEnteredPos;          // 25-26
  ScreenPos CurrentTimePos;          // 27-28
  std::uint8_t TimeColor = 0;        // 29
  SignedScreenPos StatusLinePos;     // 30-31
  std::uint8_t StatusLineColor = 0;  // 32
  SignedScreenPos UserNamePos;       // 33-34
  std::uint8_t UserNameColor = 0;    // 35
  friend bool operator==(const Configuration&, const Configuration&) = default;
};

enum class ConfigCapacity { kDoor, kEditor };
constexpr std::size_t kDoorMessageLength = 40;
constexpr std::size_t kDoorDoortypeLength = 60;

// The values the editor gives a new file.
Configuration NewFileConfiguration();

// Reads the 35 lines into config with the capacities of the door or the editor.
// A bad number raises run-time error 106. The door keeps nothing of ReservedFlag.
// False when the file ended before its last line.
bool ReadConfiguration(DosTextReader& reader, Configuration& config, ConfigCapacity capacity);

// The file text the editor writes: 35 lines, each ended by CR LF.
std::string FormatConfigFile(const Configuration& config);

// The door's load: clears the local screen, resolves a wildcard name, answers false
// (nothing changed) when there is no such file, otherwise reads the file and
// centres the user-name column when a user name is known.
bool LoadConfiguration(Configuration& config, PcConsole& local_screen, std::string_view name,
                       std::string_view user_name, const Clock& clock);

// The editor's read (the caller has checked that the file exists) and its save,
// which writes a temporary file beside the old one, flushes it to disk and renames
// it over the old one, so a failed save leaves the old file whole. The temporary
// name is short whatever the file's name, and what an earlier save that was killed
// left behind is removed. In a directory the saver may not write, a file they may
// write is rewritten in place. The old file's permissions and owner are kept, a
// file its permissions keep the saver from writing is refused (5), and a symbolic
// link is followed. Both readers take a lone LF as a line end too. Failures raise
// their run-time error (2, 3, 5, 101, 106).
// False when the file ended before its last line.
bool ReadConfigFile(Configuration& config, std::string_view name);
// Why the door would refuse the file just read into config, as its report would
// say it ("" when it would take it): a file that ends before its last line, or
// without the log's or the screen's name.
std::string ConfigFileProblem(const Configuration& config, bool whole, std::string_view name);
void WriteConfigFile(const Configuration& config, std::string_view name);

}  // namespace natter
