#pragma once
// Private per-user folders. /tmp is shared by every user of the machine, so anything the
// programs keep there lives in a folder of their own (mode 0700, owned by the user, not a
// symbolic link), and files with predictable names are created exclusively.
#include <string>

namespace platform::temp {

// Checks an existing folder with lstat: a real folder (not a link), owned by the effective
// user; access for group or others is taken away. False (errno set) when it fails.
bool CheckPrivateDir(const std::string& path);

// Creates the folder (mode 0700) when missing and checks it as CheckPrivateDir does.
// False when it cannot be made or fails the check.
bool EnsurePrivateDir(const std::string& path);

// ${TMPDIR:-/tmp}/dovrane-<uid>, or, when that name is taken by something that fails the
// check, a fresh mkdtemp folder beside it. Chosen once per process; "" when /tmp is unusable.
std::string PrivateTempDir();

// Creates a new file that must not exist yet (O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0600).
// Returns the descriptor, or -1 with errno set.
int CreateExclusive(const std::string& path);

// Removes a folder tree without following symbolic links (a link is removed, never its
// target). True when nothing is left.
bool RemoveTree(const std::string& path);

}  // namespace platform::temp
