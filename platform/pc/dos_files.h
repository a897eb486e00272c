// DOS file names on Linux and the reader of DOS text files.
//
// A DOS name uses backslashes (slashes work too), may start with a drive letter
// ("C:", dropped), and every part of it is found whatever its case, so DOOR.SYS
// finds door.sys. Wildcards * and ? match with DOS rules, case-insensitively.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace natter {

class Clock;

// The Linux path for a DOS name: each part that exists in some case is taken in
// the case found; parts that do not exist are kept as given.
std::string LinuxPath(std::string_view dos_name);

// The directory a DOS name is looked for in, as a whole Linux path, for reports
// that say where the door looked.
std::string DirectoryOf(std::string_view dos_name);

// The Linux path of a file the programs act on (own_files.h): as LinuxPath, but of
// the entries whose name differs from the last part only in case, the one that
// passes the checks; two that pass give an empty path with *refusal naming both.
std::string OwnFilePath(std::string_view dos_name, std::string* refusal);

// What a file read by DOS name is checked for.
enum class FileRule {
  kOwnFile,    // own_files.h, opened without following a link
  kOwnTarget,  // the same for the file a link leads to, a link followed only when
               // its owner may (LinkRefusal): nattercfg's files
  kDropFile,   // any regular file, a link followed only when it is the door's
               // user's or root's: the board's user writes the door files
};

// True when the file can be opened for reading. An empty name answers false.
bool FileExists(std::string_view dos_name);
// True when it is a regular file that can be opened for reading: what the text
// reader reads (a FIFO or a device is no such file).
bool RegularFileExists(std::string_view dos_name);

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

// Opens a file by DOS name (OwnFilePath) for appending, creating it with mode when
// missing, as an own file (OpenOwnFile): a symbolic link, a file that is not
// regular, one of another user or one others may change is refused with run-time
// error 5 and the reason ("NATTER.LOG: a symbolic link"); other failures raise their run-time
// error (3, 5). A disk without room for the new file answers -1, as no fault of
// the name that room would not mend. It never blocks: a FIFO is refused, and
// writes that cannot be made at once fail.
int OpenForAppend(std::string_view dos_name, mode_t mode = 0600);

// How far a number may reach: the 32 bits of a signed value (anything more is not
// a number), or any length of digits of which the low 32 bits are kept, for
// fields that keep only their low bits anyway.
enum class NumberRange { kInt32, kLowBits };

// A number in the forms of the file formats: an optional sign, then decimal digits
// or "$" and hexadecimal digits. False for anything else.
bool ParseDosNumber(std::string_view token, std::int32_t* value,
                    NumberRange range = NumberRange::kInt32);

// Reads DOS text as a stream, a block at a time, so that memory stays the same
// whatever the size of the file: a line ends at CR and an LF right after it belongs
// to the line end; Ctrl-Z or the physical end ends the file; past the end lines are
// empty, numbers 0 and nothing fails. With lone_lf_ends_line (door files,
// configuration files written on Linux) a lone LF ends a line too; otherwise it is
// a character.
class DosTextReader {
 public:
  // Reads the given bytes; name is what error reports call them.
  DosTextReader(std::string bytes, bool lone_lf_ends_line, std::string name = {});
  DosTextReader(DosTextReader&& other) noexcept;
  DosTextReader& operator=(DosTextReader&&) = delete;
  DosTextReader(const DosTextReader&) = delete;
  DosTextReader& operator=(const DosTextReader&) = delete;
  ~DosTextReader();

  // Opens a file by its DOS name, checked by rule. Only a regular file is read: a
  // FIFO or a device would block or never end, so it is refused as access denied
  // (5), as is a file the rule refuses ("NATTER1.CFG: writable by other users");
  // other failures raise the run-time error for them (2, 3, 5, 100).
  static DosTextReader Open(std::string_view dos_name, bool lone_lf_ends_line,
                            FileRule rule = FileRule::kOwnFile);
  // Reads a regular file already open for reading, and closes it at the end; name
  // is what error reports call it.
  static DosTextReader FromDescriptor(int fd, bool lone_lf_ends_line, std::string name);

  bool AtEnd();
  // The next line cut to capacity characters; the rest of that line is skipped.
  std::string ReadLine(std::size_t capacity = 255);
  // Appends at most max characters of the current line to piece, for lines read
  // whole however long they are. True while the line may go on; false once its
  // end (or the end of the file) has been read past.
  bool ReadLinePart(std::string& piece, std::size_t max);
  void SkipLine();
  // Skips every byte of code 32 or less (line ends included), takes the run of
  // bytes above 32 as the token and skips the rest of that line. A token that is
  // not a number raises run-time error 106, naming the file, the token's line and
  // the token; the end of the file gives 0.
  std::int32_t ReadNumber(NumberRange range = NumberRange::kInt32);

 private:
  int Peek();  // the next byte, or -1 at the end of the file
  bool Refill();
  void TakeLineEnd(unsigned char c);
  // Reads the rest of the line, keeping at most keep bytes in out (when given);
  // with stop_when_kept it stops there and answers true.
  bool Scan(std::string* out, std::size_t keep, bool stop_when_kept);

  std::string buffer_;
  std::size_t pos_ = 0;
  int fd_ = -1;
  std::size_t block_ = 0;  // how much one read asks for
  bool ended_ = false;     // Ctrl-Z or the physical end was reached
  bool lone_lf_ends_line_;
  std::string name_;
  long line_ = 1;
};

}  // namespace natter
