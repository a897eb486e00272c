// The command line in three passes around the configuration and the door file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_state.h"

namespace natter {

bool SetUpSession(DoorState& s);

// What the command line alone says, for what is settled before the session is
// (where the sysop's console goes): the port of the last /P: (a COM number, which
// overrides any door file) and the whole number of the last /N: (0 when there is
// none, or it is no node number).
struct GivenOnCommandLine {
  bool HasPort = false;
  std::uint8_t ComPort = 0;
  int NodeNumber = 0;
};
GivenOnCommandLine PeekCommandLine(const std::vector<std::string>& args);
void DetectAnsiIfUndecided(DoorState& s);

// The parameters as words: boards may hand the whole line over as one argument,
// so every argument is split again at blanks and tabs.
std::vector<std::string> CommandWords(const std::vector<std::string>& args);

// Words that ask for something other than the door, looked for among the options
// at the front of the command line: the help (--help, -h, -?, /?) or the version
// (--version). The look stops at the first word that is no option of the door's.
enum class FrontRequest { kDoor, kHelp, kVersion };
FrontRequest FindFrontRequest(const std::vector<std::string>& args);

// The door file's and the configuration's paths as a board on Linux gives them:
// NATTER_DOORFILE and NATTER_CONFIG, then --doorfile PATH and --config PATH (or
// --doorfile=PATH) at the front of the command line. Returns the words left for
// the DOS-style passes.
std::vector<std::string> TakeOutsidePaths(DoorState& s, const std::vector<std::string>& args);

// A numeric option argument: leading blanks skipped, then a sign and decimal
// digits or "$" and hexadecimal digits in 32 bits; anything else gives 0.
std::int32_t OptionNumber(std::string_view argument);

}  // namespace natter
