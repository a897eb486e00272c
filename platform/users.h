// Users and groups as the messages and the file checks name them.
#pragma once

#include <sys/types.h>

#include <string>

namespace natter {

// No sysop group named.
constexpr gid_t kNoGroup = static_cast<gid_t>(-1);
// NATTER_SYSOP_GROUP (a group's name or number) as a group id, kNoGroup when it
// is not set; false with *error set when it names no group.
bool SysopGroupFromEnvironment(gid_t* group, std::string* error);
// Names for messages: the user's or group's name, else its number.
std::string UserName(uid_t uid);
std::string GroupName(gid_t gid);
// True when the user's primary group is group or the group lists the user.
bool UserInGroup(uid_t uid, gid_t group);

}  // namespace natter
