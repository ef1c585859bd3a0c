#pragma once
// One HTTP GET through libcurl, driven on the calling thread: Open waits until the headers of
// the final response are in (after redirects, past 1xx), then Read hands out the body in
// exactly the sizes asked for, as a synchronous reader does. Only http:// and https://
// addresses are opened, and redirects only to those; TLS certificates are always verified;
// redirects are followed up to kMaxRedirects. The body of any status comes through (error
// pages included); the caller reads the status. While it waits, the request calls OnWait,
// which pumps the caller's messages and may give the wait up (an abort).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace stub {

struct HttpSettings {
    std::string agent;
    bool reload = false;              // ask proxies for a fresh copy (no-cache headers)
    int64_t connectTimeoutMs = 60000; // connecting, name lookup included
    int64_t idleTimeoutMs = 60000;    // no byte received for this long ends the transfer
};

class HttpRequest {
public:
    static constexpr long kMaxRedirects = 5;
    // The body is buffered up to about this much ahead of the reader; the transfer pauses beyond it.
    static constexpr size_t kBufferAhead = size_t(64) << 10;

    HttpRequest();
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Starts the GET of the address as it stands. False when the address is not http(s) or the
    // final headers cannot be had (ErrorText says why) or the wait was given up.
    bool Open(const std::string& url, const HttpSettings& settings);
    long Status() const;
    // Content-Length of the final response, -1 when it has none.
    int64_t ContentLength() const;
    // Last-Modified as seconds since 1970 (UTC), -1 when it has none.
    int64_t FileTime() const;
    // Fills `buffer` with exactly `max` bytes unless the body ends (a connection closed before the
    // announced length counts as the end) or the wait is given up: then `n` is what there was.
    // False when the transfer failed and nothing was left to hand out.
    bool Read(char* buffer, size_t max, size_t& n);
    const std::string& ErrorText() const { return m_error; }

    // Called between waits for the network; true gives the wait up.
    std::function<bool()> OnWait;

    // Whether an address has a scheme this request speaks (http:// or https://, any case).
    static bool IsHttpUrl(const std::string& url);
    // Tests watch the addresses handed to libcurl.
    static void SetOpenHook(std::function<void(const std::string& url)> hook);

private:
    struct Impl;
    bool Pump();
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);

    std::unique_ptr<Impl> m;
    std::string m_error;
};

}  // namespace stub
