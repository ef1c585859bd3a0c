#pragma once
// The stub's file and disk routines: 64-bit seek and size, reading a range of a file,
// writing a text in chunks with progress, free space, searches for a file or folder over
// the mounted file systems, deletion by mask, tree removal, self-deletion and disc eject.
// Tree walks never follow symbolic links; sizes and offsets are 64-bit.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Progress of a long file operation: event 0 sets range and position, event 1 is one step.
// The callee sets `cancel` to stop the operation.
using TFileProgressProc = std::function<void(int event, int reserved, int total, int position, int step, bool& cancel)>;

// Drive types of the mounted file systems.
enum : int {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};

// Origins: 0 begin, 1 current, 2 end. The new position, or -1.
int64_t FileSeek64(int fd, int origin, int64_t offset);
int64_t GetFileSize64(int fd);
// Size of the first entry (by name) that the file name or mask finds; 0 when none.
int64_t GetFileSizeByName(const std::string& nameOrMask);
// The bytes of the file from `offset`, at most `maxCount` of them (0 = to the end); empty
// on any failure (missing file, offset outside the file, short read, no memory).
void ReadFileToString(const std::string& fileName, int64_t maxCount, std::string& text, int64_t offset = 0);
// Creates (or, with `append`, extends) the file with the text; writes in chunks with
// progress when a callback is given or the text is over 1 MB. A non-zero DOS date-time is
// set as the file's modification time once every byte is written. True when the file
// could be opened and every byte was written.
bool WriteTextToFile(const std::string& fileName, const std::string& text, uint32_t dosDateTime = 0,
                     const TFileProgressProc& progress = {}, bool append = false);
bool AppendTextToFile(const std::string& fileName, const std::string& text, uint32_t dosDateTime = 0);
int64_t GetChunkSize(int64_t total, int64_t parts, int64_t maximum);
// With `letterOnly` (or a path shorter than 2): the mount point holding the path ("/" when
// unknown). Otherwise the path up to its second "/" ("/home/x/y" gives "/home").
// Null for an empty path, else path.c_str().
const char* GetDriveRoot(std::string& path, bool letterOnly);
// Free bytes available to the caller on the file system of the path or of its nearest
// existing parent; -1 when unknown.
double GetDiskFreeBytes(const std::string& path);
// Type of the file system the path is on (DRIVE_NO_ROOT_DIR when the path does not exist).
int GetDriveType(const std::string& path);

void FindFileInTree(const std::string& folder, const std::string& fileName, std::string& found);
void FindFileOnDrives(const std::string& fileName, int driveType, std::string& found);
void FindPathInTree(const std::string& folder, const std::string& tail, std::string& found);
void FindPathOnDrives(const std::string& path, int driveType, std::string& found);

// Deletes the files (not folders) of the mask's folder that match its name part ("*" and
// "?", without case; "*.*" is everything). A mask with a ".." part deletes nothing.
// True when at least one file matched.
bool DeleteFilesByMask(const std::string& mask, bool clearAttributes);
// True when the folder existed and no longer exists. Dot-folders are not entered.
bool RemoveDirTree(const std::string& folder, bool clearAttributes, const TFileProgressProc& progress = {});
// Deletes the program's own file (and, when asked, its folder if that is then empty).
void DeleteMySelf(bool removeFolder, bool shortNames);
// Ejects the disc of the CD drive the path is on (the mount that holds the path's nearest
// existing folder: the path itself need not exist); false when it is not one or on
// failure. Writes "EjectCD-2"/"EjectCD-3" lines with the device to the debug output.
bool EjectCD(const std::string& path);

namespace files {
// Windows wildcard match without case: "*" any run, "?" one character, "*.*" everything.
bool MatchesMask(const std::string& name, const std::string& mask);

struct MountEntry {
    std::string source;      // device or remote source
    std::string mountPoint;  // unescaped
    std::string fsType;
    std::string root;        // root of the mount within its file system
    std::string device;      // major:minor
};
std::vector<MountEntry> ParseMountInfo(const std::string& text);
// Drive type of one mount (without the existence check).
int DriveTypeOf(const MountEntry& mount);
// The mount that holds the path (longest mount-point prefix); null when none.
const MountEntry* MountOf(const std::vector<MountEntry>& mounts, const std::string& path);

// The mounted file systems (from the mount table source below).
std::vector<MountEntry> CurrentMounts();
// Writes all bytes to the descriptor (retrying short writes); `written` says how many went.
bool WriteFully(int fd, const char* data, size_t size, size_t& written);
// Sets the file's modification time from a DOS date-time (local time); invalid values are left.
void ApplyDosDateTime(int fd, uint32_t dosDateTime);

// Test seams: the mount table text (empty function = /proc/self/mountinfo) and the path
// DeleteMySelf takes for the program's own file.
void SetMountInfoSource(std::function<std::string()> source);
void SetSelfPath(const std::string& path);
}  // namespace files
