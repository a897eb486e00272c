// Opening the files the door uses for its user, and the checks on what was opened.
#include "platform/pc/own_files.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace natter {
namespace {

// Names for a refusal's report only: a file that passes reads no user database.
std::string UserCalled(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw != nullptr ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

std::string GroupCalled(gid_t gid) {
  const group* g = getgrgid(gid);
  return g != nullptr ? std::string(g->gr_name) : "gid " + std::to_string(gid);
}

}  // namespace

std::string OwnFileRefusal(const struct stat& st, OwnFileUse use) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return "owned by " + UserCalled(st.st_uid) + ", not by the door's user " +
           UserCalled(geteuid());
  if (use == OwnFileUse::kWritten) return {};
  if ((st.st_mode & S_IWOTH) != 0) return "writable by other users";
  if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != getegid())
    return "writable by group " + GroupCalled(st.st_gid);
  return {};
}

OwnFile OpenOwnFile(const std::string& linux_path, int flags, OwnFileUse use, mode_t mode) {
  OwnFile file;
  const int fd = open(linux_path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  struct stat st {};
  if (fd < 0) {
    file.error = errno;
    // O_NOFOLLOW answers ELOOP for a link in the last part, whatever it points to.
    if (file.error == ELOOP && lstat(linux_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      file.error = 0;
      file.refusal = OwnFileRefusal(st, use);
    }
    return file;
  }
  if (fstat(fd, &st) != 0) {
    file.error = errno;
    close(fd);
    return file;
  }
  file.refusal = OwnFileRefusal(st, use);
  if (!file.refusal.empty()) {
    close(fd);
    return file;
  }
  file.fd = fd;
  return file;
}

}  // namespace natter
