// DOOR32.SYS: comm type, handle, speed, board name, user record, real name, alias,
// security level, minutes left, emulation and node, one a line.
//
// Each field is its own line: a blank or missing line reads as empty text or 0
// and never shifts the lines below it, since the boards that write this file
// write every line.
#include "door/intake/door32_file.h"

#include <cstdint>
#include <cstdlib>

#include "door/intake/door_files.h"
#include "platform/pc/run_error.h"

namespace natter {
namespace {

constexpr std::size_t kMaxUserName = 25;
constexpr int kLocalComm = 0;
constexpr int kSerialComm = 1;
constexpr int kTelnetComm = 2;

// The first word of the next line: the run of bytes above the blank.
std::string LineWord(DosTextReader& reader) {
  const std::string line = reader.ReadLine();
  std::size_t start = 0;
  while (start < line.size() && static_cast<unsigned char>(line[start]) <= 32) ++start;
  std::size_t end = start;
  while (end < line.size() && static_cast<unsigned char>(line[end]) > 32) ++end;
  return line.substr(start, end - start);
}

std::int32_t WordNumber(const std::string& word) {
  std::int32_t value = 0;
  if (!word.empty() && !ParseDosNumber(word, &value)) RaiseRunError(run_error::kInvalidNumber);
  return value;
}

// The next line as a number; an empty line gives 0.
std::int32_t LineNumber(DosTextReader& reader) { return WordNumber(LineWord(reader)); }

bool Blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

void OfferLine(const std::string& setting) {
  if (setting.empty()) return;
  const char* given = std::getenv("NATTER_COM1");
  if (given == nullptr || *given == '\0') setenv("NATTER_COM1", setting.c_str(), 1);
}

}  // namespace

std::string Door32LineSetting(int comm_type, int handle) {
  // Boards that hand the caller over on standard input/output write -1.
  if (handle < 0) return {};
  if (comm_type == kTelnetComm) return "telnet-fd:" + std::to_string(handle);
  if (comm_type == kSerialComm) return "fd:" + std::to_string(handle);
  return {};
}

bool ReadDoor32(DosTextReader& reader, SessionInfo& session) {
  const std::int32_t comm_type = LineNumber(reader);
  const std::int32_t handle = LineNumber(reader);
  const std::int32_t speed = LineNumber(reader);
  reader.SkipLine();   // the board's name
  LineNumber(reader);  // the user's record
  const std::string real_name = reader.ReadLine(kMaxUserName);
  const std::string alias = reader.ReadLine(kMaxUserName);
  LineNumber(reader);  // the security level
  const bool time_given = !reader.AtEnd();
  const auto minutes = static_cast<std::uint16_t>(LineNumber(reader));
  const std::int32_t emulation = LineNumber(reader);
  const std::string node_word = LineWord(reader);
  const std::int32_t node = WordNumber(node_word);

  // Every line is checked before any of it is used.
  session.ComPort = comm_type == kLocalComm ? 0 : 1;
  session.BaudRate = speed;
  session.UserName = Blank(real_name) ? alias : real_name;
  session.SecondsLeft = static_cast<std::int32_t>(minutes) * 60;
  session.AnsiMode = emulation >= 1;
  session.Node = node_word.empty() ? std::string() : std::to_string(node).substr(0, 1);
  TakeFileNodeNumber(session, node >= 1 && node <= kMaxNode ? node : 0);
  OfferLine(Door32LineSetting(comm_type, handle));
  return time_given;
}

}  // namespace natter
