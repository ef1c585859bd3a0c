#pragma once
// The setup package reader: where a package's data ends, its trailer, its volume checksum,
// its header lists (language texts, update-agent list, web list) and the texts and
// switches the stub takes from them. Nothing here raises an error or shows a message: a
// missing or damaged file reads as an empty package.
//
// A volume (all integers little-endian, read field by field):
//   0 .. S-1            the stub program (ELF here; a PE image for Windows-built packages)
//   FirstBlockOffset    first volume only: HeaderCount blocks, each u32 n + n bytes:
//                       LangData, AUList, and WebList when HeaderCount >= 3
//   ...                 file records (see UnPack.h), back to back
//   DataEnd-74          the trailer below (TrailerSize bytes)
//   DataEnd .. EOF      ignored (a code-signing signature)
// DataEnd is the file size, except for a PE image ("MZ" at 0, "PE" at 256) whose mark,
// u32 at 248 (high half) and u32 at 252 (low half), is not 0. Those offsets lie in the
// program header table of an ELF file: they are read only when the file is a PE image.
//
// Trailer (74 bytes):
//   0  u8  TrailerVersion      1  u8  HeaderCount (0 reads as 2)   2  2 bytes reserved
//   4  u32 FirstBlockOffset    8  u32 FilesCount                   12 u32 TrailerMagic 0x4A3B2C1D
//   16 u32 TrailerChecksum (FileChecksum of the volume, 1234 = not computed)
//   20 8 bytes reserved        28 u32[9] SpaceByCluster (<512, 512, 1K ... 32K, >=64K)
//   64 u8  reserved            65 u8 TrailerFlags (bit 0 show temp space always, 1 more
//   volumes, 2 copy to temp on CD, 3 second bar, 4 debug log)
//   66 u8  WebMode  67 u8 AskBeforeDownload  68 u8 MakeAgent  69 u8 IsAgent
//   70 u32 TrailerSize (74; always the last four bytes of the trailer)
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

constexpr uint32_t kTrailerMagic = 0x4A3B2C1D;
constexpr int kTrailerSize = 74;
constexpr uint32_t kChecksumNotComputed = 1234;
constexpr int64_t kChecksumMaxFileSize = 51200;

// One volume's trailer, as its fields.
struct PackageTrailer {
    uint8_t TrailerVersion = 0;
    uint8_t HeaderCount = 0;
    std::array<uint8_t, 2> Reserved2{};
    uint32_t FirstBlockOffset = 0;
    uint32_t FilesCount = 0;
    uint32_t TrailerMagic = 0;
    uint32_t TrailerChecksum = 0;
    std::array<uint8_t, 8> Reserved20{};
    std::array<uint32_t, 9> SpaceByCluster{};
    uint8_t Reserved64 = 0;
    uint8_t TrailerFlags = 0;
    uint8_t WebMode = 0;
    uint8_t AskBeforeDownload = 0;
    uint8_t MakeAgent = 0;
    uint8_t IsAgent = 0;
    uint32_t TrailerSize = 0;
};

using TrailerImage = std::array<uint8_t, kTrailerSize>;
TrailerImage EncodeTrailer(const PackageTrailer& trailer);
PackageTrailer DecodeTrailer(const TrailerImage& image);

bool TrailerShowTempSpaceAlways(const PackageTrailer& t);
bool TrailerMoreVolumes(const PackageTrailer& t);
bool TrailerCopyToTempOnCd(const PackageTrailer& t);
bool TrailerShowSecondBar(const PackageTrailer& t);
bool TrailerDebugLog(const PackageTrailer& t);

// Routines taking a name and a descriptor use the name when it is not empty (opening the
// file for reading and closing it again), else the descriptor.
bool IsPEFile(const std::string& fileName, int fd = -1);
// The mark at 248/252 as it stands (callers check IsPEFile first); 0 when unreadable.
int64_t ReadDataEnd(int fd);
int64_t GetDataEndFromImage(const std::string& image);
// Where the volume's data ends: the mark of a PE image when above 0, else the file size;
// -1 when the file cannot be read.
int64_t VolumeDataEnd(int fd);
// Fills `trailer` (zero it first) from the end of the volume's data. n = min(74, stored
// TrailerSize) bytes are taken and TrailerSize reads n. A mark beyond the file, or a stored
// size below 4 or beyond the data, leaves the record as it was (so the magic fails).
void ReadPackageTrailer(const std::string& fileName, int fd, PackageTrailer& trailer);
// The volume's damage checksum; 1234 for files over 51,200 bytes or that cannot be read.
uint32_t FileChecksum(const std::string& fileName, int64_t tailSize);
// A volume is accepted when the sums agree or either is 1234.
bool ChecksumAccepted(uint32_t computed, uint32_t stored);
// Bytes per block of the file system holding the path (or its nearest existing parent); 0 on failure.
int64_t GetClusterSize(const std::string& path);
// The SpaceByCluster entry for a cluster size (entry 0 for 0 or below 512).
double SpaceForClusterSize(const PackageTrailer& t, int64_t clusterSize);

// The plain package token; nothing when the stored form is damaged, so that a damaged
// token never equals another one.
std::optional<std::string> DescrambleToken(const std::string& stored);
// True only when both tokens are valid and equal.
bool SameToken(const std::optional<std::string>& a, const std::optional<std::string>& b);
// Splits a downloaded update-information text into its token and the body after it.
void ParseInfoText(const std::string& text, std::optional<std::string>& token, std::string& rest);

// Reads the trailer and header lists of a package file. Never fails: a missing file gives
// an empty object; a file without the magic gives empty lists and the trailer as read; a
// header block that does not fit before the trailer leaves every list empty.
class TGFileInfo {
public:
    explicit TGFileInfo(const std::string& fileName);

    PackageTrailer Trailer;  // FirstBlockOffset advanced past the header blocks read
    std::string LangData;
    std::string AUList;
    std::string WebList;

    bool ShowTempSpaceAlways() const { return TrailerShowTempSpaceAlways(Trailer); }
    bool MoreVolumes() const { return TrailerMoreVolumes(Trailer); }
    bool CopyToTempOnCd() const { return TrailerCopyToTempOnCd(Trailer); }
    bool ShowSecondBar() const { return TrailerShowSecondBar(Trailer); }
    bool DebugLog() const { return TrailerDebugLog(Trailer); }
    bool WebMode() const { return Trailer.WebMode != 0; }
    bool AskBeforeDownload() const { return Trailer.AskBeforeDownload != 0; }
    bool MakeAgent() const { return Trailer.MakeAgent != 0; }
    bool IsAgent() const { return Trailer.IsAgent != 0; }

    std::string WebURL() const;
    std::string SetupFileName() const;
    bool NoLocalLookup() const;
    // The stored form, or (plain) the token it carries; nothing for a damaged plain token.
    std::optional<std::string> WebToken(bool plain) const;
    std::string SetupSize() const;
    std::string UpdateURL() const;
    std::string InfoFileName() const;
    std::string OriginalFileName() const;
    std::string AgentExeName() const;
    std::optional<std::string> AUToken(bool plain) const;
    bool HideWindow() const;
    double GetSpaceRequired(const std::string& path) const;

    std::string LangString(const std::string& key, const std::string& def) const;
    int Charset() const;
    int FontSize() const;
    std::string FontName() const;
};

namespace PackX {
// The process's language section: chosen by the first text lookup, kept until the end.
// Tests reset it and give the user's language (empty function = the system's).
void ResetLangSection();
void SetUserLanguageSource(std::function<std::string()> source);
}  // namespace PackX
