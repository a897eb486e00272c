// Files that decide what the programs write, run or show on the door's user's
// behalf: the configuration, the background and help screens, the batch files of
// Alt-1..9, the text files of F5, the chat log. In a directory that others may
// write to, any of them could be planted, or be a symbolic link to one of the
// user's own files (the log appending a caller's line to a shell's start-up file);
// so each is opened without following a link in its last part, and what was opened
// is checked before it is used: only the door's user, root and the sysop group
// (NATTER_SYSOP_GROUP, whose members run programs as the door's user through F4
// anyway) may be able to change it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace natter {

struct OwnFile {
  int fd = -1;
  int error = 0;        // errno of an open that failed; 0 when it opened or was refused
  std::string refusal;  // why an opened file may not be used ("a symbolic link", ...)
};

// Opens a Linux path with flags (O_CLOEXEC, O_NOFOLLOW and O_NONBLOCK added, so a
// FIFO never holds the door; mode for O_CREAT) and checks what it opened. A refused
// file is closed again: fd -1 with the refusal set.
OwnFile OpenOwnFile(const std::string& linux_path, int flags, mode_t mode = 0);

// Why a file with these facts may not be used; empty when it may. It must be a
// regular file owned by the door's user, root or a member of the sysop group, and
// writable by no other user. Writable by its group is allowed for the door's own
// effective group (Debian's private user groups make a user's files group-writable
// by a group of that user alone) and for the sysop group; any other group may hold
// other users.
std::string OwnFileRefusal(const struct stat& st);

// nattercfg run by root edits a file for its owner: the owner then stands where
// the door's user does in the checks. The door itself never does this.
void EditForFileOwnersAsRoot();

// The same facts for a file that may be reached through a symbolic link (nattercfg
// and the sysop's own links): the refusal of the file at the end of it.
std::string OwnTargetRefusal(const struct stat& st);

// Why a symbolic link may not be followed to a file owned by target_uid; empty when
// it may: its owner is the user following it, root or the target's owner. Anyone
// else could point it at a file the follower may change and the link's owner may not.
std::string LinkRefusal(const struct stat& link, uid_t target_uid);

// The file in a directory that a name finds whatever its case: of the entries
// that differ from name only in case, the one that passes OwnFileRefusal. When
// none passes it is the exact name if present, else the smallest (whose refusal
// the open then reports); when none exists, name itself. Two that pass are
// refused rather than guessed between: *refusal names both. dir "" is the current
// directory.
std::string FindOwnEntry(const std::string& dir, const std::string& name, std::string* refusal);

}  // namespace natter
