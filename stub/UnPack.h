#pragma once
// The unpacker: walks the file records of a package, volume after volume, and writes the
// packed files into a destination folder.
//
// File record (little-endian):
//   0  i32 L   L > 0: the payload is one zlib stream of L bytes; L <= 0: stored, |L| bytes
//              (0: empty, skipped). INT_MIN is damage.
//   4  |L|     payload
// Payload: a delimited header list (item 0 the name, item 1 the DOS date-time in decimal,
// "0" or no number = leave the date), one NUL byte, then the file's bytes.
// A name "engine* /S" marks the program to run (saved as "engine"); the run record is the
// whole name item. Several records of one name form one file, also across volumes.
// Records follow the header blocks of the first volume without gaps; the header blocks
// count as the first HeaderCount records of the chain, whose counter runs on across volumes.
//
// Names are data: "/" and "\" both separate, relative subfolders are made inside the
// destination, and an empty name, an absolute path, a drive prefix or a "." or ".."
// component is refused (counted as a failed save). The first record of a name in a call
// creates or truncates its file; later ones append. Files are private (0600); the engine's
// file and files beginning with an ELF header or "#!" are executable (0700).
//
// Damage (a later volume that is there but has no trailer magic, a length that does not
// fit before the trailer, stray bytes before it, a payload that is no file record, a
// damaged or truncated zlib stream) stops the whole extraction: CRC state false, no run
// record. A first volume without the magic is no package. A missing later volume is asked
// for (the disk prompt) instead.
// Memory stays bounded whatever a record claims: records are inflated and written in slices.
#include "KProgBar.h"

#include <cstdint>
#include <string>

enum class UnpackOutcome {
    Completed,         // every volume was read
    Cancelled,         // the user cancelled a disk prompt
    ChecksumRejected,  // a volume's checksum did not match
    Damaged,           // a volume's records are damaged
    NoPackage,         // the first volume carries no package data (missing file, no trailer magic)
};

struct UnpackResult {
    UnpackOutcome outcome = UnpackOutcome::NoPackage;
    std::string detail;  // what went wrong, for the debug output and the caller's report
    int volumes = 0;     // volumes opened
};

// Unpacks the package whose first volume is `packageFile` into `destFolder` (made when
// missing). `crcState` ends true only when every volume read was accepted and sound.
// `runRecord` is the name item that carried "*", empty when none, on cancel or damage.
// Failed saves show one error box per run of the program (the first one).
UnpackResult UnpackPackage(const std::string& packageFile, const std::string& destFolder, const std::string& agentName,
                           bool& crcState, const TProgressProc& progress, const std::string& diskPrompt,
                           const std::string& promptCaption, const std::string& buttonTexts, int charset,
                           bool forcePrompt, std::string& runRecord);

// Reads `count` bytes from the descriptor's position into `buffer` (sized to count by the
// caller) in slices of at most 64 KiB, pumping messages after each. The count when all
// were read, -1 when a read failed or the file ended first, 0 for a count of 0.
int64_t ReadChunked(int fd, std::string& buffer, int64_t count);

// The details of a failed save: the system's error text, then data size, file size and
// free bytes of the file's drive.
std::string ReportExtractError(const std::string& path, int64_t dataSize);

// The two parts of a run record: the engine's file name (the name before "*", trimmed,
// as it was saved in the destination) and the switches after the "*" (trimmed) that go
// to the engine's command line after the caller's own arguments. A record without "*"
// is all engine name. "engine* /S /LANG=1" gives {"engine", "/S /LANG=1"}.
struct TRunRecord {
    std::string EngineName;
    std::string Switches;
};
TRunRecord ParseRunRecord(const std::string& runRecord);

namespace UnPack {
// Failed saves since the program started.
int ExtractSaveErrors();
void ResetExtractSaveErrors();  // tests
// Volume n of a package: the first volume's name without a final ".001", "." and n with
// at least three digits; volume 1 is the first volume itself.
std::string VolumeFileName(const std::string& firstVolume, int number);
// The name as a relative path below the destination ("a\b" -> "a/b"); false when it is
// refused (empty, absolute, drive prefix, empty, "." or ".." component).
bool SafeRelativeName(const std::string& name, std::string& relative);
// A file of that name on a mounted removable or optical medium; "" when none.
std::string FindOnRemovableMedia(const std::string& fileName);
}  // namespace UnPack
