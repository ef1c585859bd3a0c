#pragma once
// The stub's temporary work folders. The work folder is "SETUP_<n>" inside the user's
// private temporary base (mode 0700, checked with lstat), n being the time-of-day half of
// the DOS date-time of the stub's own file; it is made once per run, clearing what an
// earlier run left there. When that drive is too full, an alternative base is looked for
// among other places of the user's with more free space ("drives" here: candidate
// folders), and an alternative work folder "<base>_<random>" is made there.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace StubUtil {

// The work folder (no trailing "/"); "" when it cannot be made safely (the name is taken
// by something that cannot be removed, or the private base is unusable). Made on the first
// call of the run; every later call returns the same path.
std::string GetTempSetupDir();
// "SETUP_" + the low 16 bits of the DOS date-time of the file's modification time
// (hour << 11 | minute << 5 | second / 2, local time); "" when the file cannot be read.
std::string SetupDirNameFor(const std::string& exePath);

// One place that may hold the alternative base.
struct TempDriveCandidate {
    std::string id;    // a name for it ("C", "/var/tmp", ...)
    std::string root;  // the folder
    bool isFixed = false;
};
// What FindBestTempDrive looks at; tests replace it.
struct TempDriveEnvironment {
    std::vector<TempDriveCandidate> candidates;  // in order of preference
    std::string tempDriveId;                     // the candidate id the temporary folder lies on ("" none)
    std::function<double(const std::string& folder)> freeBytes;
};
// Default: the user's folder in /var/tmp, the user's cache folder, the home folder; the
// temporary folder's drive is the candidate on the same device as the private base.
TempDriveEnvironment DefaultTempDriveEnvironment();
void SetTempDriveEnvironment(TempDriveEnvironment environment);

// True when an alternative base is known (looked for once per run): the candidate with
// the most free space as measured in a probe folder ("<root>/TEMP", or a random folder
// inside it when it exists), a tie keeping the earlier one, unless that is the temporary
// folder's own drive. The base is "<root>/TEMP", or "<root>/TEMP/TEMP" when that exists.
bool FindBestTempDrive();
std::string GetAltTempBase();
// "<base>_<10000..100000>", made once per run; "" without an alternative base.
std::string GetAltTempSetupDir();
void RemoveAltTempSetupDir();

// Forgets the folders of this run (tests); the own file's path for the name (tests).
void ResetWorkFolders();
void SetStubExePath(const std::string& path);

}  // namespace StubUtil
