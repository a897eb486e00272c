// Loading and saving the configuration file: the door's load (wildcard pick and
// user-name centring), the editor's read, and the editor's save, which replaces the
// old file only once the new one is safely on disk.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/configuration.h"
#include "platform/pc/dos_files.h"
#include "platform/pc/own_files.h"
#include "platform/pc/pc_console.h"
#include "platform/pc/run_error.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace natter {

namespace {

constexpr const char* kTempStem = ".natter-";

std::string DirectoryOf(const std::string& path) {
  std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

// The file a save replaces, found as the door finds it (OwnFilePath). A symbolic
// link stays a link: the file it points to is the one replaced, when the link's
// owner may point there (LinkRefusal). A file the checks refuse is not written.
std::string SaveTarget(std::string_view name) {
  const std::string dos_name(name);
  std::string refusal;
  std::string path = OwnFilePath(name, &refusal);
  struct stat link {
  }, st{};
  char resolved[PATH_MAX];
  if (refusal.empty() && lstat(path.c_str(), &link) == 0) {
    if (!S_ISLNK(link.st_mode)) {
      refusal = OwnFileRefusal(link);
    } else if (realpath(path.c_str(), resolved) != nullptr && stat(resolved, &st) == 0) {
      refusal = LinkRefusal(link, st.st_uid);
      if (refusal.empty()) refusal = OwnTargetRefusal(st);
      if (refusal.empty()) return resolved;
    }
  }
  if (!refusal.empty()) RaiseRunError(run_error::kAccessDenied, dos_name + ": " + refusal);
  return path;
}

// The mode the file keeps: the old file's, or what a plain create would give.
mode_t SaveMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The new file replaces the old one by a rename, which the old file's own
// permissions would not stop; a file the sysop may not write stays as it is.
bool MayWriteOldFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return true;
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Saved by another user (root for the sysop), the file still belongs to its owner.
void KeepOwner(int fd, const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Only root may give a file away; an ordinary user may still keep its group.
    const int kept_group = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    static_cast<void>(kept_group);
  }
}

int CreateErrorCode(int err) {
  if (err == ENOSPC || err == EDQUOT) return run_error::kDiskWrite;
  if (err == ENOENT) return run_error::kPathNotFound;
  return RunErrorForErrno(err, run_error::kAccessDenied);
}

bool WriteFully(int fd, std::string_view bytes) { return WriteAll(fd, bytes) == 0; }

// The temporary files of one configuration file are named by a hash of its name:
// short whatever the length of the name, and found again by the next save.
std::string TempPrefix(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  const std::string_view base =
      cut == std::string::npos ? std::string_view(path) : std::string_view(path).substr(cut + 1);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : base) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return DirectoryOf(path) + "/" + kTempStem + hex + "-";
}

// Removes what killed saves of the same file left behind. A save still running
// holds a lock on its file, which keeps it.
void RemoveLeftovers(const std::string& prefix) {
  const std::size_t cut = prefix.rfind('/');
  const std::string dir = prefix.substr(0, cut);
  const std::string stem = prefix.substr(cut + 1);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string_view entry = e->d_name;
    if (entry.size() != stem.size() + 6 || entry.substr(0, stem.size()) != stem) continue;
    const std::string path = dir + "/" + std::string(entry);
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    struct stat st {};
    if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
      unlink(path.c_str());
  }
  closedir(d);
}

// The file rewritten where it is, for a directory the saver may not create files
// in: a hard link to it keeps seeing the saved file. Written before it is cut to
// length, so it never needs more room than the larger of the old and new texts.
void WriteInPlace(const Configuration& config, const std::string& path,
                  const std::string& dos_name) {
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) RaiseRunError(CreateErrorCode(errno), dos_name);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    RaiseRunError(run_error::kAccessDenied, dos_name);
  }
  const std::string text = FormatConfigFile(config);
  const bool written =
      WriteFully(fd, text) && ftruncate(fd, static_cast<off_t>(text.size())) == 0 && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed) RaiseRunError(run_error::kDiskWrite, dos_name);
}

}  // namespace

bool LoadConfiguration(Configuration& config, PcConsole& local_screen, std::string_view name,
                       std::string_view user_name, const Clock& clock) {
  local_screen.ClrScr();
  const std::string picked = PickRandomFile(name, clock);
  if (!FileExists(picked)) return false;
  DosTextReader reader = DosTextReader::Open(picked, true);
  ReadConfiguration(reader, config, ConfigCapacity::kDoor);
  if (config.UserNamePos.Column <= 0 && !user_name.empty()) {
    const int column = std::abs(static_cast<int>(config.UserNamePos.Column)) -
                       static_cast<int>(user_name.size()) / 2;
    config.UserNamePos.Column = static_cast<std::int8_t>(static_cast<std::uint8_t>(column & 0xFF));
  }
  return true;
}

bool ReadConfigFile(Configuration& config, std::string_view name) {
  DosTextReader reader = DosTextReader::Open(name, true, FileRule::kOwnTarget);
  return ReadConfiguration(reader, config, ConfigCapacity::kEditor);
}

std::string ConfigFileProblem(const Configuration& config, bool whole, std::string_view name) {
  const std::string file(name);
  if (config.Logfile.empty())
    return "The door would say: Runtime error 2: File not found (no log file name in " + file + ")";
  if (config.AnsiScreen.empty())
    return "The door would say: Runtime error 2: File not found (no screen file name in the "
           "configuration)";
  if (!whole) return "It ends before its last line; the door would read what is missing as 0.";
  return {};
}

void WriteConfigFile(const Configuration& config, std::string_view name) {
  const std::string target = SaveTarget(name);
  const std::string dos_name(name);
  if (!MayWriteOldFile(target)) RaiseRunError(run_error::kAccessDenied, dos_name);
  const std::string prefix = TempPrefix(target);
  RemoveLeftovers(prefix);
  std::string temp = prefix + "XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A directory the sysop may not write, holding a file they may: the file itself
    // is rewritten, as a plain save would.
    struct stat st {};
    if ((err == EACCES || err == EPERM) && stat(target.c_str(), &st) == 0) {
      WriteInPlace(config, target, dos_name);
      return;
    }
    RaiseRunError(CreateErrorCode(err), dos_name);
  }
  // Held until the file is closed: the mark of a save still running.
  flock(fd, LOCK_EX);

  auto fail = [&](int code) {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    RaiseRunError(code, dos_name);
  };
  KeepOwner(fd, target);
  if (fchmod(fd, SaveMode(target)) != 0) fail(run_error::kAccessDenied);
  if (!WriteFully(fd, FormatConfigFile(config)) || fsync(fd) != 0) fail(run_error::kDiskWrite);
  if (rename(temp.c_str(), target.c_str()) != 0) fail(CreateErrorCode(errno));
  int closed = close(fd);
  fd = -1;
  if (closed != 0) RaiseRunError(run_error::kDiskWrite, dos_name);

  // The rename itself must reach the disk, or a crash could bring the old file back.
  const UniqueFd dir(open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) fsync(dir.get());
}

}  // namespace natter
