/*
 * Names, guards and carries the Unix-domain sockets through which windows of one user reach each
 * other. Endpoints live in a private wnd folder under the runtime directory: one per class, named
 * from a hash of the lower-cased class name, and one per handle. A process takes the folder lock,
 * draws a handle from the counter file and binds its endpoints, taking over stale socket files.
 * Clients connect, check the peer's user id, write a little-endian request and read the reply,
 * each exchange bounded by a steady-clock deadline. The peer-uid source installed by SetSource is
 * shared state behind a mutex.
 */
#include "WindowLinkWire.h"

#include "Bytes.h"
#include "TempFolder.h"
#include "Text.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::wnd::wire {

namespace {
// Function-local statics give the lock and the source one instance each, built on first use.
std::mutex& SourceLock()
{
    static std::mutex m;
    return m;
}
PeerUidSource& UidSource()
{
    static PeerUidSource source;
    return source;
}

}  // namespace

std::optional<uid_t> PeerUid(int fd)
{
    {
        // The lock stays held while the installed source runs, so SetSource cannot swap it
        // mid-call. With no source installed, the kernel's SO_PEERCRED answer is used.
        std::lock_guard guard(SourceLock());
        if (UidSource())
            return UidSource()(fd);
    }
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // A failed query yields no uid, which ConnectTo treats the same as a peer of another user.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return std::nullopt;
    return cred.uid;
}

std::string WndDir()
{
    // An unset runtime directory and a folder that cannot be made private both give the empty
    // string.
    const std::string base = RuntimeDir();
    if (base.empty())
        return {};
    const std::string dir = base + "/wnd";
    return temp::EnsurePrivateDir(dir) ? dir : std::string();
}

std::string ClassEndpoint(const std::string& dir, const std::string& className)
{
    // Lower-casing first makes class names that differ only in case share one endpoint. The first
    // 32 hex digits of the SHA-256 keep the path short and made of hex characters only.
    const std::string lower = text::LowerCase(className);
    const QByteArray digest = QCryptographicHash::hash(QByteArray(lower.data(), qsizetype(lower.size())),
                                                       QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(32);
    return dir + "/c-" + digest.toStdString();
}

std::string HandleEndpoint(const std::string& dir, Handle handle) { return dir + "/h-" + std::to_string(handle); }

// The memset leaves sun_path zero-filled, so the copied path stays terminated. A path of sizeof
// sun_path bytes or more is refused, since it leaves no room for the terminator, and errno is set
// as a failed system call would set it.
static bool MakeAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

FolderLock::FolderLock(const std::string& dir)
{
    // O_NOFOLLOW refuses a symbolic link in place of the lock file. The descriptor stays open
    // until the destructor, so the exclusive flock lasts the object's life. A failed open leaves
    // m_fd at -1 and ok() false.
    m_fd = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd >= 0)
        while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
}

FolderLock::~FolderLock()
{
    // Closing the descriptor also releases the flock.
    if (m_fd >= 0)
        close(m_fd);
}

// Next handle from the folder's counter; called with the folder lock held. Handles are
// never handed out twice while the runtime folder lives (it is emptied at log-out).
Handle NextHandle(const std::string& dir)
{
    // The file holds the last handle given, as decimal text and a newline.
    const std::string path = dir + "/.handles";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return 0;
    char buf[32] = {};
    // At most 31 bytes are read, so buf stays zero-terminated for strtoll. An empty, new file
    // leaves last at 0.
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    Handle last = 0;
    if (n > 0)
        last = std::strtoll(buf, nullptr, 10);
    // A count outside the range restarts at kFirstHandle. For example, 0 gives 1000, 1000 gives
    // 1001, and kLastHandle wraps back to 1000.
    Handle next = (last >= kFirstHandle && last < kLastHandle) ? last + 1 : kFirstHandle;
    const std::string text = std::to_string(next) + "\n";
    // Truncating before writing stops a shorter number from leaving the tail of a longer one
    // behind. A failed write returns 0, as a failed open does.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size()))
        next = 0;
    close(fd);
    return next;
}

// Is a listener behind that socket file? A refused connect means its owner is gone.
Probe ProbeEndpoint(const std::string& path)
{
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return Probe::Error;
    // A nonblocking socket makes connect report a full backlog as EAGAIN instead of waiting. errno
    // is saved before close, which could overwrite it.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Probe::Error;
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    close(fd);
    if (rc == 0 || err == EAGAIN)
        return Probe::Alive;  // a full backlog still means someone listens
    if (err == ECONNREFUSED)
        return Probe::Stale;
    if (err == ENOENT)
        return Probe::Missing;
    return Probe::Error;
}

// Binds a listening socket; a stale socket is removed and bound again. Called with the
// folder lock held, so two processes never both take a stale name over.
int BindEndpoint(const std::string& path, std::string& error)
{
    sockaddr_un addr;
    if (!MakeAddress(path, addr)) {
        error = "socket path too long: " + path;
        return -1;
    }
    // The loop runs twice. The first bind may meet a stale file, which is unlinked so the second
    // bind can take the name. A further EADDRINUSE ends the loop with the take-over error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error = std::string("socket: ") + std::strerror(errno);
            return -1;
        }
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            if (listen(fd, 64) == 0)
                return fd;
            error = std::string("listen: ") + std::strerror(errno);
            close(fd);
            // The bind has already created the socket file, so it is removed rather than left
            // behind without a listener.
            unlink(path.c_str());
            return -1;
        }
        const int err = errno;
        close(fd);
        if (err != EADDRINUSE) {
            error = std::string("bind: ") + std::strerror(err);
            return -1;
        }
        const Probe probe = ProbeEndpoint(path);
        if (probe == Probe::Alive) {
            error = "a window of this class exists";
            return -1;
        }
        // On Probe::Error the file is left alone; the next round's bind then fails again.
        if (probe == Probe::Stale || probe == Probe::Missing)
            unlink(path.c_str());
    }
    error = "cannot take over a stale socket";
    return -1;
}

static int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Gives poll its millisecond budget: a passed deadline gives 0, and long waits are capped at
    // 2^30 so the int cast cannot overflow.
    return left < 0 ? 0 : int(std::min<int64_t>(left, 1 << 30));
}

bool WriteAll(int fd, const std::string& data, Clock::time_point deadline)
{
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE.
        // EAGAIN waits for writability until the deadline. A send of zero bytes ends in failure.
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            const int left = MsLeft(deadline);
            if (left == 0 || poll(&p, 1, left) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

ReadStatus ReadExact(int fd, std::string& out, size_t count, Clock::time_point deadline)
{
    // out is appended to, not cleared. count is the total length out must reach, so a caller can
    // read one record in growing steps on the same string.
    while (out.size() < count) {
        char buf[4096];
        const ssize_t n = recv(fd, buf, std::min(sizeof buf, count - out.size()), 0);
        if (n > 0) {
            out.append(buf, size_t(n));
            continue;
        }
        // An orderly shutdown and any error other than EINTR or EAGAIN are both reported as
        // Closed.
        if (n == 0)
            return ReadStatus::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return ReadStatus::Closed;
        pollfd p{fd, POLLIN, 0};
        const int left = MsLeft(deadline);
        if (left == 0 || poll(&p, 1, left) <= 0)
            return ReadStatus::TimedOut;
    }
    return ReadStatus::Ok;
}

// Connects to a window's socket and checks that it belongs to our user. -1 when there is
// no live window there.
int ConnectTo(const std::string& path)
{
    sockaddr_un addr;
    if (path.empty() || !MakeAddress(path, addr))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // On this nonblocking socket a full backlog fails the connect instead of waiting; every
    // failure counts as no live window.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    const auto uid = PeerUid(fd);
    // A peer of another user, or one whose credentials cannot be read, is dropped as if nothing
    // listened.
    if (!uid || *uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string BuildRequest(uint32_t kind, uint32_t msg, int64_t wParam, int64_t lParam, const std::string& payload)
{
    // Only message numbers at or above kFirstRegisteredMessage carry their registered name. Lower
    // numbers send an empty name.
    const std::string name = msg >= kFirstRegisteredMessage ? RegisteredMessageName(msg) : std::string();
    std::string out;
    // The header holds magic, kind and msg (4 bytes each), wParam and lParam (8 each), and the
    // name and payload lengths (4 each). That makes 36 bytes, kHeaderSize, followed by the name
    // and then the payload.
    PutU32(out, kMagic);
    PutU32(out, kind);
    PutU32(out, msg);
    PutI64(out, wParam);
    PutI64(out, lParam);
    PutU32(out, uint32_t(name.size()));
    PutU32(out, uint32_t(payload.size()));
    out += name;
    out += payload;
    return out;
}

std::string EncodeInfo(const WindowInfo& info)
{
    std::string out;
    // The fixed part is handle 8, pid 4, thread 8, visible 1, owner 8 and class length 4, making
    // 33 bytes, which QueryInfo reads first. Both strings are cut to kMaxNameLength, and each
    // length field matches the cut text.
    PutI64(out, info.handle);
    PutU32(out, uint32_t(info.pid));
    PutI64(out, info.threadId);
    out.push_back(info.visible ? 1 : 0);
    PutI64(out, info.owner);
    PutU32(out, uint32_t(std::min<size_t>(info.className.size(), kMaxNameLength)));
    out += info.className.substr(0, kMaxNameLength);
    PutU32(out, uint32_t(std::min<size_t>(info.caption.size(), kMaxNameLength)));
    out += info.caption.substr(0, kMaxNameLength);
    return out;
}

std::optional<WindowInfo> QueryInfo(const std::string& path)
{
    const int fd = ConnectTo(path);
    if (fd < 0)
        return std::nullopt;
    // The two-second deadline covers the whole exchange, not each read.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::optional<WindowInfo> result;
    std::string in;
    if (WriteAll(fd, BuildRequest(kKindInfo, 0, 0, 0, {}), deadline)
        && ReadExact(fd, in, 33, deadline) == ReadStatus::Ok) {
        WindowInfo info;
        info.handle = GetI64(in, 0);
        info.pid = pid_t(GetU32(in, 8));
        info.threadId = GetI64(in, 12);
        info.visible = in[20] != 0;
        info.owner = GetI64(in, 21);
        const uint32_t classLen = GetU32(in, 29);
        // Reading to 33 + classLen + 4 takes the class name and the caption's length field in one
        // step. For classLen 5, that reads to 42, with the caption length at offset 38.
        if (classLen <= kMaxNameLength && ReadExact(fd, in, 33 + classLen + 4, deadline) == ReadStatus::Ok) {
            info.className = in.substr(33, classLen);
            const uint32_t captionLen = GetU32(in, 33 + classLen);
            // The caption ends at 37 + classLen + captionLen. A length above kMaxNameLength in
            // either field leaves the result empty.
            const size_t end = 37 + size_t(classLen) + captionLen;
            if (captionLen <= kMaxNameLength && ReadExact(fd, in, end, deadline) == ReadStatus::Ok) {
                info.caption = in.substr(37 + classLen, captionLen);
                result = info;
            }
        }
    }
    close(fd);
    return result;
}

// One send over a connected socket: request out, 8-byte result back, all within `timeout`.
SendResult SendOver(int fd, uint32_t msg, int64_t wParam, int64_t lParam, const std::string& payload,
                    std::chrono::milliseconds timeout)
{
    SendResult result;
    const auto deadline = Clock::now() + timeout;
    std::string in;
    if (!WriteAll(fd, BuildRequest(kKindSend, msg, wParam, lParam, payload), deadline)) {
        // A receiver that hangs up (a refused sender, a dying program) fails the send; only
        // a write still blocked at the deadline is a time-out.
        result.status = Clock::now() >= deadline ? SendStatus::TimedOut : SendStatus::Failed;
    } else {
        // The reply is an 8-byte little-endian result. A peer that closes before sending all of it
        // makes the send Failed, not TimedOut.
        switch (ReadExact(fd, in, 8, deadline)) {
        case ReadStatus::Ok:
            result.status = SendStatus::Ok;
            result.result = GetI64(in, 0);
            break;
        case ReadStatus::TimedOut:
            result.status = SendStatus::TimedOut;
            break;
        case ReadStatus::Closed:
            result.status = SendStatus::Failed;
            break;
        }
    }
    // fd is closed here on every path, so the caller must not use it again.
    close(fd);
    return result;
}
void SetSource(PeerUidSource source)
{
    std::lock_guard guard(SourceLock());
    // Installing an empty source brings back the SO_PEERCRED path.
    UidSource() = std::move(source);
}


// Every integer goes on the wire little-endian. Signed values travel as their two's-complement bit
// pattern.
void PutU32(std::string& out, uint32_t v)
{
    uint8_t field[4];
    bytes::PutLE32(field, v);
    out.append(reinterpret_cast<const char*>(field), sizeof field);
}
void PutI64(std::string& out, int64_t value)
{
    uint8_t field[8];
    bytes::PutLE64(field, static_cast<uint64_t>(value));
    out.append(reinterpret_cast<const char*>(field), sizeof field);
}
// The caller must already hold at least at + 4 bytes in `in` (at + 8 for GetI64).
uint32_t GetU32(const std::string& in, size_t at)
{
    return bytes::GetLE32(reinterpret_cast<const uint8_t*>(in.data()) + at);
}
int64_t GetI64(const std::string& in, size_t at)
{
    return static_cast<int64_t>(bytes::GetLE64(reinterpret_cast<const uint8_t*>(in.data()) + at));
}

}  // namespace platform::wnd::wire
