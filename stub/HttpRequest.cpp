/*
 * Runs one libcurl easy transfer inside its own multi handle, driven from the calling thread by
 * Pump and by curl_multi_poll in 20 ms slices. The header and body callbacks write into the shared
 * Impl: OnHeader marks when the final response's headers have ended, and OnBody appends to a
 * buffer and pauses the transfer once 64 KiB lie unread. Open comes first: it sets the options and
 * pumps until the final headers arrive or the transfer ends. Read then drains the buffer, resuming
 * a paused transfer and pumping for more. The open hook is process-wide and guarded by a mutex.
 */
#include "HttpRequest.h"

#include "platform/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace stub {

namespace {

std::mutex& HookLock()
{
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& Hook()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

// A case-insensitive prefix test; a text shorter than the prefix never matches.
bool StartsNoCase(const std::string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return text.size() >= n && platform::text::SameText(std::string_view(text).substr(0, n), prefix);
}

constexpr int kPollMs = 20;

}  // namespace

struct HttpRequest::Impl {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string buffer;        // received body bytes; those before `readAt` are handed out
    size_t readAt = 0;
    // Set when OnBody refused a chunk; Read clears it and resumes the transfer.
    bool paused = false;
    bool sawLocation = false;  // the response whose headers are coming names a Location
    bool inHeaders = false;    // a status line has come and the blank line ending its headers not yet
    bool headersDone = false;  // the final response's headers are complete
    // done and result come from the CURLMSG_DONE message read in Pump.
    bool done = false;
    CURLcode result = CURLE_OK;

    // The bytes received but not yet handed to Read.
    size_t Available() const { return buffer.size() - readAt; }
};

HttpRequest::HttpRequest() : m(std::make_unique<Impl>()) {}

HttpRequest::~HttpRequest()
{
    // The easy handle is detached from the multi handle before either is cleaned up. Each step
    // runs only for the handles Open managed to create.
    if (m->multi && m->easy)
        curl_multi_remove_handle(m->multi, m->easy);
    if (m->easy)
        curl_easy_cleanup(m->easy);
    if (m->multi)
        curl_multi_cleanup(m->multi);
    curl_slist_free_all(m->headers);
}

bool HttpRequest::IsHttpUrl(const std::string& url)
{
    return StartsNoCase(url, "http://") || StartsNoCase(url, "https://");
}

void HttpRequest::SetOpenHook(std::function<void(const std::string& url)> hook)
{
    std::lock_guard lock(HookLock());
    Hook() = std::move(hook);
}

size_t HttpRequest::OnHeader(char* data, size_t size, size_t count, void* self)
{
    // self is the HttpRequest registered as HEADERDATA and WRITEDATA in Open.
    Impl& m = *static_cast<HttpRequest*>(self)->m;
    const std::string line(data, size * count);
    // Each status line starts a new response, such as a redirect hop or a 1xx, so the Location
    // flag is reset.
    if (StartsNoCase(line, "HTTP/")) {
        m.sawLocation = false;
        m.inHeaders = true;
    } else if (StartsNoCase(line, "Location:")) {
        m.sawLocation = true;
    } else if ((line == "\r\n" || line == "\n") && !m.headersDone) {
        m.inHeaders = false;
        // The end of one response's headers: it is the final one unless it is informational
        // (1xx) or a redirect that will be followed.
        long code = 0;
        // For example, a 302 with Location is not final and the next hop's headers follow. A 302
        // without Location is final. A 100 Continue never is.
        curl_easy_getinfo(m.easy, CURLINFO_RESPONSE_CODE, &code);
        const bool informational = code >= 100 && code < 200;
        const bool redirect = code >= 300 && code < 400 && m.sawLocation;
        m.headersDone = !informational && !redirect;
    }
    // Returning the full size tells libcurl that every header byte was taken.
    return size * count;
}

size_t HttpRequest::OnBody(char* data, size_t size, size_t count, void* self)
{
    Impl& m = *static_cast<HttpRequest*>(self)->m;
    // Body data means the headers are over, whatever the header callback concluded.
    m.headersDone = true;
    if (m.Available() >= kBufferAhead) {
        m.paused = true;
        return CURL_WRITEFUNC_PAUSE;  // libcurl offers the same bytes again after the pause
    }
    // Once at least half the buffer has been read, the read part is dropped. The string then stays
    // near the unread bytes instead of growing with the whole body.
    if (m.readAt > 0 && m.readAt >= m.buffer.size() / 2) {
        m.buffer.erase(0, m.readAt);
        m.readAt = 0;
    }
    m.buffer.append(data, size * count);
    return size * count;
}

bool HttpRequest::Open(const std::string& url, const HttpSettings& settings)
{
    m_error.clear();
    if (!IsHttpUrl(url)) {
        m_error = "Only http:// and https:// addresses are supported";
        return false;
    }
    {
        std::lock_guard lock(HookLock());
        // The hook sees the address before any libcurl handle exists, and runs under the lock so
        // SetOpenHook cannot replace it mid-call.
        if (Hook())
            Hook()(url);
    }
    m->multi = curl_multi_init();
    m->easy = curl_easy_init();
    if (!m->multi || !m->easy) {
        m_error = "Out of memory";
        return false;
    }
    CURL* e = m->easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Both the first request and every redirect are limited to http and https.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, settings.agent.c_str());
    curl_easy_setopt(e, CURLOPT_FILETIME, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Both timeouts are raised to at least one. The idle time is rounded up to whole seconds, so
    // 1500 ms gives 2 s. A transfer below 1 byte per second for that long is aborted.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(std::max<int64_t>(1, settings.connectTimeoutMs)));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(std::max<int64_t>(1, (settings.idleTimeoutMs + 999) / 1000)));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m->errorBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpRequest::OnHeader);
    // The static callbacks reach Impl through this pointer. The class cannot be copied, and the
    // pointer must stay valid while the transfer lives.
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpRequest::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (settings.reload) {
        m->headers = curl_slist_append(m->headers, "Cache-Control: no-cache");
        m->headers = curl_slist_append(m->headers, "Pragma: no-cache");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, m->headers);
    }
    if (curl_multi_add_handle(m->multi, e) != CURLM_OK) {
        m_error = "Out of memory";
        return false;
    }
    // Pumping repeats without waiting while it makes progress. Only when nothing changed is OnWait
    // asked, and then the sockets are polled for up to 20 ms.
    while (!m->headersDone && !m->done) {
        if (Pump())
            continue;
        if (OnWait && OnWait()) {
            m_error = "Aborted";
            return false;
        }
        curl_multi_poll(m->multi, nullptr, 0, kPollMs, nullptr);
    }
    // CURLE_PARTIAL_FILE, a body shorter than its Content-Length, is not an error here; the short
    // body is still handed out.
    if (m->done && m->result != CURLE_OK && m->result != CURLE_PARTIAL_FILE) {
        m_error = m->errorBuffer[0] ? m->errorBuffer : curl_easy_strerror(m->result);
        return false;
    }
    if (!m->headersDone && m->inHeaders) {
        // libcurl ends a response cut off inside its headers without an error: that is no response.
        m_error = "The connection closed before the response headers were complete";
        return false;
    }
    return true;
}

// Drives the transfer once; true when something happened that a waiter may be waiting for.
bool HttpRequest::Pump()
{
    // These snapshots let Pump report whether this step changed anything a waiter watches.
    const size_t before = m->Available();
    const bool headersBefore = m->headersDone;
    int running = 0;
    curl_multi_perform(m->multi, &running);
    int left = 0;
    // There is only one easy handle, so any DONE message ends this transfer.
    while (CURLMsg* msg = curl_multi_info_read(m->multi, &left))
        if (msg->msg == CURLMSG_DONE) {
            m->done = true;
            m->result = msg->data.result;
        }
    return m->done || m->Available() != before || m->headersDone != headersBefore;
}

long HttpRequest::Status() const
{
    long code = 0;
    if (m->easy)
        curl_easy_getinfo(m->easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

int64_t HttpRequest::ContentLength() const
{
    curl_off_t length = -1;
    // Before Open the handle is null and -1 is returned. libcurl's own -1 means the response had
    // no Content-Length.
    if (m->easy && curl_easy_getinfo(m->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
    return length < 0 ? -1 : int64_t(length);
}

int64_t HttpRequest::FileTime() const
{
    curl_off_t time = -1;
    if (m->easy && curl_easy_getinfo(m->easy, CURLINFO_FILETIME_T, &time) != CURLE_OK)
        time = -1;
    return time < 0 ? -1 : int64_t(time);
}

bool HttpRequest::Read(char* buffer, size_t max, size_t& n)
{
    n = 0;
    if (!m->easy)
        return false;
    for (;;) {
        // Buffered bytes go out first; with an empty buffer, take is 0 and nothing is copied.
        const size_t take = std::min(max - n, m->Available());
        std::memcpy(buffer + n, m->buffer.data() + m->readAt, take);
        m->readAt += take;
        n += take;
        if (n == max)
            return true;
        if (m->paused) {
            // Everything buffered has been handed out: let the transfer go on (libcurl may
            // deliver the held-back bytes from inside this call).
            m->paused = false;
            curl_easy_pause(m->easy, CURLPAUSE_CONT);
            continue;
        }
        if (m->done) {
            // A failed transfer still returns true when this call had bytes to give. Its error
            // then comes out on the next Read, with n == 0.
            if (m->result == CURLE_OK || m->result == CURLE_PARTIAL_FILE || n > 0)
                return true;
            m_error = m->errorBuffer[0] ? m->errorBuffer : curl_easy_strerror(m->result);
            return false;
        }
        if (Pump())
            continue;
        // Giving up returns true with whatever n holds, which may be less than max.
        if (OnWait && OnWait())
            return true;
        curl_multi_poll(m->multi, nullptr, 0, kPollMs, nullptr);
    }
}

}  // namespace stub
