#pragma once
// Where the programs keep their per-user files. Each folder can be moved by an
// environment variable; every test points them at a fresh temporary folder.
#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

namespace platform {

constexpr const char* kRegistryDirVar = "DOVRANE_REGISTRY_DIR";  // registry hives
constexpr const char* kPortsDirVar = "DOVRANE_PORTS_DIR";        // COM<N> links to serial devices
constexpr const char* kRuntimeDirVar = "DOVRANE_RUNTIME_DIR";    // windows, atoms, sockets

// The home folder from $HOME, else from the passwd entry, else the private temporary
// folder (temp::PrivateTempDir()).
std::string HomeDir(const char* home, const char* passwdHome);

// ${XDG_CONFIG_HOME:-$HOME/.config}/Dovrane
std::string ConfigDir();
// $DOVRANE_REGISTRY_DIR, else ConfigDir()/registry
std::string RegistryDir();
// $DOVRANE_PORTS_DIR, else ConfigDir()/ports
std::string PortsDir();

// True when the path names an existing folder (links followed).
bool IsFolder(const std::string& path);

// Reads a whole file of at most limit bytes. Only a regular file is read: it is opened
// without blocking and checked with fstat, so a FIFO or a device in its place never holds
// the caller. Returns 0, EINVAL when the path is no regular file, EFBIG past the limit, or
// the errno of the failed open or read.
int ReadRegularFile(const std::string& path, std::string& out, std::size_t limit);

// As ReadRegularFile, for a file that must be the effective user's own: a link at the last
// step of the path is not followed (ELOOP), a file of another user gives EPERM. status gets
// the status of the file that was opened (taken before the read: a file changed in place
// meanwhile shows as changed at the next look).
int ReadOwnRegularFile(const std::string& path, std::string& out, std::size_t limit, struct stat& status);

// Bytes free for an unprivileged user on the file system that holds path (statvfs of the
// nearest existing folder on the way up); -1 when none can be asked.
int64_t FreeDiskBytes(const std::string& path);

// Creates the folder and its parents with the given mode when missing; true when it exists.
bool MakePath(const std::string& path, unsigned mode = 0700);

}  // namespace platform
