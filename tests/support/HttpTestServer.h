#pragma once
// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for the tests and benchmarks of
// the stub's downloads. It runs on threads of its own (one to accept, one per connection), so
// it never depends on the event loop of the code under test. Each path is a route configured
// by the test: status, headers, a body from memory or from a file, a slow drip, a body that
// ends early, a connection that hangs, or raw bytes in place of a response. Every request is recorded. One request per connection
// ("Connection: close"). The server stops with the object, after kLifetime, or after
// kMaxRequests requests, whichever comes first.
// Header only, so the benchmarks use it as well as the tests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class HttpTestServer {
public:
    struct Route {
        int status = 200;
        std::string reason = "OK";
        std::string body{};
        std::string bodyFile{};             // served instead of `body` when set (large bodies)
        bool sendContentLength = true;     // without it the body ends when the connection closes
        int64_t contentLength = -1;        // the length announced; -1 = the body's own length
        std::string lastModified{};         // the Last-Modified value; empty = no header
        std::string location{};             // a Location header (redirects)
        std::string contentType = "application/octet-stream";
        int64_t closeAfter = -1;           // close the connection after this many body bytes
        size_t dripBytes = 0;              // a slow drip: this many bytes ...
        int dripEveryMs = 0;               // ... then a pause of this many milliseconds
        bool hang = false;                 // send the headers, then nothing until the client leaves
        std::string raw{};                 // sent as it stands in place of the whole response, then close
    };

    struct Request {
        std::string method, path, userAgent, cacheControl, pragma;
    };

    static constexpr std::chrono::minutes kLifetime{10};
    static constexpr int kMaxRequests = 10000;

    HttpTestServer()
    {
        m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_stop < 0 || m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 64) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("HttpTestServer: cannot listen on 127.0.0.1");
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }

    ~HttpTestServer()
    {
        uint64_t one = 1;
        (void)!::write(m_stop, &one, sizeof one);
        m_acceptor.join();
        for (std::thread& t : m_connections)
            t.join();
        ::close(m_listen);
        ::close(m_stop);
    }

    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    void Serve(const std::string& path, Route route)
    {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(route);
    }

    uint16_t Port() const { return m_port; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Url(const std::string& path) const { return "http://" + HostPort() + path; }

    // A whole chunked response (for Route::raw) of `chunks` chunks of 32 KiB, announcing no length.
    static std::string ChunkedResponse(int chunks)
    {
        std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n"
                          "Connection: close\r\n\r\n";
        for (int i = 0; i < chunks; ++i)
            out += "8000\r\n" + std::string(0x8000, 'c') + "\r\n";
        return out + "0\r\n\r\n";
    }

    std::vector<Request> Requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Requests for the path, or for every path when it is empty.
    int RequestCount(const std::string& path = {}) const
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const Request& r : m_requests)
            n += path.empty() || r.path == path ? 1 : 0;
        return n;
    }

private:
    void AcceptLoop()
    {
        const auto end = std::chrono::steady_clock::now() + kLifetime;
        int accepted = 0;
        while (accepted < kMaxRequests && std::chrono::steady_clock::now() < end) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, 1000) < 0 || (fds[1].revents & POLLIN))
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++accepted;
            m_connections.emplace_back([this, fd] {
                Handle(fd);
                ::close(fd);
            });
        }
    }

    // Waits up to `ms` for the stop signal or for the client to go away; true when either came.
    bool StopOrGone(int fd, int ms) const
    {
        pollfd fds[2] = {{m_stop, POLLIN, 0}, {fd, POLLIN | POLLRDHUP, 0}};
        if (::poll(fds, 2, ms) < 0)
            return true;
        return (fds[0].revents & POLLIN) || (fds[1].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR));
    }

    bool SendAll(int fd, const char* data, size_t size) const
    {
        while (size > 0) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                return false;
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    static std::string Header(const std::string& head, const char* name)
    {
        const std::string key = std::string("\r\n") + name + ":";
        std::string lower = head;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string lowerKey = key;
        for (char& c : lowerKey)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = lower.find(lowerKey);
        if (at == std::string::npos)
            return {};
        size_t from = at + key.size();
        while (from < head.size() && head[from] == ' ')
            ++from;
        return head.substr(from, head.find("\r\n", from) - from);
    }

    void Handle(int fd)
    {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, 10000) <= 0 || (fds[1].revents & POLLIN))
                return;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            head.append(buf, size_t(n));
        }
        Request request;
        const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos)
            return;
        request.method = head.substr(0, sp1);
        request.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        request.userAgent = Header(head, "User-Agent");
        request.cacheControl = Header(head, "Cache-Control");
        request.pragma = Header(head, "Pragma");
        Route route;
        bool found;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            const auto it = m_routes.find(request.path);
            found = it != m_routes.end();
            if (found)
                route = it->second;
        }
        if (!found) {
            route.status = 404;
            route.reason = "Not Found";
            route.contentType = "text/html";
            route.body = "<html><head><title>404 Not Found</title></head><body>Not Found</body></html>";
        }
        Respond(fd, route, request.method == "HEAD");
    }

    void Respond(int fd, const Route& route, bool headOnly)
    {
        if (!route.raw.empty()) {
            SendAll(fd, route.raw.data(), route.raw.size());
            ::shutdown(fd, SHUT_WR);
            return;
        }
        int file = -1;
        int64_t size = int64_t(route.body.size());
        if (!route.bodyFile.empty()) {
            file = ::open(route.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
            size = file < 0 ? 0 : ::lseek(file, 0, SEEK_END);
        }
        std::string out = "HTTP/1.1 " + std::to_string(route.status) + " " + route.reason + "\r\n";
        out += "Content-Type: " + route.contentType + "\r\nConnection: close\r\n";
        if (route.sendContentLength)
            out += "Content-Length: " + std::to_string(route.contentLength >= 0 ? route.contentLength : size) + "\r\n";
        if (!route.lastModified.empty())
            out += "Last-Modified: " + route.lastModified + "\r\n";
        if (!route.location.empty())
            out += "Location: " + route.location + "\r\n";
        out += "\r\n";
        const bool headersSent = SendAll(fd, out.data(), out.size());
        if (headersSent && route.hang)
            while (!StopOrGone(fd, 1000)) {
            }
        if (headersSent && !route.hang && !headOnly)
            SendBody(fd, route, file, size);
        if (file >= 0)
            ::close(file);
        ::shutdown(fd, SHUT_WR);
    }

    void SendBody(int fd, const Route& route, int file, int64_t size)
    {
        const int64_t total = route.closeAfter >= 0 && route.closeAfter < size ? route.closeAfter : size;
        const size_t piece = route.dripBytes > 0 ? route.dripBytes : size_t(1) << 16;
        std::vector<char> buf(piece);
        for (int64_t sent = 0; sent < total;) {
            const size_t n = size_t(std::min<int64_t>(int64_t(piece), total - sent));
            const char* data = route.body.data() + sent;
            if (file >= 0) {
                if (::pread(file, buf.data(), n, sent) != ssize_t(n))
                    return;
                data = buf.data();
            }
            if (!SendAll(fd, data, n))
                return;
            sent += int64_t(n);
            if (route.dripEveryMs > 0 && sent < total && StopOrGone(fd, route.dripEveryMs))
                return;
        }
    }

    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::vector<Request> m_requests;
    std::vector<std::thread> m_connections;  // touched by the accepting thread only, until it is joined
    std::thread m_acceptor;
    int m_listen = -1;
    int m_stop = -1;
    uint16_t m_port = 0;
};

}  // namespace testsupport
