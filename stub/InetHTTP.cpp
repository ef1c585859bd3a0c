/*
 * Builds the stub's connection check, size and date queries and chunked downloads on
 * stub::HttpRequest. Every request is opened through OpenAsItStands, which ties the request's
 * network wait to the process-wide abort flag and stores any failure text for GetLastResponseInfo.
 * A download pings the address, opens it with download time-outs and reads chunks into a part file
 * or a string while pumping messages. The part file is renamed to the target only when its size
 * equals the announced length. LoadInternetLibrary must succeed before any request, and
 * FreeWinInet undoes it.
 */
#include "InetHTTP.h"

#include "CommUtils.h"

#include "platform/NetworkState.h"
#include "stub/utils/KDebug.h"
#include "stub/utils/UtilsPump.h"
#include "stub/utils/UtilsText.h"

#include <QWidget>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace InetHTTP {

namespace {

// Checked between download chunks and inside every request's wait callback; nothing in this file
// clears it on its own.
std::atomic<bool> g_abort{false};
// Becomes false only through SetInternetLibraryAvailable, and is checked before the lock, so a
// disabled library never reaches curl_global_init.
std::atomic<bool> g_libraryAvailable{true};
// When positive, it replaces every time-out passed to SetInternetTimeouts; 0 or a negative value
// leaves the time-outs as given.
std::atomic<int64_t> g_timeoutOverride{0};
std::mutex g_libraryLock;
// Guarded by g_libraryLock. It stays false after a failed curl_global_init, so the next
// LoadInternetLibrary tries again.
bool g_libraryLoaded = false;
// Each failing open or read overwrites it; a success never clears it.
std::string g_lastResponse;  // the stub's one thread only

std::unique_ptr<stub::HttpRequest> OpenAsItStands(const stub::HttpSettings& internet, const std::string& url)
{
    // While the request waits for the network the stub's windows stay alive; a close handled
    // then sets the abort flag, which gives the wait up. A flag that was already set when the
    // request began leaves the request as it is (the download then ends after its first chunk).
    auto request = std::make_unique<stub::HttpRequest>();
    // Read only once, so the wait reacts to an abort raised after this request began and not to a
    // flag that was already set.
    const bool setBefore = GetDownloadAbort();
    // Each wait tick pumps messages through YieldX(0); returning true tells the request to give
    // up.
    request->OnWait = [setBefore] {
        Utils::YieldX(0);
        return !setBefore && GetDownloadAbort();
    };
    if (!request->Open(url, internet)) {
        // Stored before the request is destroyed, because the null return carries no reason.
        g_lastResponse = request->ErrorText();
        return nullptr;
    }
    return request;
}

// "name://" at the start, the name being a letter followed by letters, digits, "+", "-" or ".".
bool HasScheme(const std::string& url)
{
    const size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    for (size_t i = 1; i < colon; ++i)
        if (!std::isalnum(static_cast<unsigned char>(url[i])) && url[i] != '+' && url[i] != '-' && url[i] != '.')
            return false;
    return true;
}

// Debug lines never carry the user name and password of an address.
void DebugLine(const std::string& text)
{
    // The process id is put in front with no separator, and the text passes through RedactLocation
    // first.
    KDebug::DebugWriteLn(std::to_string(::getpid()) + CommUtils::RedactLocation(text));
}

}  // namespace

bool LoadInternetLibrary()
{
    if (!g_libraryAvailable)
        return false;
    std::lock_guard lock(g_libraryLock);
    if (!g_libraryLoaded)
        g_libraryLoaded = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return g_libraryLoaded;
}

void FreeWinInet()
{
    std::lock_guard lock(g_libraryLock);
    // Cleanup runs only after a successful init, which keeps init and cleanup paired; a second
    // call does nothing.
    if (g_libraryLoaded)
        curl_global_cleanup();
    g_libraryLoaded = false;
}

void SetInternetLibraryAvailable(bool available) { g_libraryAvailable = available; }

bool CheckInternetConnection(std::string& errorText)
{
    errorText.clear();
    // Both the library and the platform's network state must be up; a failure of either gives the
    // same kNoConnectionText.
    if (LoadInternetLibrary() && platform::IsNetworkConnected())
        return true;
    errorText = kNoConnectionText;
    return false;
}

bool IsInternetConnected()
{
    std::string ignored;
    return CheckInternetConnection(ignored);
}

void SetDownloadAbort(bool abort) { g_abort = abort; }
bool GetDownloadAbort() { return g_abort; }

void GetLastResponseInfo(std::string& text) { text = g_lastResponse; }

stub::HttpSettings InternetOpen(const std::string& agent)
{
    stub::HttpSettings internet;
    internet.agent = agent;
    SetInternetTimeouts(internet, kQueryTimeoutMs);
    return internet;
}

void SetInternetTimeouts(stub::HttpSettings& internet, int64_t milliseconds)
{
    // Example: an override of 500 turns both the 180000 ms download time-out and the 60000 ms
    // query time-out into 500 ms.
    const int64_t ms = g_timeoutOverride > 0 ? g_timeoutOverride.load() : milliseconds;
    internet.connectTimeoutMs = ms;
    internet.idleTimeoutMs = ms;
}

void SetTimeoutOverride(int64_t milliseconds) { g_timeoutOverride = milliseconds; }

void HTTP_PingURL(const std::string& url)
{
    if (!LoadInternetLibrary())
        return;
    // Uses the query time-outs and drops the request at once; only a failure text left in
    // g_lastResponse remains.
    OpenAsItStands(InternetOpen("HTTP_Connect_2"), url);
}

std::unique_ptr<stub::HttpRequest> HTTP_OpenGet(const stub::HttpSettings& internet, const std::string& url)
{
    // An address that already names its scheme keeps it: only one with no scheme at all gets
    // "http://" (anything else than http and https is refused by the request).
    const std::string address = HasScheme(url) || Utils::PosNoCase("http://", url) > 0 ? url : "http://" + url;
    stub::HttpSettings fresh = internet;
    // Only the copy changes: the caller's settings are left as they were.
    fresh.reload = true;
    return OpenAsItStands(fresh, address);
}

int32_t HTTP_GetContentLength(const stub::HttpRequest& request)
{
    const int64_t length = request.ContentLength();
    // Returns -1 both when the header is absent (a negative length) and when the length does not
    // fit in int32.
    return length < 0 || length > INT32_MAX ? -1 : int32_t(length);
}

int32_t HTTP_GetLastModified(const stub::HttpRequest& request)
{
    const int64_t seconds = request.FileTime();
    if (seconds < 0)
        return 0;
    const std::time_t t = std::time_t(seconds);
    std::tm f{};
    // gmtime_r gives the UTC fields. The DOS form covers only the years 1980..2107, so a year
    // outside that range, or a failed conversion, gives 0 just like a missing header.
    if (!::gmtime_r(&t, &f) || f.tm_year + 1900 < 1980 || f.tm_year + 1900 > 2107)
        return 0;
    // Bits: the year minus 1980 in 25..31, month 21..24, day 16..20, hour 11..15, minute 5..10,
    // seconds/2 in 0..4. For example, 10:30:45 packs as 10<<11 | 30<<5 | 22. A year offset of 64
    // or more sets the int32 sign bit.
    const uint32_t dos = (uint32_t(f.tm_year + 1900 - 1980) << 25) | (uint32_t(f.tm_mon + 1) << 21) |
                         (uint32_t(f.tm_mday) << 16) | (uint32_t(f.tm_hour) << 11) | (uint32_t(f.tm_min) << 5) |
                         uint32_t(f.tm_sec / 2);
    return int32_t(dos);
}

int64_t HTTP_GetFileSize(const std::string& url)
{
    // The address is pinged first and then opened a second time as it stands (no scheme added, no
    // reload) with the query time-outs.
    HTTP_PingURL(url);
    if (!LoadInternetLibrary())
        return -1;
    const auto request = OpenAsItStands(InternetOpen("HTTP_Connect_2"), url);
    if (!request)
        return -1;
    // This is the int32 length, so a missing or oversized length gives -1; any other value is
    // returned unchanged as int64.
    const int32_t size = HTTP_GetContentLength(*request);
    KDebug::DebugWriteLn("HTTP_GetFileSize=" + std::to_string(size) + "  " + CommUtils::RedactLocation(url));
    return size;
}

std::string UrlFileTitle(const std::string& url)
{
    const size_t at = url.find_last_of("/\\:");
    return at == std::string::npos ? url : url.substr(at + 1);
}

std::string PartFileName(const std::string& target, uint32_t size, uint32_t dosDate)
{
    // The sum wraps at 32 bits. Target "a.zip" with size 1000 and date 5 gives "a.zip.1005", and
    // different size/date pairs can share a name.
    return target + "." + std::to_string(uint32_t(size + dosDate));
}

void DeletePartFiles(const std::string& target)
{
    namespace fs = std::filesystem;
    const fs::path path(target);
    const std::string base = path.filename().string();
    // A bare file name is looked up in the current directory.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    // Any iteration error ends the scan silently, so a missing folder deletes nothing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        bool ours = name == base;
        // Matches "<base>." followed by at least one character, all of them digits. For "a.zip",
        // "a.zip.1005" matches, while "a.zip." and "a.zip.part" do not.
        if (!ours && name.size() > base.size() + 1 && name.compare(0, base.size() + 1, base + ".") == 0)
            ours = name.find_first_not_of("0123456789", base.size() + 1) == std::string::npos;
        std::error_code statError;
        // symlink_status looks at a link itself, so a link named like a part file is removed while
        // a real directory is kept; an entry whose status cannot be read is skipped.
        if (ours && !fs::is_directory(it->symlink_status(statError)) && !statError)
            fs::remove(it->path(), statError);
    }
}

namespace {

// The part file, created on the first append (never through a link, never over a file that
// survived the clean-up) and kept open for the whole download.
class PartFile {
public:
    explicit PartFile(std::string name) : m_name(std::move(name)) {}
    ~PartFile() { Close(); }
    // False with the system's error text when the bytes could not all be written.
    bool Append(const char* data, size_t size, std::string& error)
    {
        // errno is cleared so that a write returning 0 without setting it reports "write failed"
        // instead of an older error.
        errno = 0;
        // O_EXCL makes the open fail when any file of that name exists, and O_NOFOLLOW makes it
        // fail on a link. A failed open is tried again on every later Append.
        if (m_fd < 0)
            m_fd = ::open(m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        while (m_fd >= 0 && size > 0) {
            const ssize_t n = ::write(m_fd, data, size);
            // Interrupted writes are retried, and a short write goes on with the remaining bytes.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            data += n;
            size -= size_t(n);
        }
        // An Append of 0 bytes still creates the file and succeeds.
        if (m_fd >= 0 && size == 0)
            return true;
        error = errno != 0 ? std::strerror(errno) : "write failed";
        return false;
    }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    std::string m_name;
    int m_fd = -1;
};

int64_t FileSize(const std::string& name)
{
    struct stat st;
    // lstat makes a link or any non-regular file count as missing (-1), so the rename below never
    // acts on a link.
    return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
}

}  // namespace

void HTTP_DownloadFile_Incremental(QWidget* window, const std::string& url, const std::string& target,
                                   std::string& data, TProgBar* progress, std::string& errorText, int64_t maxBytes)
{
    const std::string title = UrlFileTitle(url);
    errorText.clear();
    data.clear();
    uint64_t received = 0;
    std::string partName = target;
    // The ping's result is not checked; only the open below decides whether the download goes
    // ahead.
    HTTP_PingURL(url);
    std::unique_ptr<stub::HttpRequest> request;
    if (!LoadInternetLibrary()) {
        errorText = std::string("Unable to initialize \"") + kInternetLibraryName + "\"";
    } else {
        stub::HttpSettings internet = InternetOpen("HTTP_Connect_3");
        SetInternetTimeouts(internet, kDownloadTimeoutMs);
        request = HTTP_OpenGet(internet, url);
        // When the open fails, an abort raised during its wait is reported as aborted rather than
        // as an open failure.
        if (!request)
            errorText = GetDownloadAbort() ? "Download Aborted" : "Unable to open Internet Connection: " + url;
    }
    if (request) {
        // A missing length (-1) becomes 4294967295 here, so only an announced length of exactly 0
        // leads to File Not Found.
        const uint32_t size = uint32_t(HTTP_GetContentLength(*request));
        const uint32_t date = uint32_t(HTTP_GetLastModified(*request));
        DebugLine(" HTTP_DownloadFile_Incremental: status " + std::to_string(request->Status()) + ", size " +
                  std::to_string(size) + "  " + url);
        if (size == 0) {
            errorText = url + " --- File Not Found !";
        } else {
            if (window)
                window->show();
            if (!target.empty()) {
                // Earlier target and part files are deleted before this download's part file is
                // created exclusively.
                partName = PartFileName(target, size, date);
                DeletePartFiles(target);
            }
            // Aims at about ten reads. Size 25000 gives a chunk of 2500 and a progress maximum of
            // 10+0+1 = 11. Size 5 gives a chunk of 1 (raised from 0) and a maximum of 6. Large
            // files are capped at kMaxChunk.
            const uint32_t chunk = std::clamp<uint32_t>(size / 10, 1, kMaxChunk);
            if (progress)
                progress->Start(1, int(size / chunk + (size % chunk != 0 ? 1 : 0) + 1));
            TBytesRate rate(size > 102400, size > 10485760);
            if (progress)
                progress->SetCaption(title);
            PartFile part(partName);
            bool tooLarge = false;
            char buffer[kMaxChunk];
            size_t n = 0;
            do {
                Utils::DelayPumped(2, 0);
                std::memset(buffer, 0, sizeof buffer);
                const bool ok = request->Read(buffer, chunk, n);
                if (ok) {
                    std::string writeError;
                    // Checked before writing, so the part file never holds more than maxBytes.
                    // maxBytes applies in file mode only.
                    if (!target.empty() && maxBytes >= 0 && int64_t(received + n) > maxBytes) {
                        tooLarge = true;
                        errorText = title + " --- Error downloading file (larger than the expected " +
                                    std::to_string(maxBytes) + " bytes)";
                        break;
                    }
                    if (!target.empty() && !part.Append(buffer, n, writeError)) {
                        errorText = title + " --- Error downloading file (" + writeError + ")";
                        break;
                    }
                    // Data mode refuses the chunk that would pass kDataLimit (4 MiB), so data
                    // keeps only what arrived before it.
                    if (target.empty() && data.size() + n > kDataLimit) {
                        errorText = title + " --- Error downloading file (too large)";
                        break;
                    }
                    if (target.empty())
                        data.append(buffer, n);
                    received += n;
                } else {
                    // A failed read ends the loop through n = 0 and adds the request's error text
                    // to the message.
                    n = 0;
                    errorText = title + " --- Error downloading file";
                    g_lastResponse = request->ErrorText();
                    if (!request->ErrorText().empty())
                        errorText += " (" + request->ErrorText() + ")";
                }
                std::string text;
                rate.GetProgressText(size, uint32_t(received), uint32_t(n), text);
                // The bar steps only for chunks that brought data.
                if (ok && n > 0 && progress)
                    progress->Step(text);
                // More than announced can never become the target: stop taking it.
                if (!target.empty() && received > size)
                    break;
            } while (n != 0 && !GetDownloadAbort());
            // The file is closed before the size check and the rename, so the check sees every
            // written byte.
            part.Close();
            // An oversized download leaves no part file. Otherwise an abort replaces any earlier
            // error text with "Download Aborted".
            if (tooLarge)
                ::unlink(partName.c_str());
            else if (GetDownloadAbort())
                errorText = "Download Aborted";
            // The rename depends only on an exact size match, so a download aborted after its last
            // chunk still produces the target. A part file of any other size stays until the next
            // DeletePartFiles.
            if (!target.empty() && FileSize(partName) == int64_t(size))
                std::rename(partName.c_str(), target.c_str());
        }
    }
    // Only failures are logged, and DebugLine redacts credentials in them.
    if (!errorText.empty())
        DebugLine(" HTTP_DownloadFile_Incremental: " + errorText);
}

void HTTP_DownloadFile(QWidget* window, const std::string& url, const std::string& target, std::string& data,
                       TProgBar* progress, std::string& errorText, int64_t maxBytes)
{
    // Does exactly what the incremental form does, with the same arguments.
    HTTP_DownloadFile_Incremental(window, url, target, data, progress, errorText, maxBytes);
}

}  // namespace InetHTTP
