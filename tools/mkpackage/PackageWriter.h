#pragma once
// Writes setup packages byte for byte from the package format: a stub prefix, the header
// blocks (language texts, update-agent list, optional web list), file records (zlib
// streams or stored bytes; large files cut into records of at most 8 MiB), one trailer per
// volume with its flags and checksum, and further volumes "<base>.002", "<base>.003", ...
// It also writes the damaged shapes a reader must survive (raw records with any length,
// odd trailers, a bad magic, a misplaced data-end mark).
//
// Volume layout written here:
//   [stub][u32 n1][LangData][u32 n2][AUList]([u32 n3][WebList])[records...][trailer 74][signature]
//   later volumes: [stub, only when asked][records...][trailer]
//   record: i32 L, then |L| bytes; L > 0 = zlib stream of "|name|dosdate|" NUL data,
//   L < 0 = the same payload stored; L is never INT_MIN.
//   trailer: 0 version 1, 1 header count, 4 u32 first block/record offset, 8 u32 files,
//   12 u32 magic 0x4A3B2C1D, 16 u32 checksum, 28 u32[9] space by cluster, 65 flags
//   (bit 0 temp space, 1 more volumes, 2 copy to temp on CD, 3 second bar, 4 debug log),
//   66 web mode, 67 ask before download, 68 make agent, 69 is agent, 70 u32 size 74.
//   A PE stub ("MZ" at 0, "PE" at 256) gets the data end (just past the trailer) as
//   u32 hi at 248, u32 lo at 252; other stubs are never touched there.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mkpackage {

constexpr uint32_t kMagic = 0x4A3B2C1D;
constexpr size_t kMaxRecordData = 8u << 20;
constexpr uint32_t kNotComputed = 1234;

enum class Storage { Compressed, Stored };

struct File {
    std::string name;            // as stored; may carry "*switches" to mark the engine
    std::string data;
    uint32_t dosDateTime = 0;    // 0 = none
    Storage storage = Storage::Compressed;
    size_t recordData = kMaxRecordData;  // data bytes per record (at least 1)
};

// A record written exactly as given: the i32 length, then the bytes (which need not match it).
struct RawRecord {
    int32_t length = 0;
    std::string bytes;
};

// Ends the current volume; the next record starts a new one.
struct VolumeBreak {};

struct Item {
    enum class Kind { File, Raw, Break } kind = Kind::File;
    File file;
    RawRecord raw;
};
Item FileItem(File file);
Item RawItem(int32_t length, std::string bytes);
Item BreakItem();

// How one volume's trailer deviates from a sound one (for damaged shapes).
struct TrailerTweak {
    std::optional<uint32_t> magic;
    std::optional<uint32_t> checksum;      // instead of the computed one
    std::optional<uint32_t> sizeField;     // stored TrailerSize (the bytes stay 74 unless `length`)
    std::optional<uint32_t> length;        // bytes of trailer written (e.g. 60: an older trailer)
    std::optional<uint32_t> firstOffset;
    std::optional<uint8_t> headerCount;
    std::optional<uint8_t> flags;          // replaces the flags byte entirely
    std::optional<int64_t> dataEndMark;    // written at 248/252 instead of the true end
};

struct Package {
    std::string stub;                 // prefix of the first volume
    bool stubOnEveryVolume = false;   // later volumes begin with the stub too
    std::string signature;            // bytes after the data end of every volume (PE stubs)
    uint8_t headerCount = 2;          // 2 or 3 blocks written (3 writes WebList)
    std::string langData, auList, webList;
    std::vector<Item> items;
    size_t volumeSize = 0;            // 0 = no limit; else a new volume once records pass it
    uint8_t flags = 0;                // bits 0, 2, 3, 4; bit 1 is set by the writer
    uint8_t webMode = 0, askBeforeDownload = 0, makeAgent = 0, isAgent = 0;
    bool computeChecksum = true;      // for volumes of at most 51,200 bytes; else 1234
    std::optional<uint32_t> filesCount;
    std::vector<TrailerTweak> tweaks;  // by volume index (0 = first)
};

// Writes every volume; the first at `firstVolume`, the others named from it ("x.001" ->
// "x.002", else "x" -> "x.002"). Returns the paths written; throws std::runtime_error
// when a file cannot be written or a block is too large for the format.
std::vector<std::string> WritePackage(const Package& package, const std::string& firstVolume);
// The bytes of each volume without writing them.
std::vector<std::string> BuildVolumes(const Package& package);

std::string VolumeName(const std::string& firstVolume, int number);

// The damage checksum of a volume's bytes, as the stub computes it (tail = trailer size).
uint32_t Checksum(const std::string& volume, uint32_t tailSize);
// (date << 16) | time of a local date and time.
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);
// One zlib stream of the bytes.
std::string Deflate(const std::string& bytes, int level = 6);
// A list: delimiter, then each item followed by the delimiter.
std::string List(const std::vector<std::string>& items, char delimiter = '|');
// LangData from sections {name, {"key=value", ...}}.
std::string LangBlock(const std::vector<std::pair<std::string, std::vector<std::string>>>& sections);
// AUList / WebList with the token in its stored form.
// A non-empty publicKey (base64 of the raw Ed25519 key) is written as a sixth item.
std::string AgentList(const std::string& baseUrl, const std::string& infoFile, const std::string& agentName,
                      const std::string& plainToken, bool hideWindow, const std::string& publicKey = "");
// A list as a user writes it (delimiter first, e.g. "|URL|app.upd.info|agent|TOKEN|0|")
// with its item 3, the plain package token, put in its stored form; a list of fewer than
// four items is returned unchanged.
std::string WithStoredToken(const std::string& list);
// Item 5, when given, pins the setup file: its SHA-256 digest in hexadecimal.
std::string WebList(const std::string& baseUrl, const std::string& setupFile, bool noLocalLookup,
                    const std::string& plainToken, int64_t setupSize, const std::string& setupSha256 = {});
// The SHA-256 digest of the bytes in lower-case hexadecimal.
std::string Sha256Hex(const std::string& bytes);
// An update-information text carrying the token.
std::string InfoText(const std::string& field1, const std::string& plainToken, const std::string& field3,
                     const std::string& field4, const std::string& body);
// A minimal PE-shaped stub of `size` bytes (at least 512): "MZ" at 0, "PE" at 256.
std::string FakePEStub(size_t size);

}  // namespace mkpackage
