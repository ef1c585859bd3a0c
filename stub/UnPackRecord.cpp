#include "UnPackRecord.h"

#include "UnPack.h"
#include "stub/utils/Files.h"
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

namespace UnPack {

namespace {

std::atomic<int> g_saveErrors{0};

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

// Where the bytes of one record go: the header is gathered up to its NUL, then the data
// goes to the file (or is only counted, when the save failed). A payload that is no file
// record (no NUL within bounds, or an empty header) is damage.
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
                    m_state = State::Discard;
                    m_damage = "a record header without its end";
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
            else if (m_state == State::Failed)
                m_seen += int64_t(size);
            return;
        }
    }

    // The record has ended (`complete`: all its bytes arrived). Reports a failed save with
    // the record's data length; the result says what is damaged, "" when nothing is.
    std::string Finish(bool complete)
    {
        if (complete && m_state == State::Header)
            m_damage = "a record without the end of its header";
        if (complete && m_damage.empty() && m_state == State::Write) {
            if (m_first)
                ::fchmod(m_fd, Executable() ? 0700 : 0600);
            if (m_date != 0)
                files::ApplyDosDateTime(m_fd, m_date);
        }
        CloseFile();
        if (m_state == State::Failed && m_saveError == 1)
            Utils::MsgError(0, m_failedPath + "<P><P>Unable to save Extracted File!<P><P>" +
                                   ExtractErrorText(m_failedText, m_failedPath, m_seen),
                            "", "", 0);
        return m_damage;
    }

private:
    enum class State { Header, Write, Failed, Discard };

    void Begin()
    {
        m_state = State::Discard;
        if (m_header.empty()) {
            m_damage = "a record with an empty header";
            return;
        }
        std::string name = SUB::Item(m_header, 0, "");
        m_date = DosDateOf(SUB::Item(m_header, 1, ""));
        // The program to run: the name item when its name carries "*", else the whole header
        // when a "*" stands elsewhere in it.
        std::string run;
        const size_t star = name.find('*');
        if (star != std::string::npos) {
            run = name;
            name.resize(star);
        }
        // The program to run is found by its trimmed name: that one must stay inside too.
        std::string relative, engineRelative;
        if (!UnPack::SafeRelativeName(name, relative) ||
            (!run.empty() && !UnPack::SafeRelativeName(ParseRunRecord(run).EngineName, engineRelative))) {
            SaveFailed(m_ctx.destFolder + "/" + name, "Unsafe file name refused.");
            return;
        }
        // A header whose "*" stands outside the name marks a program only when the name before
        // its "*" stays inside (a header delimited by "*" never does); the file is saved either way.
        if (run.empty() && m_header.find('*') != std::string::npos &&
            UnPack::SafeRelativeName(ParseRunRecord(m_header).EngineName, engineRelative))
            run = m_header;
        // Only a name that stays inside the folder may mark the program to run.
        if (!run.empty())
            *m_ctx.runRecord = run;
        m_engine = star != std::string::npos || (!run.empty() && engineRelative == relative);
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
        }
    }

    bool Executable() const
    {
        return m_engine || m_prefix.rfind("\x7f" "ELF", 0) == 0 || m_prefix.rfind("#!", 0) == 0;
    }

    // The rest of the record's data is only counted; the first failure of the program is
    // shown when the record has ended, with the record's whole data length.
    void SaveFailed(const std::string& path, const std::string& systemText)
    {
        m_state = State::Failed;
        m_saveError = ++g_saveErrors;
        m_failedPath = path;
        m_failedText = systemText;
    }

    void CloseFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    Context m_ctx;
    State m_state = State::Header;
    std::string m_header, m_path, m_prefix, m_damage, m_failedPath, m_failedText;
    uint32_t m_date = 0;
    bool m_engine = false, m_first = false;
    int m_fd = -1;
    int m_saveError = 0;
    int64_t m_seen = 0;
};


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

}  // namespace

std::string ExtractRecord(int fd, int64_t offset, int64_t count, bool compressed, const RecordTarget& target,
                          std::vector<char>& inflateBuffer)
{
    RecordSink sink({target.destFolder, target.written, target.runRecord, target.progress});
    RecordReader reader(fd, inflateBuffer);
    std::string error;
    try {
        error = compressed ? reader.Compressed(offset, count, sink) : reader.Stored(offset, count, sink);
    } catch (const std::exception& e) {
        error = e.what();
    }
    const std::string damage = sink.Finish(error.empty());
    return error.empty() ? damage : error;
}

std::string ExtractErrorText(const std::string& systemText, const std::string& path, int64_t dataSize)
{
    struct stat st;
    const int64_t fileSize = ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
    const double free = GetDiskFreeBytes(path);
    return systemText + "<P>" + "  Data Size: <T>" + std::to_string(dataSize) + " Bytes<P>" + "  File Size:  <T>" +
        std::to_string(fileSize) + " Bytes<P>" + "  Bytes Free: <T>" + std::to_string(int64_t(free < 0 ? 0 : free)) +
        " Bytes";
}


int ExtractSaveErrors() { return g_saveErrors; }
void ResetExtractSaveErrors() { g_saveErrors = 0; }

}  // namespace UnPack
