// The door's command line and the session set-up around it: three passes over the
// parameters, placed around the configuration load and the door file so that /C:
// picks the configuration, /N: and /D: pick the door file, and the caller's facts
// given on the command line override the door file's.
#include "door/intake/command_line.h"

#include <algorithm>
#include <cstdlib>

#include "config/configuration.h"
#include "door/intake/door_files.h"
#include "door/screens/color_codes.h"
#include "door/screens/screen.h"
#include "door/screens/session_clock.h"
#include "door/screens/text_helpers.h"
#include "platform/console/terminal.h"
#include "platform/pc/dos_files.h"

namespace natter {
namespace {

constexpr std::size_t kMaxConfigName = 60;
constexpr std::size_t kMaxUserName = 25;

std::string FirstChar(std::string_view text) { return std::string(text.substr(0, 1)); }

std::string Cut(std::string text, std::size_t size) {
  if (text.size() > size) text.resize(size);
  return text;
}

// Lets the sysop watch the start-up lines as they come, before the next step
// clears or overwrites them.
void ShowLocal(DoorState& s) {
  if (s.terminal != nullptr) s.terminal->Render();
}

// One pass: each word upper-cased, its first three characters compared with the
// pass's options. `handle` gets the option, its argument and the word's index, and
// answers how many following words it used up.
template <typename Handler>
void Pass(const std::vector<std::string>& words, Handler handle) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string word = UpperCase(words[i]);
    const std::string option = word.substr(0, 3);
    const std::string argument = word.size() > 3 ? word.substr(3) : std::string();
    i += handle(word, option, argument, i);
  }
}

void FirstPass(DoorState& s, const std::vector<std::string>& words) {
  Pass(words,
       [&](const std::string& word, const std::string& option, const std::string& argument,
           std::size_t) -> std::size_t {
         if (word == "/PAGE") s.session.PageRequested = true;
         if (option == "/C:") s.ConfigFileName = Cut(argument, kMaxConfigName);
         return 0;
       });
}

void SecondPass(DoorState& s, const std::vector<std::string>& words) {
  Pass(words,
       [&](const std::string&, const std::string& option, const std::string& argument,
           std::size_t) -> std::size_t {
         if (option == "/N:") {
           s.session.Node = FirstChar(argument);
           s.session.NodeNumber = WholeNodeNumber(argument);
         }
         if (option == "/D:") s.config.Doortype = FirstChar(argument);
         return 0;
       });
}

void ThirdPass(DoorState& s, const std::vector<std::string>& words) {
  Pass(words,
       [&](const std::string&, const std::string& option, const std::string& argument,
           std::size_t i) -> std::size_t {
         SessionInfo& session = s.session;
         if (option == "/F:") {
           // The test for a last name looks at the word as typed; a word with a "/" is
           // taken to be the next option.
           if (i + 1 < words.size() && words[i + 1].find('/') == std::string::npos) {
             session.UserName = Cut(argument + " " + UpperCase(words[i + 1]), kMaxUserName);
             return 1;
           }
           session.UserName = Cut(argument, kMaxUserName);
         } else if (option == "/G:") {
           session.AnsiMode = !argument.empty() && (argument[0] == 'Y' || argument[0] == '1');
         } else if (option == "/P:") {
           session.ComPort = static_cast<std::uint8_t>(OptionNumber(argument));
         } else if (option == "/T:") {
           const auto minutes = static_cast<std::uint16_t>(OptionNumber(argument));
           session.SecondsLeft = static_cast<std::int32_t>(minutes) * 60;
         } else if (option == "/B:") {
           session.BaudRate = OptionNumber(argument);
         }
         return 0;
       });
}

constexpr std::string_view kDoorfileOption = "--doorfile";
constexpr std::string_view kConfigOption = "--config";

// The value that a path option at words[i] names, and how many words it takes;
// 0 when words[i] is no path option.
std::size_t PathOption(const std::vector<std::string>& words, std::size_t i, std::string_view* name,
                       std::string* value) {
  const std::string& word = words[i];
  for (std::string_view option : {kDoorfileOption, kConfigOption}) {
    *name = option;
    if (word == option && i + 1 < words.size()) {
      *value = words[i + 1];
      return 2;
    }
    if (word.size() > option.size() && word.starts_with(option) && word[option.size()] == '=') {
      *value = word.substr(option.size() + 1);
      return 1;
    }
  }
  return 0;
}

// Takes the path options off the front of words, into s.
std::vector<std::string> TakePathOptions(DoorState& s, const std::vector<std::string>& words) {
  std::size_t i = 0;
  std::string_view name;
  std::string value;
  while (i < words.size()) {
    const std::size_t used = PathOption(words, i, &name, &value);
    if (used == 0) break;
    (name == kDoorfileOption ? s.DoorFileGiven : s.ConfigFileName) = value;
    i += used;
  }
  return {words.begin() + static_cast<std::ptrdiff_t>(i), words.end()};
}

bool IsDosOption(const std::string& word) {
  const std::string upper = UpperCase(word);
  if (upper == "/PAGE") return true;
  static constexpr std::string_view kOptions[] = {
      "/C:", "/N:", "/D:", "/F:", "/G:", "/P:", "/T:", "/B:"};
  for (std::string_view option : kOptions)
    if (upper.starts_with(option)) return true;
  return false;
}

}  // namespace

FrontRequest FindFrontRequest(const std::vector<std::string>& args) {
  const std::vector<std::string> words = CommandWords(args);
  std::string_view name;
  std::string value;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--help" || word == "-h" || word == "-?" || word == "/?")
      return FrontRequest::kHelp;
    if (word == "--version") return FrontRequest::kVersion;
    if (const std::size_t used = PathOption(words, i, &name, &value); used > 0) {
      i += used - 1;
      continue;
    }
    if (!IsDosOption(word)) break;
    // The last name that may follow the first name belongs to /F:.
    if (UpperCase(word).starts_with("/F:") && i + 1 < words.size() &&
        words[i + 1].find('/') == std::string::npos)
      ++i;
  }
  return FrontRequest::kDoor;
}

std::vector<std::string> TakeOutsidePaths(DoorState& s, const std::vector<std::string>& args) {
  for (auto [variable, field] : {std::pair{"NATTER_CONFIG", &s.ConfigFileName},
                                 std::pair{"NATTER_DOORFILE", &s.DoorFileGiven}}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') *field = value;
  }
  // Options given as arguments of their own keep their blanks; a command line
  // handed over as one argument is looked at again once split into words.
  return TakePathOptions(s, CommandWords(TakePathOptions(s, args)));
}

std::vector<std::string> CommandWords(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const std::string& arg : args) {
    std::size_t pos = 0;
    while (pos < arg.size()) {
      const std::size_t start = arg.find_first_not_of(" \t", pos);
      if (start == std::string::npos) break;
      std::size_t end = arg.find_first_of(" \t", start);
      if (end == std::string::npos) end = arg.size();
      words.push_back(Cut(arg.substr(start, end - start), kMaxText));
      pos = end;
    }
  }
  return words;
}

std::int32_t OptionNumber(std::string_view argument) {
  const std::size_t start = argument.find_first_not_of(' ');
  if (start == std::string_view::npos) return 0;
  std::int32_t value = 0;
  return ParseDosNumber(argument.substr(start), &value) ? value : 0;
}

bool SetUpSession(DoorState& s) {
  s.ConfigFileName = "NATTER1.CFG";
  s.DoorFileGiven.clear();
  const std::vector<std::string> words = TakeOutsidePaths(s, s.Args);
  s.session.Node.clear();
  s.session.NodeNumber = 0;
  s.session.PageRequested = false;

  FirstPass(s, words);

  s.console.Write("Reading in Config : \r\n");
  ShowLocal(s);
  const bool loaded =
      LoadConfiguration(s.config, s.console, s.ConfigFileName, s.session.UserName, *s.clock);
  s.console.Write(loaded ? "TRUE\r\n" : "FALSE\r\n");

  SecondPass(s, words);

  s.console.Write("Reading in Door File\r\n");
  ShowLocal(s);
  ReadDoorFile(s);

  ThirdPass(s, words);

  StartSessionClock(s);
  SessionInfo& session = s.session;
  session.UserName = Cut(NameCase(session.UserName), kMaxUserName);

  std::int8_t& column = s.config.UserNamePos.Column;
  if (column <= 0) {
    const int centred =
        std::abs(static_cast<int>(column)) - static_cast<int>(session.UserName.size()) / 2;
    column = static_cast<std::int8_t>(static_cast<std::uint8_t>(centred & 0xFF));
  }

  std::size_t widest = 0;
  for (const std::string* message :
       {&s.config.WelcomeMessage, &s.config.ExitMessage, &s.config.DropToDosMessage})
    widest = std::max(widest, ExpandMacros(s, *message).size());
  s.StatusWidth = static_cast<std::uint8_t>(std::min<std::size_t>(widest, 255));
  return true;
}

GivenOnCommandLine PeekCommandLine(const std::vector<std::string>& args) {
  GivenOnCommandLine given;
  Pass(CommandWords(args),
       [&](const std::string&, const std::string& option, const std::string& argument,
           std::size_t) -> std::size_t {
         if (option == "/N:") given.NodeNumber = WholeNodeNumber(argument);
         if (option == "/P:") {
           given.HasPort = true;
           given.ComPort = static_cast<std::uint8_t>(OptionNumber(argument));
         }
         return 0;
       });
  return given;
}

void DetectAnsiIfUndecided(DoorState& s) {
  if (!s.session.AnsiMode) s.session.AnsiMode = DetectAnsi(s, s.session.ComPort);
}

}  // namespace natter
