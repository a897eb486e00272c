// DOS file names on Linux, DOS wildcards, and the reader of DOS text files.
#include "platform/pc/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include "platform/ascii.h"
#include "platform/pc/clock.h"
#include "platform/pc/own_files.h"
#include "platform/pc/run_error.h"
#include "platform/unique_fd.h"
#include "platform/users.h"

namespace natter {

namespace {

constexpr unsigned char kCtrlZ = 26;
constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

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
    if (AsciiSameIgnoringCase(entry, part) && (!any || entry < *found)) {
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
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Feeds a token through the number forms a character at a time, so a token of any
// length is checked without being stored.
class NumberParser {
 public:
  explicit NumberParser(NumberRange range) : range_(range) {}

  void Feed(char c) {
    if (bad_) return;
    if (start_ && (c == '+' || c == '-')) {
      start_ = false;
      negative_ = c == '-';
      return;
    }
    if (!hex_ && digits_ == 0 && c == '$') {
      start_ = false;
      hex_ = true;
      return;
    }
    start_ = false;
    int digit = DigitValue(c);
    if (digit < 0) {
      bad_ = true;
      return;
    }
    ++digits_;
    const std::uint64_t base = hex_ ? 16 : 10;
    if (range_ == NumberRange::kLowBits) {
      magnitude_ = (magnitude_ * base + static_cast<std::uint64_t>(digit)) & 0xFFFFFFFFull;
      return;
    }
    magnitude_ = magnitude_ * base + static_cast<std::uint64_t>(digit);
    const std::uint64_t limit = hex_ ? 0xFFFFFFFFull : 2147483648ull;
    if (magnitude_ > limit) bad_ = true;
  }

  bool Finish(std::int32_t* value) const {
    if (bad_ || digits_ == 0) return false;
    if (!hex_ && range_ == NumberRange::kInt32 && !negative_ && magnitude_ > 2147483647ull)
      return false;
    // The 32-bit pattern, so $FFFFFFFF is -1.
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude_);
    if (negative_) bits = 0u - bits;
    *value = static_cast<std::int32_t>(bits);
    return true;
  }

 private:
  int DigitValue(char c) const {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex_) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  NumberRange range_;
  bool start_ = true;  // nothing fed yet
  bool negative_ = false;
  bool hex_ = false;
  bool bad_ = false;
  int digits_ = 0;
  std::uint64_t magnitude_ = 0;
};

constexpr std::size_t kReadBlock = 65536;
// A small file is read into a buffer of its own size: the zeroed block would
// otherwise stay resident for the rest of the run.
constexpr std::size_t kLeastBlock = 4096;
// How much of a bad token an error report shows.
constexpr std::size_t kShownToken = 255;

}  // namespace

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

std::string DirectoryOf(std::string_view dos_name) {
  const std::string path = LinuxPath(dos_name);
  const std::size_t cut = path.rfind('/');
  std::string dir = cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
  if (dir.front() == '/') return dir;
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) return dir;
  return dir == "." ? std::string(here) : std::string(here) + "/" + dir;
}

namespace {

// -1 when the file cannot be opened for reading, else whether it is a regular file.
// Opened without blocking, so a FIFO without a writer answers at once.
int OpenableFileKind(std::string_view dos_name) {
  if (dos_name.empty()) return -1;
  int fd = open(LinuxPath(dos_name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  int kind = -1;
  if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) kind = S_ISREG(st.st_mode) ? 1 : 0;
  close(fd);
  return kind;
}

}  // namespace

bool FileExists(std::string_view dos_name) { return OpenableFileKind(dos_name) >= 0; }

bool RegularFileExists(std::string_view dos_name) { return OpenableFileKind(dos_name) == 1; }

bool WildcardMatches(std::string_view pattern, std::string_view name) {
  // A pattern without a dot matches the whole name; with one, the name part and the
  // extension part are matched apart, so "*.*" also matches a name without a dot.
  std::size_t pattern_dot = pattern.rfind('.');
  if (pattern_dot == std::string_view::npos) return PartMatches(pattern, name);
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
  std::uint32_t seed = static_cast<std::uint32_t>(
      ((now.hour * 60 + now.minute) * 60 + now.second) * 1000 + now.millisecond);
  std::mt19937 generator(seed);
  std::uniform_int_distribution<std::size_t> pick(0, matches.size() - 1);
  // The directory of the pattern is kept: a bare name would be looked for in the
  // current directory and not be found.
  return std::string(SplitDirectory(dos_pattern).directory) + matches[pick(generator)];
}

bool ParseDosNumber(std::string_view token, std::int32_t* value, NumberRange range) {
  NumberParser parser(range);
  for (char c : token) parser.Feed(c);
  return parser.Finish(value);
}

std::string OwnFilePath(std::string_view dos_name, std::string* refusal) {
  refusal->clear();
  const SplitName split = SplitDirectory(dos_name);
  if (split.file.empty() || split.file == "." || split.file == "..") return LinuxPath(dos_name);
  std::string dir = split.directory.empty() ? std::string() : LinuxPath(split.directory);
  const std::string entry = FindOwnEntry(dir, std::string(split.file), refusal);
  if (!refusal->empty()) return {};
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + entry;
}

int OpenForAppend(std::string_view dos_name, mode_t mode) {
  std::string name(dos_name);
  std::string refusal;
  const std::string path = OwnFilePath(dos_name, &refusal);
  if (!refusal.empty()) RaiseRunError(run_error::kAccessDenied, name + ": " + refusal);
  const OwnFile file = OpenOwnFile(path, O_WRONLY | O_APPEND | O_CREAT, mode);
  if (file.fd >= 0) return file.fd;
  if (!file.refusal.empty()) RaiseRunError(run_error::kAccessDenied, name + ": " + file.refusal);
  if (file.error == ENOSPC || file.error == EDQUOT) return -1;
  RaiseRunError(RunErrorForErrno(file.error, run_error::kAccessDenied, path), name);
}

namespace {

// The file a link leads to, opened for reading when rule lets the link be
// followed; the link is looked at again once the file is open, so one swapped
// in meanwhile is not taken for the one checked.
OwnFile OpenThroughLink(const std::string& path, const struct stat& link, FileRule rule) {
  OwnFile file;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {
  }, again{};
  if (!fd || fstat(fd.get(), &st) != 0) {
    file.error = errno;
    return file;
  }
  if (rule == FileRule::kDropFile) {
    if (link.st_uid != geteuid() && link.st_uid != 0)
      file.refusal = "a symbolic link of " + UserName(link.st_uid) + ": not followed";
  } else {
    file.refusal = LinkRefusal(link, st.st_uid);
    if (file.refusal.empty()) file.refusal = OwnTargetRefusal(st);
  }
  if (file.refusal.empty() && (lstat(path.c_str(), &again) != 0 || again.st_ino != link.st_ino ||
                               again.st_dev != link.st_dev || again.st_uid != link.st_uid))
    file.refusal = "changed while it was opened";
  if (file.refusal.empty()) file.fd = fd.release();
  return file;
}

OwnFile OpenForReading(const std::string& path, FileRule rule) {
  struct stat link {};
  if (rule != FileRule::kOwnFile && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
    return OpenThroughLink(path, link, rule);
  if (rule != FileRule::kDropFile) return OpenOwnFile(path, O_RDONLY);
  OwnFile file;
  file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (file.fd < 0) file.error = errno;
  return file;
}

}  // namespace

DosTextReader::DosTextReader(std::string bytes, bool lone_lf_ends_line, std::string name)
    : buffer_(std::move(bytes)), lone_lf_ends_line_(lone_lf_ends_line), name_(std::move(name)) {}

DosTextReader::DosTextReader(DosTextReader&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      pos_(other.pos_),
      fd_(std::exchange(other.fd_, -1)),
      block_(other.block_),
      ended_(other.ended_),
      lone_lf_ends_line_(other.lone_lf_ends_line_),
      name_(std::move(other.name_)),
      line_(other.line_) {}

DosTextReader::~DosTextReader() {
  if (fd_ >= 0) close(fd_);
}

DosTextReader DosTextReader::Open(std::string_view dos_name, bool lone_lf_ends_line,
                                  FileRule rule) {
  std::string name(dos_name);
  std::string refusal;
  const std::string path =
      rule == FileRule::kDropFile ? LinuxPath(dos_name) : OwnFilePath(dos_name, &refusal);
  if (!refusal.empty()) RaiseRunError(run_error::kAccessDenied, name + ": " + refusal);
  // Without O_NONBLOCK a FIFO without a writer would hold the open forever.
  OwnFile file = OpenForReading(path, rule);
  if (!file.refusal.empty()) RaiseRunError(run_error::kAccessDenied, name + ": " + file.refusal);
  if (file.fd < 0) RaiseRunError(RunErrorForErrno(file.error, run_error::kDiskRead, path), name);
  UniqueFd fd(file.fd);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    RaiseRunError(run_error::kAccessDenied, name);
  return FromDescriptor(fd.release(), lone_lf_ends_line, std::move(name));
}

DosTextReader DosTextReader::FromDescriptor(int fd, bool lone_lf_ends_line, std::string name) {
  struct stat st {};
  if (fstat(fd, &st) != 0) st.st_size = 0;
  DosTextReader reader(std::string(), lone_lf_ends_line, std::move(name));
  reader.fd_ = fd;
  // One more byte than the file holds lets the read that finds its end be the second.
  reader.block_ = std::clamp(static_cast<std::size_t>(st.st_size) + 1, kLeastBlock, kReadBlock);
  return reader;
}

bool DosTextReader::Refill() {
  if (ended_ || fd_ < 0) {
    ended_ = true;
    return false;
  }
  buffer_.resize(block_);
  ssize_t n;
  do {
    n = read(fd_, buffer_.data(), buffer_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int err = errno;
    close(fd_);
    fd_ = -1;
    RaiseRunError(err == EISDIR ? run_error::kAccessDenied : run_error::kDiskRead, name_);
  }
  buffer_.resize(static_cast<std::size_t>(n));
  pos_ = 0;
  if (n == 0) {
    ended_ = true;
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

int DosTextReader::Peek() {
  if (ended_) return -1;
  if (pos_ >= buffer_.size() && !Refill()) return -1;
  const unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
  if (c == kCtrlZ) {
    ended_ = true;
    return -1;
  }
  return c;
}

bool DosTextReader::AtEnd() { return Peek() < 0; }

// c, a CR or a line-ending LF, is at pos_: it and the LF after a CR are taken.
void DosTextReader::TakeLineEnd(unsigned char c) {
  ++pos_;
  ++line_;
  if (c == kCr && Peek() == kLf) ++pos_;
}

bool DosTextReader::Scan(std::string* out, std::size_t keep, bool stop_when_kept) {
  std::size_t kept = 0;
  for (;;) {
    if (Peek() < 0) return false;
    const std::size_t size = buffer_.size();
    std::size_t i = pos_;
    unsigned char c = 0;
    for (; i < size; ++i) {
      c = static_cast<unsigned char>(buffer_[i]);
      if (c == kCr || c == kCtrlZ || (c == kLf && lone_lf_ends_line_)) break;
    }
    const std::size_t take = std::min(i - pos_, keep - kept);
    if (out != nullptr) out->append(buffer_, pos_, take);
    kept += take;
    if (stop_when_kept && kept == keep && take < i - pos_) {
      pos_ += take;
      return true;
    }
    pos_ = i;
    if (i < size) {
      if (c != kCtrlZ) TakeLineEnd(c);
      // Ctrl-Z is left where it is: the next Peek sees it and ends the file.
      return false;
    }
  }
}

std::string DosTextReader::ReadLine(std::size_t capacity) {
  std::string line;
  Scan(&line, capacity, false);
  return line;
}

bool DosTextReader::ReadLinePart(std::string& piece, std::size_t max) {
  return Scan(&piece, max, true);
}

void DosTextReader::SkipLine() { Scan(nullptr, 0, false); }

std::int32_t DosTextReader::ReadNumber(NumberRange range) {
  int c;
  while ((c = Peek()) >= 0 && c <= 32) {
    if (c == kCr || (c == kLf && lone_lf_ends_line_))
      TakeLineEnd(static_cast<unsigned char>(c));
    else
      ++pos_;
  }
  if (c < 0) return 0;
  const long line = line_;
  NumberParser parser(range);
  std::string shown;
  while ((c = Peek()) > 32) {
    parser.Feed(static_cast<char>(c));
    if (shown.size() < kShownToken) shown += static_cast<char>(c);
    ++pos_;
  }
  std::int32_t value = 0;
  if (!parser.Finish(&value)) {
    std::string detail = name_.empty() ? std::string() : name_ + ", ";
    detail += "line " + std::to_string(line) + ": \"" + shown + "\"";
    RaiseRunError(run_error::kInvalidNumber, detail);
  }
  SkipLine();
  return value;
}

}  // namespace natter
