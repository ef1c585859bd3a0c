/*
 * Reads package data appended to a file: a little-endian trailer of fixed layout found at the data
 * end, and length-prefixed blocks holding language texts and auto-update and web settings. The
 * data end is the file size, or, for a file with "MZ" at 0 and "PE" at 256, a positive value
 * stored at 248..255. TGFileInfo reads the trailer and the blocks once in its constructor, and its
 * getters pick numbered items out of the block texts. All language lookups share one cached
 * section per process, chosen on first use and cleared by PackX::ResetLangSection.
 */
#include "PackX.h"

#include "platform/Bytes.h"
#include "stub/utils/PackToken.h"
#include "stub/utils/SLangId.h"
#include "stub/utils/SUB.h"
#include "stub/utils/UtilsText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

using platform::bytes::GetLE32;
using platform::bytes::PutLE32;

namespace {

// Reads up to `count` bytes at `offset`; the number read (0 on failure or at the end).
size_t ReadAt(int fd, void* buffer, size_t count, int64_t offset)
{
    // A negative offset reads nothing. A short count means end of file or an error, and callers
    // treat the two alike.
    if (offset < 0)
        return 0;
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, count - done, off_t(offset + int64_t(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

bool ReadU32At(int fd, int64_t offset, uint32_t& value)
{
    uint8_t b[4];
    if (ReadAt(fd, b, 4, offset) != 4)
        return false;
    value = GetLE32(b);
    return true;
}

int64_t SizeOf(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

// A descriptor opened from the name when one is given, else the caller's; closed on exit.
class FileRef {
public:
    // Given a name, the file is opened and owned (fd -1 if the open fails). Given an empty name,
    // the caller's descriptor is borrowed and left open.
    FileRef(const std::string& fileName, int fd)
        : m_fd(fileName.empty() ? fd : ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)), m_own(!fileName.empty())
    {
    }
    ~FileRef()
    {
        if (m_own && m_fd >= 0)
            ::close(m_fd);
    }
    FileRef(const FileRef&) = delete;
    FileRef& operator=(const FileRef&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
    bool m_own;
};

std::string FileNamePart(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int ToInt(const std::string& text, int def)
{
    int64_t v = 0;
    // Text that does not parse, or a value outside int, gives the default; for example, FontSize
    // "99999999999" gives 8.
    if (!Utils::TryStrToInt64(text, v) || v < INT_MIN || v > INT_MAX)
        return def;
    return int(v);
}

std::mutex g_langLock;
std::string g_langSection;
std::function<std::string()> g_userLanguage;

std::string UserLanguage()
{
    // A source set through SetUserLanguageSource takes the place of the system's language name.
    if (g_userLanguage)
        return g_userLanguage();
    std::string name;
    GetUserLanguageName(name);
    return name;
}

// The section of `name`: the first whose item 0 matches (trimmed, without case); the
// only section when there is just one; else "*".
std::string FindSection(const std::string& langData, const std::string& name)
{
    const std::vector<std::string> sections = SUB::Items(langData);
    if (!name.empty())
        for (const std::string& section : sections)
            if (Utils::SameTextTrim(SUB::Item(section, 0, ""), name))
                return section;
    if (sections.size() == 1)
        return sections.front();
    return "*";
}

}  // namespace

TrailerImage EncodeTrailer(const PackageTrailer& t)
{
    // Zero-filled first, so bytes no field covers stay 0. Layout: bytes 0..3, words at 4, 8, 12
    // and 16, raw bytes 20..27, words from 28, flag bytes 64..69, and the size word at 70.
    TrailerImage b{};
    b[0] = t.TrailerVersion;
    b[1] = t.HeaderCount;
    b[2] = t.Reserved2[0];
    b[3] = t.Reserved2[1];
    PutLE32(&b[4], t.FirstBlockOffset);
    PutLE32(&b[8], t.FilesCount);
    PutLE32(&b[12], t.TrailerMagic);
    PutLE32(&b[16], t.TrailerChecksum);
    std::copy(t.Reserved20.begin(), t.Reserved20.end(), b.begin() + 20);
    // Each SpaceByCluster entry takes four bytes, starting at offset 28.
    for (size_t i = 0; i < t.SpaceByCluster.size(); ++i)
        PutLE32(&b[28 + 4 * i], t.SpaceByCluster[i]);
    b[64] = t.Reserved64;
    b[65] = t.TrailerFlags;
    b[66] = t.WebMode;
    b[67] = t.AskBeforeDownload;
    b[68] = t.MakeAgent;
    b[69] = t.IsAgent;
    PutLE32(&b[70], t.TrailerSize);
    return b;
}

PackageTrailer DecodeTrailer(const TrailerImage& b)
{
    PackageTrailer t;
    t.TrailerVersion = b[0];
    t.HeaderCount = b[1];
    t.Reserved2 = {b[2], b[3]};
    t.FirstBlockOffset = GetLE32(&b[4]);
    t.FilesCount = GetLE32(&b[8]);
    t.TrailerMagic = GetLE32(&b[12]);
    t.TrailerChecksum = GetLE32(&b[16]);
    std::copy(b.begin() + 20, b.begin() + 28, t.Reserved20.begin());
    for (size_t i = 0; i < t.SpaceByCluster.size(); ++i)
        t.SpaceByCluster[i] = GetLE32(&b[28 + 4 * i]);
    t.Reserved64 = b[64];
    t.TrailerFlags = b[65];
    t.WebMode = b[66];
    t.AskBeforeDownload = b[67];
    t.MakeAgent = b[68];
    t.IsAgent = b[69];
    t.TrailerSize = GetLE32(&b[70]);
    return t;
}

// Each flag is one bit of TrailerFlags, counting up from bit 0.
bool TrailerShowTempSpaceAlways(const PackageTrailer& t) { return (t.TrailerFlags & 0x01) != 0; }
bool TrailerMoreVolumes(const PackageTrailer& t) { return (t.TrailerFlags & 0x02) != 0; }
bool TrailerCopyToTempOnCd(const PackageTrailer& t) { return (t.TrailerFlags & 0x04) != 0; }
bool TrailerShowSecondBar(const PackageTrailer& t) { return (t.TrailerFlags & 0x08) != 0; }
bool TrailerDebugLog(const PackageTrailer& t) { return (t.TrailerFlags & 0x10) != 0; }

bool IsPEFile(const std::string& fileName, int fd)
{
    const FileRef f(fileName, fd);
    if (f.fd() < 0)
        return false;
    uint8_t mz[2], pe[2];
    // Both reads must succeed, so a file shorter than 258 bytes is never taken as PE.
    return ReadAt(f.fd(), mz, 2, 0) == 2 && ReadAt(f.fd(), pe, 2, 256) == 2 && mz[0] == 'M' && mz[1] == 'Z' &&
           pe[0] == 'P' && pe[1] == 'E';
}

int64_t ReadDataEnd(int fd)
{
    uint32_t hi = 0, lo = 0;
    if (!ReadU32At(fd, 248, hi) || !ReadU32At(fd, 252, lo))
        return 0;
    // hi from 248 and lo from 252 form a 64-bit value with its top bit cleared, so the result is
    // never negative. A failed read gives 0, which VolumeDataEnd treats as having no mark.
    return int64_t((uint64_t(hi) << 32 | lo) & uint64_t(INT64_MAX));
}

int64_t GetDataEndFromImage(const std::string& image)
{
    // Gives the same value from an image already in memory; an image under 256 bytes gives 0.
    if (image.size() < 256)
        return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(image.data());
    return int64_t((uint64_t(GetLE32(p + 248)) << 32 | GetLE32(p + 252)) & uint64_t(INT64_MAX));
}

int64_t VolumeDataEnd(int fd)
{
    const int64_t size = SizeOf(fd);
    if (size < 0)
        return -1;
    if (IsPEFile({}, fd)) {
        const int64_t mark = ReadDataEnd(fd);
        if (mark > 0)
            return mark;
    }
    // Returns -1 only when fstat fails.
    return size;
}

void ReadPackageTrailer(const std::string& fileName, int fd, PackageTrailer& trailer)
{
    const FileRef f(fileName, fd);
    if (f.fd() < 0)
        return;
    const int64_t size = SizeOf(f.fd());
    const int64_t end = VolumeDataEnd(f.fd());
    // The 4-byte size word must fit inside a data end that lies within the file; otherwise the
    // trailer is left as it was passed in.
    if (size < 0 || end < 4 || end > size)
        return;
    uint32_t stored = 0;
    // The last 4 bytes before the data end hold the trailer's stored length. That length must
    // cover the size word itself and fit before the end.
    if (!ReadU32At(f.fd(), end - 4, stored) || stored < 4 || int64_t(stored) > end)
        return;
    // A stored length above kTrailerSize is capped, so only the known fields are read, starting
    // from the trailer's beginning.
    const uint32_t n = std::min<uint32_t>(kTrailerSize, stored);
    // Filled with the caller's trailer first, so a shorter stored trailer leaves the later fields
    // at the caller's values. For example, a stored length of 40 reads bytes 0..35 from end-40 and
    // keeps the caller's fields from byte 36 on.
    TrailerImage image = EncodeTrailer(trailer);
    ReadAt(f.fd(), image.data(), n - 4, end - int64_t(stored));
    trailer = DecodeTrailer(image);
    // TrailerSize becomes the length actually used (after the cap), and TGFileInfo subtracts it
    // from the data end.
    trailer.TrailerSize = n;
    // A header count of zero is read as 2 blocks.
    if (trailer.HeaderCount == 0)
        trailer.HeaderCount = 2;
}

uint32_t FileChecksum(const std::string& fileName, int64_t tailSize)
{
    const FileRef f(fileName, -1);
    const int64_t size = f.fd() < 0 ? -1 : SizeOf(f.fd());
    // A file that cannot be opened or measured, or is too large, gives kChecksumNotComputed, which
    // ChecksumAccepted accepts against any value.
    if (size < 0 || size > kChecksumMaxFileSize)
        return kChecksumNotComputed;
    int64_t limit = size, start = 0;
    uint32_t mark = 0;
    // For a PE file with a positive word at 252, the sum covers byte 512 up to that word's value
    // instead of the whole file.
    if (IsPEFile({}, f.fd()) && ReadU32At(f.fd(), 252, mark) && mark > 0) {
        limit = mark;
        start = 512;
    }
    // remaining counts the bytes of the range not yet summed; the last tailSize bytes are left out
    // of the range.
    int64_t remaining = limit - tailSize - start;
    uint32_t sum = 0;
    int64_t pos = start;
    uint8_t block[4096];
    for (;;) {
        const size_t got = ReadAt(f.fd(), block, sizeof block, pos);
        pos += int64_t(got);
        // Only whole little-endian words are read. Each lowers remaining by 4 and is added only
        // while more than 4 bytes remain, so the last words of the range are not summed. The sum
        // wraps at 32 bits.
        for (size_t i = 0; i + 4 <= got; i += 4) {
            remaining -= 4;
            if (remaining > 4)
                sum += GetLE32(block + i);
        }
        // After each block that leaves more than 4 bytes of the range, kChecksumNotComputed is
        // added once.
        if (remaining > 4)
            sum += kChecksumNotComputed;
        // A short block means the end of the file was reached.
        if (got < sizeof block)
            break;
    }
    return sum;
}

bool ChecksumAccepted(uint32_t computed, uint32_t stored)
{
    return computed == stored || computed == kChecksumNotComputed || stored == kChecksumNotComputed;
}

int64_t GetClusterSize(const std::string& path)
{
    // An empty path asks about the current directory.
    std::string p = path.empty() ? std::string(".") : path;
    for (;;) {
        struct statvfs vfs;
        if (::statvfs(p.c_str(), &vfs) == 0)
            return int64_t(vfs.f_bsize);
        const size_t slash = p.find_last_of('/');
        // Example: a missing "/a/b/c" is tried as "/a/b", then "/a", then "/". A relative "x/y"
        // falls back to "x" and then gives 0.
        if (slash == std::string::npos || p == "/")
            return 0;
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
}

double SpaceForClusterSize(const PackageTrailer& t, int64_t clusterSize)
{
    size_t entry = 0;
    // Picks the highest i in 1..8 with clusterSize ≥ 256<<i. 4096 gives entry 4, 100000 gives 8,
    // and anything under 512 (including 0 when the size is unknown) gives entry 0.
    for (size_t i = 1; i <= 8; ++i)
        if (clusterSize >= (int64_t(256) << i))
            entry = i;
    return double(t.SpaceByCluster[entry]);
}

std::optional<std::string> DescrambleToken(const std::string& stored) { return PackToken::UnscrambleToken(stored); }

bool SameToken(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    // Two missing tokens do not match; both must be present and equal.
    return a && b && *a == *b;
}

void ParseInfoText(const std::string& text, std::optional<std::string>& token, std::string& rest)
{
    const PackToken::InfoFields fields = PackToken::SplitInfoText(text);
    // token is empty when the stored token does not descramble.
    token = DescrambleToken(fields.storedToken);
    rest = fields.body;
}

TGFileInfo::TGFileInfo(const std::string& fileName)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // A failed trailer read leaves Trailer at its initial values, and a magic mismatch skips all
    // the blocks.
    ReadPackageTrailer({}, fd, Trailer);
    if (Trailer.TrailerMagic == kTrailerMagic) {
        // Every block must end before the trailer; one that does not leaves all lists empty.
        const int64_t limit = VolumeDataEnd(fd) - int64_t(Trailer.TrailerSize);
        std::string* blocks[] = {&LangData, &AUList, &WebList};
        // Three blocks are read when the header count is 3 or more; otherwise only LangData and
        // AUList are read.
        const int count = Trailer.HeaderCount >= 3 ? 3 : 2;
        int64_t pos = Trailer.FirstBlockOffset;
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            uint32_t n = 0;
            // Each block is a 4-byte little-endian length followed by that many bytes, and it must
            // end before the trailer. For example, at offset 100 a length of 20 takes 100..123,
            // and the next block starts at 124.
            ok = pos + 4 <= limit && ReadU32At(fd, pos, n) && pos + 4 + int64_t(n) <= limit;
            if (ok) {
                blocks[i]->resize(n);
                ok = ReadAt(fd, blocks[i]->data(), n, pos + 4) == n;
                pos += 4 + int64_t(n);
            }
        }
        if (ok) {
            // FirstBlockOffset now points just past the last block read.
            Trailer.FirstBlockOffset = uint32_t(pos);
        } else {
            LangData.clear();
            AUList.clear();
            WebList.clear();
        }
    }
    ::close(fd);
}

std::string TGFileInfo::WebURL() const { return SUB::Item(WebList, 0, ""); }
std::string TGFileInfo::SetupFileName() const { return SUB::Item(WebList, 1, ""); }
bool TGFileInfo::NoLocalLookup() const { return SUB::Item(WebList, 2, "") == "1"; }
std::optional<std::string> TGFileInfo::WebToken(bool plain) const
{
    const std::string stored = SUB::Item(WebList, 3, "");
    // plain gives the descrambled token, which is empty when it does not descramble; otherwise the
    // stored text is returned as is.
    return plain ? DescrambleToken(stored) : std::optional<std::string>(stored);
}
std::string TGFileInfo::SetupSize() const { return SUB::Item(WebList, 4, ""); }
std::string TGFileInfo::UpdateURL() const { return SUB::Item(AUList, 0, ""); }
std::string TGFileInfo::InfoFileName() const { return FileNamePart(SUB::Item(AUList, 1, "")); }
std::string TGFileInfo::OriginalFileName() const
{
    const std::string name = InfoFileName();
    // The name is cut at its first dot: "setup.inf.txt" gives "setup.original", and a name with no
    // dot is kept whole.
    return name.substr(0, name.find('.')) + ".original";
}
std::string TGFileInfo::AgentExeName() const { return SUB::Item(AUList, 2, ""); }
std::optional<std::string> TGFileInfo::AUToken(bool plain) const
{
    const std::string stored = SUB::Item(AUList, 3, "");
    return plain ? DescrambleToken(stored) : std::optional<std::string>(stored);
}
bool TGFileInfo::HideWindow() const { return SUB::Item(AUList, 4, "") == "1"; }

double TGFileInfo::GetSpaceRequired(const std::string& path) const
{
    return SpaceForClusterSize(Trailer, GetClusterSize(path));
}

std::string TGFileInfo::LangString(const std::string& key, const std::string& def) const
{
    std::string section;
    {
        std::lock_guard guard(g_langLock);
        // The section is chosen once per process, from the LangData of whichever TGFileInfo asks
        // first. Later objects reuse it until PackX::ResetLangSection is called.
        if (g_langSection.empty()) {
            g_langSection = FindSection(LangData, UserLanguage());
            // When nothing matches the user's language, an "English" section is tried, which can
            // again come back as "*".
            if (g_langSection == "*")
                g_langSection = FindSection(LangData, "English");
        }
        section = g_langSection;
    }
    // A "*" or empty section gives the default for every key.
    if (section.size() <= 1)
        return def;
    return SUB::ValueOf(section, key, def, "");
}

int TGFileInfo::Charset() const { return ToInt(LangString("Charset", "0"), 0); }
int TGFileInfo::FontSize() const { return ToInt(LangString("FontSize", "8"), 8); }
std::string TGFileInfo::FontName() const { return LangString("FontName", "Tahoma"); }

namespace PackX {

void ResetLangSection()
{
    std::lock_guard guard(g_langLock);
    // The next LangString chooses the section again, using the language source current at that
    // moment.
    g_langSection.clear();
}

void SetUserLanguageSource(std::function<std::string()> source)
{
    std::lock_guard guard(g_langLock);
    // A new source matters only for a section chosen after the next reset or before the first
    // lookup.
    g_userLanguage = std::move(source);
}

}  // namespace PackX
