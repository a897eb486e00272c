// Files the door writes, runs or shows on its user's behalf: the chat log, the
// batch files of Alt-1..9 and the text files of F5. In a directory that others may
// write to, any of them could be planted, or be a symbolic link to one of the
// user's own files (the log appending a caller's line to a shell's start-up file);
// so each is opened without following a link in its last part, and what was opened
// is checked before it is used.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace natter {

enum class OwnFileUse {
  kWritten,     // the log: a regular file of the door's user or root
  kRunOrShown,  // also: nobody else may change it
};

struct OwnFile {
  int fd = -1;
  int error = 0;        // errno of an open that failed; 0 when it opened or was refused
  std::string refusal;  // why an opened file may not be used ("a symbolic link", ...)
};

// Opens a Linux path with flags (O_CLOEXEC, O_NOFOLLOW and O_NONBLOCK added, so a
// FIFO never holds the door; mode for O_CREAT) and checks what it opened. A refused
// file is closed again: fd -1 with the refusal set.
OwnFile OpenOwnFile(const std::string& linux_path, int flags, OwnFileUse use, mode_t mode = 0);

// Why a file with these facts may not be used; empty when it may. Writable by its
// group is allowed only for the door's own effective group: Debian's private user
// groups make a user's files group-writable by a group of that user alone, while
// any other group may hold other users.
std::string OwnFileRefusal(const struct stat& st, OwnFileUse use);

}  // namespace natter
