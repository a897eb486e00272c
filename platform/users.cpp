// Users and groups by name.
#include "platform/users.h"

#include <grp.h>
#include <pwd.h>

#include <cstdlib>
#include <cstring>

namespace natter {

// Looks users and groups up in the system's databases; an id without an entry gives a printable
// number or false, not an error.
bool SysopGroupFromEnvironment(gid_t* group, std::string* error) {
  *group = kNoGroup;
  const char* name = std::getenv("NATTER_SYSOP_GROUP");
  if (name == nullptr || *name == '\0') return true;
  if (const struct group* g = ::getgrnam(name); g != nullptr) {
    *group = g->gr_gid;
    return true;
  }
  const std::size_t length = std::strlen(name);
  // At most nine digits, so the largest value, 999999999, fits gid_t and stays clear of kNoGroup;
  // a group whose name is all digits was already matched above.
  if (length < 10 && std::strspn(name, "0123456789") == length) {
    *group = static_cast<gid_t>(std::strtoul(name, nullptr, 10));
    return true;
  }
  *error = std::string("NATTER_SYSOP_GROUP=") + name + " names no group";
  return false;
}

std::string UserName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const struct group* g = ::getgrgid(gid);
  return g != nullptr ? std::string(g->gr_name) : "gid " + std::to_string(gid);
}

bool UserInGroup(uid_t uid, gid_t group) {
  const passwd* pw = ::getpwuid(uid);
  if (pw == nullptr) return false;
  // Primary membership comes from the passwd entry and is often absent from the group's member
  // list, so it is tested separately.
  if (pw->pw_gid == group) return true;
  const std::string name = pw->pw_name;  // getgrgid may reuse getpwuid's buffers
  const struct group* g = ::getgrgid(group);
  if (g == nullptr) return false;
  for (char** member = g->gr_mem; *member != nullptr; ++member)
    if (name == *member) return true;
  return false;
}

}  // namespace natter
