// DOS file names on Linux, DOS wildcards, and the reader of DOS text files.
#include "platform/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "platform/clock.h"
#include "platform/run_error.h"

namespace natter {

namespace {

// Turns DOS names into Linux paths, picks files by pattern, and reads CR-ended text from memory.
// File operations pass through LinuxPath, which settles the case of each part by scanning its
// directory, so the file system is searched again on every call. PickRandomFile tries the name
// itself first and falls back to MatchWildcard. The reader loads the whole file in Open, then
// ReadLine, SkipLine and ReadNumber advance one shared position, so the order of calls decides
// what each one sees.
constexpr unsigned char kCtrlZ = 26;
constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Folds ASCII letters only and ignores the locale; bytes above 127 must be equal to match.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Only a single ASCII letter before the colon counts as a drive, so "1:x" stays whole. The result
// is a view into the caller's characters.
std::string_view DropDrive(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name.remove_prefix(2);
  return name;
}

// The entry of dir named like part: the exact name when there is one, else the
// smallest of the names that differ only in case, so the choice does not depend on
// the order of the directory.
bool FindEntry(const std::string& dir, std::string_view part, std::string* found) {
  // An empty dir stands for the current directory, which is what LinuxPath passes for the first
  // part of a relative name.
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool any = false;
  while (dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == part) {
      *found = entry;
      any = true;
      break;
    }
    // An earlier candidate is replaced only by a smaller one: with Door.sys and door.sys present,
    // DOOR.SYS gives Door.sys, as 'D' sorts before 'd'.
    if (SameIgnoringCase(entry, part) && (!any || entry < *found)) {
      *found = entry;
      any = true;
    }
  }
  closedir(d);
  return any;
}

struct SplitName {
  std::string_view directory;  // with its last separator, as written
  std::string_view file;
};

// Both views point into dos_name and together make up all of it: "C:\ART\*.ANS" gives "C:\ART\"
// and "*.ANS", while "C:*.ANS" gives "C:" and "*.ANS".
SplitName SplitDirectory(std::string_view dos_name) {
  std::string_view rest = DropDrive(dos_name);
  std::size_t drive = dos_name.size() - rest.size();
  std::size_t cut = rest.find_last_of("\\/");
  if (cut == std::string_view::npos) return {dos_name.substr(0, drive), rest};
  return {dos_name.substr(0, drive + cut + 1), rest.substr(cut + 1)};
}

// Matches one part (name or extension) of a DOS name: * any run, ? one character.
bool PartMatches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Let the star take one more character and retry the pattern just after it.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Takes over fd and closes it on both the normal and the failing way out.
std::string ReadWholeFile(int fd, std::string_view dos_name) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may change errno. A directory opens for reading without
      // complaint and fails only here, with EISDIR.
      int err = errno;
      close(fd);
      RaiseRunError(err == EISDIR ? run_error::kAccessDenied : run_error::kDiskRead,
                    std::string(dos_name));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

}  // namespace

// Builds the path from left to right, each part looked up in the path made so far. With
// /doors/door.sys on disk, "C:\DOORS\DOOR.SYS" becomes "/doors/door.sys"; runs of separators
// shrink to one and a trailing one is dropped.
std::string LinuxPath(std::string_view dos_name) {
  std::string_view rest = DropDrive(dos_name);
  std::string path;
  if (!rest.empty() && IsSeparator(rest.front())) path = "/";
  bool resolving = true;  // once a part is missing, nothing below it can be looked up
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !IsSeparator(rest[i])) ++i;
    if (start == i) break;
    std::string_view part = rest.substr(start, i - start);
    std::string found;
    std::string name(part);
    // "." and ".." are copied without a lookup, and do not stop later parts from being resolved.
    if (resolving && part != "." && part != "..") {
      if (FindEntry(path, part, &found))
        name = found;
      else
        resolving = false;
    }
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
  }
  if (path.empty() && !rest.empty()) path = ".";
  return path;
}

bool FileExists(std::string_view dos_name) {
  if (dos_name.empty()) return false;
  // O_NONBLOCK keeps the open from waiting when the name is a FIFO with no writer.
  int fd = open(LinuxPath(dos_name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // A directory can be opened for reading too, so the type has to be checked apart.
  bool file = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return file;
}

bool WildcardMatches(std::string_view pattern, std::string_view name) {
  // A pattern without a dot matches the whole name; with one, the name part and the
  // extension part are matched apart, so "*.*" also matches a name without a dot.
  std::size_t pattern_dot = pattern.rfind('.');
  if (pattern_dot == std::string_view::npos) return PartMatches(pattern, name);
  // The last dot divides the name: "a.b.txt" has the base "a.b" and the extension "txt".
  std::size_t name_dot = name.rfind('.');
  std::string_view base = name_dot == std::string_view::npos ? name : name.substr(0, name_dot);
  std::string_view ext =
      name_dot == std::string_view::npos ? std::string_view{} : name.substr(name_dot + 1);
  return PartMatches(pattern.substr(0, pattern_dot), base) &&
         PartMatches(pattern.substr(pattern_dot + 1), ext);
}

std::vector<std::string> MatchWildcard(std::string_view dos_pattern) {
  std::vector<std::string> matches;
  SplitName split = SplitDirectory(dos_pattern);
  if (split.file.empty()) return matches;
  // Wildcards work in the last part only; in the directory they are looked up as ordinary
  // characters.
  std::string dir = LinuxPath(split.directory);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return matches;
  while (dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (WildcardMatches(split.file, entry)) matches.emplace_back(entry);
  }
  closedir(d);
  return matches;
}

std::string PickRandomFile(std::string_view dos_pattern, const Clock& clock) {
  if (FileExists(dos_pattern)) return std::string(dos_pattern);
  std::vector<std::string> matches = MatchWildcard(dos_pattern);
  if (matches.empty()) return std::string(dos_pattern);
  LocalTime now = clock.Now();
  // Milliseconds since midnight: 12:34:56.789 gives 45296789. The largest value, 86399999, fits an
  // int. Equal seeds with an equal list give the same pick.
  std::uint32_t seed = static_cast<std::uint32_t>(
      ((now.hour * 60 + now.minute) * 60 + now.second) * 1000 + now.millisecond);
  std::mt19937 generator(seed);
  std::uniform_int_distribution<std::size_t> pick(0, matches.size() - 1);
  // The directory of the pattern is kept: a bare name would be looked for in the
  // current directory and not be found.
  return std::string(SplitDirectory(dos_pattern).directory) + matches[pick(generator)];
}

// Leaves value untouched when it returns false; a sign or "$" with no digit after it is refused.
bool ParseDosNumber(std::string_view token, std::int32_t* value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  if (i >= token.size()) return false;
  std::uint64_t magnitude = 0;
  if (token[i] == '$') {
    ++i;
    if (i >= token.size()) return false;
    for (; i < token.size(); ++i) {
      char c = token[i];
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return false;
      magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
      // Checking after every digit keeps the 64-bit sum from overflowing, however long the token
      // is.
      if (magnitude > 0xFFFFFFFFull) return false;
    }
    // Hexadecimal gives the 32-bit pattern, so $FFFFFFFF is -1.
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    // Unsigned negation wraps: "-$1" becomes $FFFFFFFF, which is -1.
    if (negative) bits = 0u - bits;
    *value = static_cast<std::int32_t>(bits);
    return true;
  }
  for (; i < token.size(); ++i) {
    char c = token[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    // One more than the largest positive value passes here, so that "-2147483648" can be read; the
    // check after the loop refuses it without the minus.
    if (magnitude > 2147483648ull) return false;
  }
  if (!negative && magnitude > 2147483647ull) return false;
  *value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
  return true;
}

int OpenForAppend(std::string_view dos_name) {
  // Resolving the case first makes LOG.TXT append to an existing log.txt instead of creating a
  // second file.
  std::string path = LinuxPath(dos_name);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    RaiseRunError(RunErrorForErrno(errno, run_error::kAccessDenied, path), std::string(dos_name));
  }
  return fd;
}

DosTextReader::DosTextReader(std::string bytes, bool lone_lf_ends_line)
    : bytes_(std::move(bytes)), lone_lf_ends_line_(lone_lf_ends_line) {
  // Fixes end_ once; the reading methods stop there, so bytes from the Ctrl-Z on are never
  // returned.
  std::size_t z = bytes_.find(static_cast<char>(kCtrlZ));
  end_ = z == std::string::npos ? bytes_.size() : z;
}

DosTextReader DosTextReader::Open(std::string_view dos_name, bool lone_lf_ends_line) {
  std::string path = LinuxPath(dos_name);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    RaiseRunError(RunErrorForErrno(errno, run_error::kDiskRead, path), std::string(dos_name));
  }
  return DosTextReader(ReadWholeFile(fd, dos_name), lone_lf_ends_line);
}

bool DosTextReader::AtEnd() const { return pos_ >= end_; }

std::string DosTextReader::ReadLine(std::size_t capacity) {
  std::size_t start = pos_;
  while (pos_ < end_) {
    unsigned char c = static_cast<unsigned char>(bytes_[pos_]);
    if (c == kCr || (c == kLf && lone_lf_ends_line_)) break;
    ++pos_;
  }
  // The cut shortens only the result, as pos_ already stands at the line end. With capacity 1,
  // "ABC" gives "A" and the next call starts on the following line.
  std::string line = bytes_.substr(start, std::min(pos_ - start, capacity));
  SkipLine();
  return line;
}

void DosTextReader::SkipLine() {
  while (pos_ < end_) {
    unsigned char c = static_cast<unsigned char>(bytes_[pos_++]);
    if (c == kCr) {
      // The LF after a CR is taken whatever lone_lf_ends_line_ says, otherwise CR LF would count
      // as two lines in that mode.
      if (pos_ < end_ && static_cast<unsigned char>(bytes_[pos_]) == kLf) ++pos_;
      return;
    }
    if (c == kLf && lone_lf_ends_line_) return;
  }
}

std::int32_t DosTextReader::ReadNumber() {
  while (pos_ < end_ && static_cast<unsigned char>(bytes_[pos_]) <= 32) ++pos_;
  if (pos_ >= end_) return 0;
  std::size_t start = pos_;
  while (pos_<end_&& static_cast<unsigned char>(bytes_[pos_])> 32) ++pos_;
  std::string_view token(bytes_.data() + start, pos_ - start);
  std::int32_t value = 0;
  if (!ParseDosNumber(token, &value)) RaiseRunError(run_error::kInvalidNumber);
  // Leaves the reader at the start of the next line: "42 users" gives 42 and drops " users".
  SkipLine();
  return value;
}

}  // namespace natter
