/*
 * Extracts a package volume by volume. UnpackPackage reads each volume's trailer, stops on a
 * checksum mismatch, bounds the record area by the length stored at the end of the data, and walks
 * the length-prefixed records. It skips the header records and hands each file record to
 * UnPack::ExtractRecord, together with a set of names already written and one reused inflate
 * buffer. After the first volume it may write a copy of the stub as the update agent. Later
 * volumes are found beside the first, on removable media, or through a disk prompt, and the
 * outcome is chosen from the flags the walk set.
 */
#include "UnPack.h"

#include "PackX.h"
#include "UnPackRecord.h"
#include "platform/Bytes.h"
#include "stub/utils/Files.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/UtilsPaths.h"
#include "stub/utils/UtilsPump.h"
#include "stub/utils/UtilsText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

namespace {

using UnPack::kInflateChunk;
using UnPack::kReadSlice;

std::string FileNamePart(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void Debug(const std::string& line) { KDebug::DebugWriteLn(line); }

// Closes the volume's descriptor when the loop iteration ends, including the paths that leave
// through break.
struct VolumeState {
    int fd = -1;
    ~VolumeState()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Copies bytes [0, headerEnd) of the first volume and its trailer marked as the agent's
// into dest/agentName. The data-end mark is cleared only in a PE image.
void WriteAgentCopy(const std::string& packageFile, int fd, int64_t headerEnd, const std::string& destFolder,
                    const std::string& agentName)
{
    std::string relative;
    const std::string target = destFolder + "/" + agentName;
    if (!UnPack::SafeRelativeName(agentName, relative)) {
        Debug(std::to_string(::getpid()) + " AU-Agent name refused: " + agentName);
        return;
    }
    PackageTrailer trailer;
    // The first volume's trailer, read through the open descriptor, is reused for the copy with
    // only the agent mark and the trailer size overwritten.
    ReadPackageTrailer({}, fd, trailer);
    trailer.IsAgent = 1;
    trailer.TrailerSize = kTrailerSize;
    const bool pe = IsPEFile({}, fd);
    // O_NOFOLLOW refuses a link planted at the target name, and O_TRUNC replaces an earlier copy.
    const int out = ::open((destFolder + "/" + relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                           0700);
    if (out < 0)
        return;
    // The mode given to open applies only when the file is created, so fchmod also sets 0700 on a
    // file that was already there.
    bool ok = ::fchmod(out, 0700) == 0;
    std::string slice;
    for (int64_t pos = 0; ok && pos < headerEnd;) {
        const int64_t n = std::min<int64_t>(headerEnd - pos, int64_t(kReadSlice));
        slice.resize(size_t(n));
        // Seeks before every slice because ReadChunked reads from the current position.
        ok = ::lseek(fd, off_t(pos), SEEK_SET) == off_t(pos) && ReadChunked(fd, slice, n) == n;
        // The slice must hold all of bytes 252 to 255. With 64 KiB slices that is the first slice
        // whenever the header area reaches 256 bytes; a shorter header area is copied unchanged.
        if (ok && pe && pos <= 252 && pos + n >= 256)
            std::memset(slice.data() + (252 - pos), 0, 4);
        size_t done = 0;
        ok = ok && files::WriteFully(out, slice.data(), slice.size(), done);
        pos += n;
    }
    const TrailerImage image = EncodeTrailer(trailer);
    size_t done = 0;
    ok = ok && files::WriteFully(out, reinterpret_cast<const char*>(image.data()), image.size(), done);
    struct stat st;
    // The copy takes the package's modification time for both access and modification, but only
    // when every write succeeded.
    if (ok && ::stat(packageFile.c_str(), &st) == 0) {
        const timespec times[2] = {st.st_mtim, st.st_mtim};
        ::futimens(out, times);
    }
    ::close(out);
    Debug(std::to_string(::getpid()) + " New AU-Agent: " + target);
}

bool IsStubExecutable(const std::string& packageFile)
{
    // Decides by name first. Otherwise the first four bytes are checked for an ELF header, and
    // failing that the file is checked as a PE image.
    if (Utils::EndsWithText(".exe", packageFile, true) || Utils::EndsWithText(".exe.001", packageFile, true))
        return true;
    char magic[4] = {};
    const int fd = ::open(packageFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool elf = ::pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
    ::close(fd);
    return elf || IsPEFile(packageFile);
}

}  // namespace

int64_t ReadChunked(int fd, std::string& buffer, int64_t count)
{
    // A zero or negative count reads nothing. The buffer only grows and is never shrunk.
    if (count <= 0)
        return 0;
    if (int64_t(buffer.size()) < count)
        buffer.resize(size_t(count));
    int64_t done = 0;
    while (done < count) {
        const size_t n = size_t(std::min<int64_t>(count - done, int64_t(kReadSlice)));
        ssize_t got;
        do
            got = ::read(fd, buffer.data() + done, n);
        while (got < 0 && errno == EINTR);
        // End of file counts as failure just like a read error, so a short file returns -1. Reads
        // interrupted by signals are retried.
        if (got <= 0)
            return -1;
        done += got;
        Utils::YieldX(0);
    }
    return count;
}

std::string ReportExtractError(const std::string& path, int64_t dataSize)
{
    return UnPack::ExtractErrorText(Utils::GetLastErrorText(), path, dataSize);
}

UnpackResult UnpackPackage(const std::string& packageFile, const std::string& destFolder, const std::string& agentName,
                           bool& crcState, const TProgressProc& progress, const std::string& diskPrompt,
                           const std::string& promptCaption, const std::string& buttonTexts, int charset,
                           bool forcePrompt, std::string& runRecord)
{
    const int64_t started = Utils::GetPerfTimeMS();
    UnpackResult result;
    // The outputs are reset first, so every early break leaves them false and empty unless a later
    // volume sets them.
    runRecord.clear();
    crcState = false;
    if (progress)
        progress(0, 0, 0, 0, 1, {});
    int64_t recordCounter = 0;
    bool notCancelled = true, anyMagic = false, damaged = false;
    // Lives across all volumes, so a file whose records continue on the next volume keeps
    // appending instead of being truncated again.
    std::set<std::string> written;
    // One inflate buffer is reused by every record, which keeps memory fixed whatever size a
    // record claims.
    std::vector<char> out(kInflateChunk);
    std::string volume = packageFile;
    bool rejected = false;

    for (int number = 1;; ++number) {
        PackageTrailer trailer;
        if (FileExists(volume)) {
            ++result.volumes;
            ReadPackageTrailer(volume, -1, trailer);
            if (number == 1)
                Debug("FileInfo.FilesCount=" + std::to_string(trailer.FilesCount));
            // Overwritten for each volume, so it reflects the latest volume read. A mismatch ends
            // the walk as rejected.
            crcState = ChecksumAccepted(FileChecksum(volume, trailer.TrailerSize), trailer.TrailerChecksum);
            if (!crcState) {
                rejected = true;
                result.detail = "checksum of " + volume + " does not match";
                break;
            }
            VolumeState v;
            v.fd = ::open(volume.c_str(), O_RDONLY | O_CLOEXEC);
            const int64_t dataEnd = v.fd < 0 ? -1 : VolumeDataEnd(v.fd);
            Debug("FileLen=" + std::to_string(dataEnd));
            // A volume that is there but has no trailer (cut short, a bad magic) would lose
            // its files: no package at all on the first volume, damage on a later one. Its
            // other trailer bytes (more volumes) decide nothing.
            if (v.fd < 0 || trailer.TrailerMagic != kTrailerMagic) {
                if (number == 1) {
                    result.detail = "no package data in " + volume;
                } else {
                    damaged = true;
                    result.detail = volume + ": no package trailer (cut short or damaged)";
                }
                break;
            }
            anyMagic = true;
            // The records end where the trailer begins, as long as it is stored.
            uint8_t sizeBytes[4] = {};
            ::pread(v.fd, sizeBytes, 4, off_t(dataEnd - 4));
            const int64_t limit = dataEnd - int64_t(platform::bytes::GetLE32(sizeBytes));
            // Each volume's own trailer gives the offset where its records begin.
            int64_t pos = trailer.FirstBlockOffset;
            if (number == 1 && progress)
                progress(0, 0, int(std::min<uint32_t>(trailer.FilesCount, INT_MAX)), 0, 1, {});
            std::error_code ec;
            std::filesystem::create_directories(destFolder, ec);
            struct stat dst;
            // A folder that cannot be made only shows an error box; the record walk still runs.
            if (ec || ::stat(destFolder.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
                Utils::MsgError(0, destFolder + "<P><P>Unable to create Directory!<P><P>" +
                                    (ec ? ec.message() : Utils::GetLastErrorText()),
                                "", buttonTexts, charset);
            int64_t headerEnd = -1;
            // A start exactly at the limit just means the volume has no records.
            if (pos > limit) {
                damaged = true;
                result.detail = volume + ": the first record lies beyond the data";
            }
            const UnPack::RecordTarget target{destFolder, &written, &runRecord, &progress};
            while (!damaged && pos < limit) {
                Utils::YieldX(0);
                uint8_t lengthBytes[4];
                // Fewer than four bytes left before the limit cannot hold a length, so they count
                // as stray bytes.
                if (limit - pos < 4 || ::pread(v.fd, lengthBytes, 4, off_t(pos)) != 4) {
                    damaged = true;
                    result.detail = volume + ": stray bytes before the trailer at " + std::to_string(pos);
                    break;
                }
                const int32_t length = int32_t(platform::bytes::GetLE32(lengthBytes));
                // The sign selects the kind of record. Example: a length of -300 is a stored
                // record of 300 bytes that spans pos to pos+304.
                const int64_t count = length < 0 ? -int64_t(length) : int64_t(length);
                // INT32_MIN is refused explicitly.
                if (length == INT32_MIN || pos + 4 + count > limit) {
                    damaged = true;
                    result.detail = volume + ": record length " + std::to_string(length) + " at " +
                        std::to_string(pos) + " goes beyond the data";
                    break;
                }
                const int64_t start = pos + 4;
                pos = start + count;
                // The counter is declared outside the volume loop, so the header records are
                // counted only once, across the whole chain.
                ++recordCounter;
                // The record that brings the counter to HeaderCount marks where the header area
                // ends, which is what the agent copy needs.
                if (recordCounter == trailer.HeaderCount)
                    headerEnd = pos;
                // Header records and empty records are stepped over without extraction.
                if (recordCounter <= trailer.HeaderCount || count == 0)
                    continue;
                // A positive length means a zlib stream; zero or negative means stored bytes.
                const std::string error = UnPack::ExtractRecord(v.fd, start, count, length > 0, target, out);
                if (!error.empty()) {
                    damaged = true;
                    result.detail = volume + ": " + error + " at " + std::to_string(start - 4);
                    break;
                }
            }
            // The agent copy is written only from an undamaged first volume whose header end was
            // found, when agentName has a file part and the package looks executable.
            if (!damaged && number == 1 && headerEnd > 0 && !FileNamePart(agentName).empty() &&
                IsStubExecutable(packageFile))
                WriteAgentCopy(packageFile, v.fd, headerEnd, destFolder, agentName);
            if (damaged)
                break;
        } else if (number == 1) {
            result.detail = "package file " + packageFile + " not found";
            break;
        }
        // A trailer that announces no further volume ends the walk.
        if (!TrailerMoreVolumes(trailer))
            break;
        Utils::SetQueryCancelAutoPlay(true);
        // The next volume is first looked for beside the first one. If it is not there and
        // prompting is not forced, it is searched for by file name on removable media.
        const std::string expected = UnPack::VolumeFileName(packageFile, number + 1);
        volume = expected;
        if (!forcePrompt && !FileExists(volume)) {
            const std::string found = UnPack::FindOnRemovableMedia(FileNamePart(expected));
            if (!found.empty())
                volume = found;
        }
        if (forcePrompt || !FileExists(volume)) {
            EjectCD(expected);
            // Asks until the file appears or the user cancels, searching removable media again
            // after each answer. <DISK_NUM> becomes number + 1, so the prompt after volume 1 asks
            // for disk 2.
            do {
                const std::string text = Utils::ReplaceTextNoCase(diskPrompt, "<DISK_NUM>", std::to_string(number + 1));
                notCancelled = Utils::MsgConfirmOkCancel(0, text, promptCaption, buttonTexts, charset);
                // Waits 500 ms while pumping messages before the next check.
                Utils::DelayPumped(500, 0);
                if (!FileExists(volume)) {
                    const std::string found = UnPack::FindOnRemovableMedia(FileNamePart(expected));
                    volume = found.empty() ? expected : found;
                }
            } while (notCancelled && !FileExists(volume));
        }
        if (progress)
            progress(1, 0, 0, 0, 1, {});
        if (!notCancelled)
            break;
    }

    // The flags are checked in a fixed order: damage first, then a rejected checksum, then a
    // cancel, then no trailer magic at all, and only then completion. Damage also drops a run
    // record that earlier records may have filled.
    if (damaged) {
        crcState = false;
        runRecord.clear();
        result.outcome = UnpackOutcome::Damaged;
    } else if (rejected) {
        result.outcome = UnpackOutcome::ChecksumRejected;
    } else if (!notCancelled) {
        runRecord.clear();
        result.outcome = UnpackOutcome::Cancelled;
        result.detail = "cancelled at the disk prompt";
    } else if (!anyMagic) {
        crcState = false;
        runRecord.clear();
        result.outcome = UnpackOutcome::NoPackage;
        if (result.detail.empty())
            result.detail = "no package data in " + packageFile;
    } else {
        result.outcome = UnpackOutcome::Completed;
    }
    if (!result.detail.empty())
        Debug(std::to_string(::getpid()) + " UnpackPackage: " + result.detail);
    Debug("UnCompressTime: " + std::to_string(Utils::GetPerfTimeMS() - started) + " MS");
    Debug("");
    Utils::DelayPumped(500, 0);
    return result;
}

TRunRecord ParseRunRecord(const std::string& runRecord)
{
    // Treats every byte up to and including the space character as blank, so control characters
    // are trimmed as well.
    const auto trim = [](const std::string& t) {
        size_t a = 0, b = t.size();
        while (a < b && static_cast<unsigned char>(t[a]) <= ' ')
            ++a;
        while (b > a && static_cast<unsigned char>(t[b - 1]) <= ' ')
            --b;
        return t.substr(a, b - a);
    };
    // Splits at the first "*": "engine* /S" gives "engine" and "/S", and "setup" alone gives
    // "setup" with no switches.
    const size_t star = runRecord.find('*');
    if (star == std::string::npos)
        return {trim(runRecord), {}};
    return {trim(runRecord.substr(0, star)), trim(runRecord.substr(star + 1))};
}

namespace UnPack {


// Examples: ("pkg.exe.001", 2) gives "pkg.exe.002", ("pkg.exe", 12) gives "pkg.exe.012", and
// number 1234 gives ".1234". The ".001" check is case-sensitive.
std::string VolumeFileName(const std::string& firstVolume, int number)
{
    if (number <= 1)
        return firstVolume;
    std::string base = firstVolume;
    if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".001") == 0)
        base.resize(base.size() - 4);
    std::string digits = std::to_string(number);
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    return base + "." + digits;
}

// Rejects a leading separator and a letter-colon prefix, then walks the components. A doubled or
// trailing separator yields an empty component and is refused, so "a\b" becomes "a/b" but "a//b"
// fails.
bool SafeRelativeName(const std::string& name, std::string& relative)
{
    relative.clear();
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    size_t start = 0;
    for (;;) {
        const size_t sep = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            return false;
        relative += (relative.empty() ? "" : "/") + part;
        if (sep == std::string::npos)
            return true;
        start = sep + 1;
    }
}

std::string FindOnRemovableMedia(const std::string& fileName)
{
    if (fileName.empty())
        return {};
    // Mounts are checked in the order CurrentMounts lists them, and the first match wins.
    for (const files::MountEntry& m : files::CurrentMounts()) {
        const int type = files::DriveTypeOf(m);
        if (type != DRIVE_REMOVABLE && type != DRIVE_CDROM)
            continue;
        // A mount point such as "/media/cd/" gets no extra separator, while "/media/cd" gets one.
        const std::string candidate = m.mountPoint + (m.mountPoint.size() > 1 && m.mountPoint.back() == '/' ? "" : "/") +
            fileName;
        if (FileExists(candidate))
            return candidate;
    }
    return {};
}

}  // namespace UnPack
