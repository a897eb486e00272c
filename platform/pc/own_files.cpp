// Opening the files the door uses for its user, and the checks on what was opened.
#include "platform/pc/own_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/unique_fd.h"
#include "platform/users.h"

namespace natter {

namespace {

gid_t SysopGroup() {
  gid_t group = kNoGroup;
  std::string ignored;
  SysopGroupFromEnvironment(&group, &ignored);
  return group;
}

}  // namespace

namespace {

bool g_for_owners = false;

}  // namespace

void EditForFileOwnersAsRoot() { g_for_owners = true; }

std::string OwnTargetRefusal(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  const bool for_owner = g_for_owners && geteuid() == 0;
  const uid_t user = for_owner ? st.st_uid : geteuid();
  // Names are looked up only for a refusal or a file of a sysop: a door with
  // nothing to report reads no user database.
  const bool others = st.st_uid != user && st.st_uid != 0;
  const gid_t sysops = others || (st.st_mode & S_IWGRP) != 0 ? SysopGroup() : kNoGroup;
  if (others && (sysops == kNoGroup || !UserInGroup(st.st_uid, sysops)))
    return "owned by " + UserName(st.st_uid) + ", not by the door's user (" + UserName(user) + ")" +
           (sysops == kNoGroup ? std::string() : " nor one of group " + GroupName(sysops));
  if ((st.st_mode & S_IWOTH) != 0) return "writable by other users";
  if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != sysops) {
    gid_t own_group = getegid();
    if (for_owner && user != 0) {
      const passwd* pw = ::getpwuid(user);
      own_group = pw != nullptr ? pw->pw_gid : kNoGroup;
    }
    if (st.st_gid != own_group) return "writable by group " + GroupName(st.st_gid);
  }
  return {};
}

std::string OwnFileRefusal(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  return OwnTargetRefusal(st);
}

std::string LinkRefusal(const struct stat& link, uid_t target_uid) {
  if (link.st_uid == geteuid() || link.st_uid == 0 || link.st_uid == target_uid) return {};
  return "a symbolic link of " + UserName(link.st_uid) + ", to a file of " + UserName(target_uid) +
         ": not followed";
}

OwnFile OpenOwnFile(const std::string& linux_path, int flags, mode_t mode) {
  OwnFile file;
  UniqueFd fd(open(linux_path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode));
  struct stat st {};
  if (!fd) {
    file.error = errno;
    // O_NOFOLLOW answers ELOOP for a link in the last part, whatever it points to;
    // in a sticky directory others may write, the kernel's protections answer
    // EACCES for the same link or another user's file first. Either way the
    // reason is what is there.
    if (lstat(linux_path.c_str(), &st) == 0) {
      std::string refusal = OwnFileRefusal(st);
      if (!refusal.empty()) {
        file.error = 0;
        file.refusal = std::move(refusal);
      }
    }
    return file;
  }
  if (fstat(fd.get(), &st) != 0) {
    file.error = errno;
    return file;
  }
  file.refusal = OwnFileRefusal(st);
  if (file.refusal.empty()) file.fd = fd.release();
  return file;
}

std::string FindOwnEntry(const std::string& dir, const std::string& name, std::string* refusal) {
  refusal->clear();
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return name;
  std::vector<std::string> same;
  while (dirent* e = readdir(d))
    if (AsciiSameIgnoringCase(e->d_name, name)) same.emplace_back(e->d_name);
  closedir(d);
  if (same.empty()) return name;
  const std::string prefix = dir.empty() ? std::string() : dir + "/";
  std::vector<std::string> passing;
  std::string fallback = same.front();
  for (const std::string& entry : same) {
    struct stat st {};
    if (lstat((prefix + entry).c_str(), &st) == 0 && OwnFileRefusal(st).empty())
      passing.push_back(entry);
    if (entry == name || (fallback != name && entry < fallback)) fallback = entry;
  }
  if (passing.size() == 1) return passing.front();
  if (passing.empty()) return fallback;
  std::sort(passing.begin(), passing.end());
  *refusal = passing[0] + " and " + passing[1] + " differ only in case; remove or rename one";
  return {};
}

}  // namespace natter
