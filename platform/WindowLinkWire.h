#pragma once
// The transport under the window layer (WindowLink.h, which spells out the record format):
// endpoint names, the folder lock and handle counter, binding and probing sockets, the
// record encoding and the blocking client exchanges with deadlines. Internal to the layer.
#include "WindowLink.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::wnd::wire {

constexpr uint32_t kMagic = 0x314C5744;  // "DWL1"
constexpr uint32_t kKindInfo = 1, kKindPost = 2, kKindSend = 3;
constexpr size_t kHeaderSize = 36;
constexpr Handle kFirstHandle = 1000;
constexpr Handle kLastHandle = 0x7FFFFFFF;

using Clock = std::chrono::steady_clock;

void PutU32(std::string& out, uint32_t v);
void PutI64(std::string& out, int64_t value);
uint32_t GetU32(const std::string& in, size_t at);
int64_t GetI64(const std::string& in, size_t at);

// The user id of a socket's peer: SO_PEERCRED, or the source a test installed.
std::optional<uid_t> PeerUid(int fd);
void SetSource(PeerUidSource source);

// <runtime>/wnd, private; "" when unusable.
std::string WndDir();
std::string ClassEndpoint(const std::string& dir, const std::string& className);
std::string HandleEndpoint(const std::string& dir, Handle handle);

// Holds the folder's lock file for the scope.
class FolderLock {
public:
    explicit FolderLock(const std::string& dir);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Next handle from the folder's counter; call with the folder lock held.
Handle NextHandle(const std::string& dir);

enum class Probe { Alive, Stale, Missing, Error };
// Is a listener behind that socket file? A refused connect means its owner is gone.
Probe ProbeEndpoint(const std::string& path);
// A listening socket at path (a stale one is taken over); -1 and a reason on failure.
// Call with the folder lock held.
int BindEndpoint(const std::string& path, std::string& error);

bool WriteAll(int fd, const std::string& data, Clock::time_point deadline);
enum class ReadStatus { Ok, TimedOut, Closed };
ReadStatus ReadExact(int fd, std::string& out, size_t count, Clock::time_point deadline);

// A connected socket to a live window of our own user, or -1.
int ConnectTo(const std::string& path);
std::string BuildRequest(uint32_t kind, uint32_t msg, int64_t wParam, int64_t lParam, const std::string& payload);
std::string EncodeInfo(const WindowInfo& info);
std::optional<WindowInfo> QueryInfo(const std::string& path);
// Sends over a connected socket (which it closes) and waits for the result until the time-out.
SendResult SendOver(int fd, uint32_t msg, int64_t wParam, int64_t lParam, const std::string& payload,
                    std::chrono::milliseconds timeout);

}  // namespace platform::wnd::wire
