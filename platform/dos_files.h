// DOS file names on Linux and the reader of DOS text files.
//
// A DOS name uses backslashes (slashes work too), may start with a drive letter
// ("C:", dropped), and every part of it is found whatever its case, so DOOR.SYS
// finds door.sys. Wildcards * and ? match with DOS rules, case-insensitively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace natter {

class Clock;

// The Linux path for a DOS name: each part that exists in some case is taken in
// the case found; parts that do not exist are kept as given.
std::string LinuxPath(std::string_view dos_name);

// True when the file can be opened for reading. An empty name answers false.
bool FileExists(std::string_view dos_name);

// The directory entries (bare names, any kind of entry but "." and "..") that match
// a DOS wildcard pattern, in directory order. Within a name or extension part * is
// any run of characters and ? one character; a pattern with a dot matches the name
// and the extension apart, so "*.*" matches every name.
std::vector<std::string> MatchWildcard(std::string_view dos_pattern);
bool WildcardMatches(std::string_view pattern, std::string_view name);

// A name that exists comes back unchanged; a pattern with matches gives one of
// them picked at random (seeded from the clock's time of day), with the directory
// part of the pattern in front; otherwise the pattern itself.
std::string PickRandomFile(std::string_view dos_pattern, const Clock& clock);

// Opens a file by DOS name for appending, creating it (0644) when missing, and
// returns its descriptor; a failure raises its run-time error (3, 5).
int OpenForAppend(std::string_view dos_name);

// A number in the forms of the file formats: an optional sign, then decimal digits
// or "$" and hexadecimal digits, in 32 bits. False for anything else.
bool ParseDosNumber(std::string_view token, std::int32_t* value);

// Reads DOS text: a line ends at CR and an LF right after it belongs to the line
// end; Ctrl-Z or the physical end ends the file; past the end lines are empty,
// numbers 0 and nothing fails. With lone_lf_ends_line (door files, configuration
// files written on Linux) a lone LF ends a line too; otherwise it is a character.
class DosTextReader {
 public:
  DosTextReader(std::string bytes, bool lone_lf_ends_line);

  // Opens a file by its DOS name; a file that cannot be opened or read raises the
  // run-time error for the failure (2, 3, 5, 100).
  static DosTextReader Open(std::string_view dos_name, bool lone_lf_ends_line);

  bool AtEnd() const;
  // The next line cut to capacity characters; the rest of that line is skipped.
  std::string ReadLine(std::size_t capacity = 255);
  void SkipLine();
  // Skips every byte of code 32 or less (line ends included), takes the run of
  // bytes above 32 as the token and skips the rest of that line. A token that is
  // not a number raises run-time error 106; the end of the file gives 0.
  std::int32_t ReadNumber();

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;  // the first Ctrl-Z, or the size
  bool lone_lf_ends_line_;
};

}  // namespace natter
