#include "UnPack.h"

#include "PackX.h"
#include "platform/Bytes.h"
#include "stub/utils/Files.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/SUB.h"
#include "stub/utils/UtilsPaths.h"
#include "stub/utils/UtilsPump.h"
#include "stub/utils/UtilsText.h"
#include "stub/utils/ZLibOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

namespace {

constexpr size_t kReadSlice = 64 * 1024;
constexpr size_t kInflateChunk = 256 * 1024;
constexpr size_t kMaxHeader = 64 * 1024;

std::atomic<int> g_saveErrors{0};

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

// Makes each folder of `relativeFolder` below `base`, refusing anything but real folders.
bool MakeSubfolders(const std::string& base, const std::string& relativeFolder)
{
    std::string path = base;
    size_t start = 0;
    while (start < relativeFolder.size()) {
        const size_t slash = relativeFolder.find('/', start);
        const size_t end = slash == std::string::npos ? relativeFolder.size() : slash;
        path += "/" + relativeFolder.substr(start, end - start);
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        start = end + 1;
    }
    return true;
}

// The header's date item as a DOS date-time: unsigned or negative signed decimal; 0 = none.
uint32_t DosDateOf(const std::string& item)
{
    int64_t v = 0;
    if (!Utils::TryStrToInt64(item, v) || v < INT32_MIN || v > int64_t(UINT32_MAX))
        return 0;
    return uint32_t(v);
}

void Debug(const std::string& line) { KDebug::DebugWriteLn(line); }

std::string ExtractErrorText(const std::string& systemText, const std::string& path, int64_t dataSize)
{
    struct stat st;
    const int64_t fileSize = ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
    const double free = GetDiskFreeBytes(path);
    return systemText + "<P>" + "  Data Size: <T>" + std::to_string(dataSize) + " Bytes<P>" + "  File Size:  <T>" +
        std::to_string(fileSize) + " Bytes<P>" + "  Bytes Free: <T>" + std::to_string(int64_t(free < 0 ? 0 : free)) +
        " Bytes";
}

// Where the bytes of one record go: the header is gathered up to its NUL, then the data
// goes to the file (or nowhere, when the record is skipped or its save failed).
class RecordSink {
public:
    struct Context {
        std::string destFolder;
        std::set<std::string>* written;  // names written in this call
        std::string* runRecord;
        const TProgressProc* progress;
    };
    explicit RecordSink(Context context) : m_ctx(std::move(context)) {}
    ~RecordSink() { CloseFile(); }
    RecordSink(const RecordSink&) = delete;
    RecordSink& operator=(const RecordSink&) = delete;

    void Take(const char* data, size_t size)
    {
        while (size > 0) {
            if (m_state == State::Header) {
                const char* nul = static_cast<const char*>(std::memchr(data, '\0', size));
                const size_t take = nul ? size_t(nul - data) : size;
                if (m_header.size() + take > kMaxHeader) {
                    m_state = State::Discard;  // no header end within bounds: skipped
                    return;
                }
                m_header.append(data, take);
                if (!nul)
                    return;
                data += take + 1;
                size -= take + 1;
                Begin();
                continue;
            }
            if (m_state == State::Write)
                Write(data, size);
            return;
        }
    }

    // The record's bytes have all arrived.
    void Finish()
    {
        if (m_state == State::Write) {
            if (m_first)
                ::fchmod(m_fd, Executable() ? 0700 : 0600);
            if (m_date != 0)
                files::ApplyDosDateTime(m_fd, m_date);
        }
        CloseFile();
    }

private:
    enum class State { Header, Write, Discard };

    void Begin()
    {
        m_state = State::Discard;
        if (m_header.empty())
            return;
        std::string name = SUB::Item(m_header, 0, "");
        m_date = DosDateOf(SUB::Item(m_header, 1, ""));
        const size_t star = name.find('*');
        if (star != std::string::npos) {
            *m_ctx.runRecord = name;
            name.resize(star);
            m_engine = true;
        }
        std::string relative;
        if (!UnPack::SafeRelativeName(name, relative)) {
            SaveFailed(m_ctx.destFolder + "/" + name, "Unsafe file name refused.");
            return;
        }
        m_path = m_ctx.destFolder + "/" + relative;
        m_first = m_ctx.written->insert(relative).second;
        if (m_first && *m_ctx.progress)
            (*m_ctx.progress)(1, 0, 0, 0, 1, {});
        const size_t slash = relative.rfind('/');
        if (slash != std::string::npos && !MakeSubfolders(m_ctx.destFolder, relative.substr(0, slash))) {
            SaveFailed(m_path, Utils::GetLastErrorText());
            return;
        }
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (m_first ? O_TRUNC : O_APPEND),
                      0600);
        if (m_fd < 0) {
            SaveFailed(m_path, Utils::GetLastErrorText());
            return;
        }
        m_state = State::Write;
    }

    void Write(const char* data, size_t size)
    {
        m_seen += int64_t(size);
        if (m_prefix.size() < 4)
            m_prefix.append(data, std::min(size, 4 - m_prefix.size()));
        size_t done = 0;
        if (!files::WriteFully(m_fd, data, size, done)) {
            const std::string error = Utils::GetLastErrorText();
            CloseFile();
            SaveFailed(m_path, error);
            return;
        }
    }

    bool Executable() const
    {
        return m_engine || m_prefix.rfind("\x7f" "ELF", 0) == 0 || m_prefix.rfind("#!", 0) == 0;
    }

    void SaveFailed(const std::string& path, const std::string& systemText)
    {
        m_state = State::Discard;
        if (++g_saveErrors != 1)
            return;
        Utils::MsgError(0, path + "<P><P>Unable to save Extracted File!<P><P>" + ExtractErrorText(systemText, path, m_seen),
                        "", "", 0);
    }

    void CloseFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    Context m_ctx;
    State m_state = State::Header;
    std::string m_header, m_path, m_prefix;
    uint32_t m_date = 0;
    bool m_engine = false, m_first = false;
    int m_fd = -1;
    int64_t m_seen = 0;
};

}  // namespace

namespace {

// Feeds one record's payload, read in slices from the volume, to a sink: as it stands, or
// through zlib. An empty result is success; otherwise the text says what is damaged.
class RecordReader {
public:
    RecordReader(int fd, std::vector<char>& out) : m_fd(fd), m_out(out) {}

    std::string Stored(int64_t offset, int64_t count, RecordSink& sink)
    {
        return Slices(offset, count, [&](const std::string& slice) {
            sink.Take(slice.data(), slice.size());
            return std::string();
        });
    }

    std::string Compressed(int64_t offset, int64_t count, RecordSink& sink)
    {
        z_stream stream;
        std::memset(&stream, 0, sizeof stream);
        if (ZInflateInit(stream) != Z_OK)
            return "the inflater cannot start";
        struct End {
            z_stream& s;
            ~End() { inflateEnd(&s); }
        } end{stream};
        bool ended = false;
        std::string error = Slices(offset, count, [&](const std::string& slice) -> std::string {
            if (ended)
                return {};  // bytes after the end of the stream are ignored
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.data()));
            stream.avail_in = uInt(slice.size());
            do {
                stream.next_out = reinterpret_cast<Bytef*>(m_out.data());
                stream.avail_out = uInt(m_out.size());
                int rc = inflate(&stream, Z_NO_FLUSH);
                if (rc == Z_NEED_DICT)
                    return "compressed record needs a preset dictionary";
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                    const char* text = stream.msg ? stream.msg : ZErrorText(rc);
                    return std::string("damaged compressed record (") + text + ")";
                }
                sink.Take(m_out.data(), m_out.size() - stream.avail_out);
                if (rc == Z_STREAM_END) {
                    ended = true;
                    break;
                }
                if (rc == Z_BUF_ERROR)
                    break;
            } while (stream.avail_in > 0 || stream.avail_out == 0);
            return {};
        });
        if (error.empty() && !ended)
            error = "compressed record ends before its stream";
        return error;
    }

private:
    template <class Fn>
    std::string Slices(int64_t offset, int64_t count, Fn&& fn)
    {
        if (::lseek(m_fd, off_t(offset), SEEK_SET) != off_t(offset))
            return "cannot seek in the volume";
        int64_t left = count;
        while (left > 0) {
            const int64_t n = std::min<int64_t>(left, int64_t(kReadSlice));
            m_slice.resize(size_t(n));
            if (ReadChunked(m_fd, m_slice, n) != n)
                return "the volume ends inside a record";
            std::string error = fn(m_slice);
            if (!error.empty())
                return error;
            left -= n;
        }
        return {};
    }

    int m_fd;
    std::vector<char>& m_out;
    std::string m_slice;
};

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
    ReadPackageTrailer({}, fd, trailer);
    trailer.IsAgent = 1;
    trailer.TrailerSize = kTrailerSize;
    const bool pe = IsPEFile({}, fd);
    const int out = ::open((destFolder + "/" + relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                           0700);
    if (out < 0)
        return;
    bool ok = ::fchmod(out, 0700) == 0;
    std::string slice;
    for (int64_t pos = 0; ok && pos < headerEnd;) {
        const int64_t n = std::min<int64_t>(headerEnd - pos, int64_t(kReadSlice));
        slice.resize(size_t(n));
        ok = ::lseek(fd, off_t(pos), SEEK_SET) == off_t(pos) && ReadChunked(fd, slice, n) == n;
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
    if (ok && ::stat(packageFile.c_str(), &st) == 0) {
        const timespec times[2] = {st.st_mtim, st.st_mtim};
        ::futimens(out, times);
    }
    ::close(out);
    Debug(std::to_string(::getpid()) + " New AU-Agent: " + target);
}

bool IsStubExecutable(const std::string& packageFile)
{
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
        if (got <= 0)
            return -1;
        done += got;
        Utils::YieldX(0);
    }
    return count;
}

std::string ReportExtractError(const std::string& path, int64_t dataSize)
{
    return ExtractErrorText(Utils::GetLastErrorText(), path, dataSize);
}

UnpackResult UnpackPackage(const std::string& packageFile, const std::string& destFolder, const std::string& agentName,
                           bool& crcState, const TProgressProc& progress, const std::string& diskPrompt,
                           const std::string& promptCaption, const std::string& buttonTexts, int charset,
                           bool forcePrompt, std::string& runRecord)
{
    const int64_t started = Utils::GetPerfTimeMS();
    UnpackResult result;
    runRecord.clear();
    crcState = false;
    if (progress)
        progress(0, 0, 0, 0, 1, {});
    int64_t recordCounter = 0;
    bool notCancelled = true, anyMagic = false, damaged = false;
    std::set<std::string> written;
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
            if (v.fd >= 0 && trailer.TrailerMagic == kTrailerMagic) {
                anyMagic = true;
                // The records end where the trailer begins, as long as it is stored.
                uint8_t sizeBytes[4] = {};
                ::pread(v.fd, sizeBytes, 4, off_t(dataEnd - 4));
                const int64_t limit = dataEnd - int64_t(platform::bytes::GetLE32(sizeBytes));
                int64_t pos = trailer.FirstBlockOffset;
                if (number == 1 && progress)
                    progress(0, 0, int(std::min<uint32_t>(trailer.FilesCount, INT_MAX)), 0, 1, {});
                std::error_code ec;
                std::filesystem::create_directories(destFolder, ec);
                struct stat dst;
                if (ec || ::stat(destFolder.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
                    Utils::MsgError(0, destFolder + "<P><P>Unable to create Directory!<P><P>" +
                                        (ec ? ec.message() : Utils::GetLastErrorText()),
                                    "", buttonTexts, charset);
                int64_t headerEnd = -1;
                if (pos > limit) {
                    damaged = true;
                    result.detail = volume + ": the first record lies beyond the data";
                }
                RecordReader reader(v.fd, out);
                while (!damaged && pos < limit) {
                    Utils::YieldX(0);
                    uint8_t lengthBytes[4];
                    if (limit - pos < 4 || ::pread(v.fd, lengthBytes, 4, off_t(pos)) != 4) {
                        damaged = true;
                        result.detail = volume + ": stray bytes before the trailer at " + std::to_string(pos);
                        break;
                    }
                    const int32_t length = int32_t(platform::bytes::GetLE32(lengthBytes));
                    const int64_t count = length < 0 ? -int64_t(length) : int64_t(length);
                    if (length == INT32_MIN || pos + 4 + count > limit) {
                        damaged = true;
                        result.detail = volume + ": record length " + std::to_string(length) + " at " +
                            std::to_string(pos) + " goes beyond the data";
                        break;
                    }
                    const int64_t start = pos + 4;
                    pos = start + count;
                    ++recordCounter;
                    if (recordCounter == trailer.HeaderCount)
                        headerEnd = pos;
                    if (recordCounter <= trailer.HeaderCount || count == 0)
                        continue;
                    RecordSink sink({destFolder, &written, &runRecord, &progress});
                    std::string error;
                    try {
                        error = length > 0 ? reader.Compressed(start, count, sink) : reader.Stored(start, count, sink);
                    } catch (const std::exception& e) {
                        error = e.what();
                    }
                    if (!error.empty()) {
                        damaged = true;
                        result.detail = volume + ": " + error + " at " + std::to_string(start - 4);
                        break;
                    }
                    sink.Finish();
                }
                if (!damaged && number == 1 && headerEnd > 0 && !FileNamePart(agentName).empty() &&
                    IsStubExecutable(packageFile))
                    WriteAgentCopy(packageFile, v.fd, headerEnd, destFolder, agentName);
            }
            if (damaged)
                break;
        } else if (number == 1) {
            result.detail = "package file " + packageFile + " not found";
            break;
        }
        if (!TrailerMoreVolumes(trailer))
            break;
        Utils::SetQueryCancelAutoPlay(true);
        const std::string expected = UnPack::VolumeFileName(packageFile, number + 1);
        volume = expected;
        if (!forcePrompt && !FileExists(volume)) {
            const std::string found = UnPack::FindOnRemovableMedia(FileNamePart(expected));
            if (!found.empty())
                volume = found;
        }
        if (forcePrompt || !FileExists(volume)) {
            EjectCD(expected);
            do {
                const std::string text = Utils::ReplaceTextNoCase(diskPrompt, "<DISK_NUM>", std::to_string(number + 1));
                notCancelled = Utils::MsgConfirmOkCancel(0, text, promptCaption, buttonTexts, charset);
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

namespace UnPack {

int ExtractSaveErrors() { return g_saveErrors; }
void ResetExtractSaveErrors() { g_saveErrors = 0; }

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
    for (const files::MountEntry& m : files::CurrentMounts()) {
        const int type = files::DriveTypeOf(m);
        if (type != DRIVE_REMOVABLE && type != DRIVE_CDROM)
            continue;
        const std::string candidate = m.mountPoint + (m.mountPoint.size() > 1 && m.mountPoint.back() == '/' ? "" : "/") +
            fileName;
        if (FileExists(candidate))
            return candidate;
    }
    return {};
}

}  // namespace UnPack
