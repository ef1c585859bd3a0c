#include "WindowLink.h"

#include "Folders.h"
#include "TempFolder.h"
#include "Text.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::wnd {

namespace {

constexpr uint32_t kMagic = 0x314C5744;  // "DWL1"
constexpr uint32_t kKindInfo = 1, kKindPost = 2, kKindSend = 3;
constexpr size_t kHeaderSize = 36;
constexpr Handle kFirstHandle = 1000;
constexpr Handle kLastHandle = 0x7FFFFFFF;
constexpr auto kConnectionLife = std::chrono::seconds(5);

// ---- little-endian fields ----
void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}
void PutI64(std::string& out, int64_t value)
{
    const auto v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}
uint32_t GetU32(const std::string& in, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}
int64_t GetI64(const std::string& in, size_t at)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return static_cast<int64_t>(v);
}

// ---- process-wide tables ----
std::mutex& TableLock()
{
    static std::mutex m;
    return m;
}
std::vector<std::string>& MessageNames()
{
    static std::vector<std::string> names;
    return names;
}
std::map<Handle, LinkedWindow*>& LocalWindows()
{
    static std::map<Handle, LinkedWindow*> windows;
    return windows;
}
PeerUidSource& UidSource()
{
    static PeerUidSource source;
    return source;
}

std::optional<uid_t> PeerUid(int fd)
{
    {
        std::lock_guard guard(TableLock());
        if (UidSource())
            return UidSource()(fd);
    }
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return std::nullopt;
    return cred.uid;
}

std::string WndDir()
{
    const std::string base = RuntimeDir();
    if (base.empty())
        return {};
    const std::string dir = base + "/wnd";
    return temp::EnsurePrivateDir(dir) ? dir : std::string();
}

std::string ClassEndpoint(const std::string& dir, const std::string& className)
{
    const std::string lower = text::LowerCase(className);
    const QByteArray digest = QCryptographicHash::hash(QByteArray(lower.data(), qsizetype(lower.size())),
                                                       QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(32);
    return dir + "/c-" + digest.toStdString();
}

std::string HandleEndpoint(const std::string& dir, Handle handle) { return dir + "/h-" + std::to_string(handle); }

bool MakeAddress(const std::string& path, sockaddr_un& addr)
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

// Holds the folder's lock file for the scope.
class FolderLock {
public:
    explicit FolderLock(const std::string& dir)
    {
        m_fd = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0)
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Next handle from the folder's counter; called with the folder lock held. Handles are
// never handed out twice while the runtime folder lives (it is emptied at log-out).
Handle NextHandle(const std::string& dir)
{
    const std::string path = dir + "/.handles";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return 0;
    char buf[32] = {};
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    Handle last = 0;
    if (n > 0)
        last = std::strtoll(buf, nullptr, 10);
    Handle next = (last >= kFirstHandle && last < kLastHandle) ? last + 1 : kFirstHandle;
    const std::string text = std::to_string(next) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size()))
        next = 0;
    close(fd);
    return next;
}

enum class Probe { Alive, Stale, Missing, Error };

// Is a listener behind that socket file? A refused connect means its owner is gone.
Probe ProbeEndpoint(const std::string& path)
{
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return Probe::Error;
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
        if (probe == Probe::Stale || probe == Probe::Missing)
            unlink(path.c_str());
    }
    error = "cannot take over a stale socket";
    return -1;
}

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(std::min<int64_t>(left, 1 << 30));
}

bool WriteAll(int fd, const std::string& data, Clock::time_point deadline)
{
    size_t done = 0;
    while (done < data.size()) {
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

enum class ReadStatus { Ok, TimedOut, Closed };

ReadStatus ReadExact(int fd, std::string& out, size_t count, Clock::time_point deadline)
{
    while (out.size() < count) {
        char buf[4096];
        const ssize_t n = recv(fd, buf, std::min(sizeof buf, count - out.size()), 0);
        if (n > 0) {
            out.append(buf, size_t(n));
            continue;
        }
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
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    const auto uid = PeerUid(fd);
    if (!uid || *uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string BuildRequest(uint32_t kind, uint32_t msg, int64_t wParam, int64_t lParam, const std::string& payload)
{
    const std::string name = msg >= kFirstRegisteredMessage ? RegisteredMessageName(msg) : std::string();
    std::string out;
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
        if (classLen <= kMaxNameLength && ReadExact(fd, in, 33 + classLen + 4, deadline) == ReadStatus::Ok) {
            info.className = in.substr(33, classLen);
            const uint32_t captionLen = GetU32(in, 33 + classLen);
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

LinkedWindow* FindLocal(Handle handle)
{
    std::lock_guard guard(TableLock());
    auto it = LocalWindows().find(handle);
    return it == LocalWindows().end() ? nullptr : it->second;
}

LinkedWindow* FindLocalByClass(const std::string& className)
{
    std::lock_guard guard(TableLock());
    for (auto& [handle, window] : LocalWindows())
        if (text::SameText(window->className(), className))
            return window;
    return nullptr;
}

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A posted message waiting in the receiver's event queue.
class MessageEvent : public QEvent {
public:
    explicit MessageEvent(WindowMessage m) : QEvent(kMessageEvent), message(std::move(m)) {}
    WindowMessage message;
};

}  // namespace

std::string RuntimeDir()
{
    std::string dir;
    if (const char* env = std::getenv(kRuntimeDirVar); env && *env)
        dir = env;
    else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        dir = std::string(xdg) + "/dovrane";
    else
        dir = "/tmp/dovrane-" + std::to_string(geteuid());
    return temp::EnsurePrivateDir(dir) ? dir : std::string();
}

uint32_t RegisterWindowMessage(const std::string& name)
{
    if (name.empty())
        return 0;
    std::lock_guard guard(TableLock());
    auto& names = MessageNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (text::SameText(names[i], name))
            return kFirstRegisteredMessage + uint32_t(i);
    if (names.size() >= 0x4000 || name.size() > kMaxNameLength)
        return 0;
    names.push_back(name);
    return kFirstRegisteredMessage + uint32_t(names.size() - 1);
}

std::string RegisteredMessageName(uint32_t id)
{
    std::lock_guard guard(TableLock());
    const auto& names = MessageNames();
    if (id < kFirstRegisteredMessage || id - kFirstRegisteredMessage >= names.size())
        return {};
    return names[id - kFirstRegisteredMessage];
}

void SetPeerUidSource(PeerUidSource source)
{
    std::lock_guard guard(TableLock());
    UidSource() = std::move(source);
}

// ---- the receiving side ----

// Notifiers and timers may be retired from inside their own signals, so they go by
// deleteLater; they are children of the window, so they never outlive it.
static void Retire(QObject* object)
{
    if (!object)
        return;
    if (auto* notifier = qobject_cast<QSocketNotifier*>(object))
        notifier->setEnabled(false);
    if (auto* timer = qobject_cast<QTimer*>(object))
        timer->stop();
    object->deleteLater();
}

struct LinkedWindow::Connection {
    int fd = -1;
    std::string buffer;
    QPointer<QSocketNotifier> notifier;
    QPointer<QTimer> expiry;
    ~Connection()
    {
        Retire(notifier);
        Retire(expiry);
        if (fd >= 0)
            close(fd);
    }
};

LinkedWindow::LinkedWindow(QObject* parent) : QObject(parent)
{
    m_widget = qobject_cast<QWidget*>(parent);
}

LinkedWindow::~LinkedWindow() { Unregister(); }

LinkedWindow* LinkedWindow::Local(Handle handle) { return FindLocal(handle); }

bool LinkedWindow::Register(const std::string& className, const std::string& caption, bool visible, Handle owner)
{
    Unregister();
    m_error.clear();
    if (className.empty()) {
        m_error = "empty class name";
        return false;
    }
    const std::string dir = WndDir();
    if (dir.empty()) {
        m_error = "no private runtime folder";
        return false;
    }
    FolderLock lock(dir);
    if (!lock.ok()) {
        m_error = std::string("cannot lock the runtime folder: ") + std::strerror(errno);
        return false;
    }
    const std::string classPath = ClassEndpoint(dir, className);
    const int classFd = BindEndpoint(classPath, m_error);
    if (classFd < 0)
        return false;
    const Handle handle = NextHandle(dir);
    std::string handleError;
    const int handleFd = handle ? BindEndpoint(HandleEndpoint(dir, handle), handleError) : -1;
    if (handleFd < 0) {
        m_error = handle ? handleError : "cannot allocate a handle";
        close(classFd);
        unlink(classPath.c_str());
        return false;
    }
    m_classFd = classFd;
    m_handleFd = handleFd;
    m_classPath = classPath;
    m_handlePath = HandleEndpoint(dir, handle);
    m_handle = handle;
    m_className = className;
    m_caption = caption;
    m_visible = visible;
    m_owner = owner;
    for (int fd : {m_classFd, m_handleFd}) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, fd] { Accept(fd); });
        m_notifiers.push_back(notifier);
    }
    std::lock_guard guard(TableLock());
    LocalWindows()[m_handle] = this;
    return true;
}

void LinkedWindow::Unregister()
{
    if (m_handle == 0)
        return;
    {
        std::lock_guard guard(TableLock());
        LocalWindows().erase(m_handle);
    }
    for (QObject* n : m_notifiers)
        Retire(n);
    m_notifiers.clear();
    m_connections.clear();
    // Unlink before close: once the name is gone nobody can connect into a dying backlog.
    unlink(m_classPath.c_str());
    unlink(m_handlePath.c_str());
    close(m_classFd);
    close(m_handleFd);
    m_classFd = m_handleFd = -1;
    m_handle = 0;
}

WindowInfo LinkedWindow::Info() const
{
    WindowInfo info;
    info.handle = m_handle;
    info.pid = getpid();
    info.threadId = getpid();  // windows live on the main thread, whose id is the pid
    info.visible = m_visible;
    info.owner = m_owner;
    info.className = m_className;
    info.caption = m_caption;
    return info;
}

int64_t LinkedWindow::Deliver(const WindowMessage& message) { return OnMessage ? OnMessage(message) : 0; }

bool LinkedWindow::event(QEvent* e)
{
    if (e->type() == kMessageEvent) {
        Deliver(static_cast<MessageEvent*>(e)->message);
        return true;
    }
    return QObject::event(e);
}

void LinkedWindow::Accept(int listenFd)
{
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        const auto uid = PeerUid(fd);
        if (!uid || *uid != geteuid()) {
            close(fd);  // only programs of our own user may talk to our windows
            continue;
        }
        auto connection = std::make_unique<Connection>();
        Connection* c = connection.get();
        c->fd = fd;
        c->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(c->notifier.data(), &QSocketNotifier::activated, this, [this, c] { ReadFrom(c); });
        c->expiry = new QTimer(this);
        c->expiry->setSingleShot(true);
        connect(c->expiry.data(), &QTimer::timeout, this, [this, c] { Drop(c); });
        c->expiry->start(kConnectionLife);
        m_connections.emplace(c, std::move(connection));
    }
}

void LinkedWindow::Drop(Connection* connection) { m_connections.erase(connection); }

void LinkedWindow::ReadFrom(Connection* c)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(c->fd, buf, sizeof buf, 0);
        if (n > 0) {
            c->buffer.append(buf, size_t(n));
            if (c->buffer.size() > kHeaderSize + kMaxNameLength + kMaxPayload)
                return Drop(c);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (c->buffer.size() < kHeaderSize)
            return Drop(c);  // closed before a whole record came
        break;
    }
    if (c->buffer.size() < kHeaderSize)
        return;
    const std::string& in = c->buffer;
    const uint32_t kind = GetU32(in, 4);
    const uint32_t nameLen = GetU32(in, 28);
    const uint32_t payloadLen = GetU32(in, 32);
    if (GetU32(in, 0) != kMagic || kind < kKindInfo || kind > kKindSend || nameLen > kMaxNameLength
        || payloadLen > kMaxPayload)
        return Drop(c);
    if (in.size() < kHeaderSize + nameLen + payloadLen)
        return;  // the rest is on its way

    WindowMessage message;
    message.msg = GetU32(in, 8);
    message.wParam = GetI64(in, 12);
    message.lParam = GetI64(in, 20);
    if (nameLen > 0)
        message.msg = RegisterWindowMessage(in.substr(kHeaderSize, nameLen));
    message.payload = in.substr(kHeaderSize + nameLen, payloadLen);

    // The connection leaves the table before anything is dispatched: a handler may run a
    // nested event loop, during which this window may even be unregistered.
    std::shared_ptr<Connection> owned(std::move(m_connections[c]));
    m_connections.erase(c);
    Retire(owned->notifier);
    Retire(owned->expiry);
    if (kind == kKindInfo) {
        WriteAll(owned->fd, EncodeInfo(Info()), Clock::now() + std::chrono::seconds(1));
    } else if (kind == kKindPost) {
        QCoreApplication::postEvent(this, new MessageEvent(std::move(message)));
    } else {
        // Sent messages run from the event loop too, outside the notifier's signal.
        message.sent = true;
        QMetaObject::invokeMethod(
            this,
            [this, owned, message] {
                const int64_t result = Deliver(message);
                std::string reply;
                PutI64(reply, result);
                WriteAll(owned->fd, reply, Clock::now() + std::chrono::seconds(1));
            },
            Qt::QueuedConnection);
    }
}

// ---- the sending side ----

Handle FindWindow(const std::string& className, const std::optional<std::string>& caption)
{
    if (className.empty()) {
        for (const WindowInfo& info : EnumWindows())
            if (!caption || info.caption == *caption)
                return info.handle;
        return 0;
    }
    if (LinkedWindow* local = FindLocalByClass(className))
        return (!caption || local->caption() == *caption) ? local->handle() : 0;
    const std::string dir = WndDir();
    if (dir.empty())
        return 0;
    const auto info = QueryInfo(ClassEndpoint(dir, className));
    if (!info || (caption && info->caption != *caption))
        return 0;
    return info->handle;
}

std::optional<WindowInfo> GetWindowInfo(Handle handle)
{
    if (handle <= 0 || handle > kLastHandle)
        return std::nullopt;
    if (LinkedWindow* local = FindLocal(handle))
        return local->Info();
    const std::string dir = WndDir();
    if (dir.empty())
        return std::nullopt;
    auto info = QueryInfo(HandleEndpoint(dir, handle));
    if (info && info->handle != handle)
        return std::nullopt;
    return info;
}

bool IsWindow(Handle handle) { return GetWindowInfo(handle).has_value(); }

Handle GetWindowOwner(Handle handle)
{
    const auto info = GetWindowInfo(handle);
    return info ? info->owner : 0;
}

std::vector<WindowInfo> EnumWindows()
{
    std::vector<WindowInfo> result;
    const std::string dir = WndDir();
    if (dir.empty())
        return result;
    std::vector<Handle> handles;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (std::strncmp(e->d_name, "h-", 2) != 0)
                continue;
            char* end = nullptr;
            const long long h = std::strtoll(e->d_name + 2, &end, 10);
            if (end && *end == '\0' && h > 0 && h <= kLastHandle)
                handles.push_back(h);
        }
        closedir(d);
    }
    std::sort(handles.begin(), handles.end());
    std::vector<Handle> stale;
    for (Handle h : handles) {
        if (auto info = GetWindowInfo(h))
            result.push_back(*info);
        else if (ProbeEndpoint(HandleEndpoint(dir, h)) == Probe::Stale)
            stale.push_back(h);
    }
    if (!stale.empty()) {
        // Sockets of processes that died without cleaning up; handles are never reused.
        FolderLock lock(dir);
        for (Handle h : stale)
            if (ProbeEndpoint(HandleEndpoint(dir, h)) == Probe::Stale)
                unlink(HandleEndpoint(dir, h).c_str());
    }
    return result;
}

bool PostMessage(Handle handle, uint32_t msg, int64_t wParam, int64_t lParam, const std::string& payload)
{
    if (payload.size() > kMaxPayload)
        return false;
    if (LinkedWindow* local = FindLocal(handle)) {
        WindowMessage m{msg, wParam, lParam, payload, false};
        QCoreApplication::postEvent(local, new MessageEvent(std::move(m)));
        return true;
    }
    if (handle <= 0 || handle > kLastHandle)
        return false;
    const std::string dir = WndDir();
    const int fd = dir.empty() ? -1 : ConnectTo(HandleEndpoint(dir, handle));
    if (fd < 0)
        return false;
    const bool ok = WriteAll(fd, BuildRequest(kKindPost, msg, wParam, lParam, payload),
                             Clock::now() + std::chrono::milliseconds(500));
    close(fd);
    return ok;
}

namespace {
// One send over a connected socket: request out, 8-byte result back, all within `timeout`.
SendResult SendOver(int fd, uint32_t msg, int64_t wParam, int64_t lParam, const std::string& payload,
                    std::chrono::milliseconds timeout)
{
    SendResult result;
    const auto deadline = Clock::now() + timeout;
    std::string in;
    if (!WriteAll(fd, BuildRequest(kKindSend, msg, wParam, lParam, payload), deadline)) {
        result.status = SendStatus::TimedOut;
    } else {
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
    close(fd);
    return result;
}
}  // namespace

SendResult SendMessageTimeout(Handle handle, uint32_t msg, int64_t wParam, int64_t lParam,
                              const std::string& payload, std::chrono::milliseconds timeout)
{
    SendResult result;
    if (payload.size() > kMaxPayload)
        return result;
    if (LinkedWindow* local = FindLocal(handle)) {
        result.result = local->Deliver(WindowMessage{msg, wParam, lParam, payload, true});
        result.status = SendStatus::Ok;
        return result;
    }
    result.status = SendStatus::NoWindow;
    if (handle <= 0 || handle > kLastHandle)
        return result;
    const std::string dir = WndDir();
    const int fd = dir.empty() ? -1 : ConnectTo(HandleEndpoint(dir, handle));
    if (fd < 0)
        return result;
    return SendOver(fd, msg, wParam, lParam, payload, timeout);
}

SendResult SendToClass(const std::string& className, uint32_t msg, int64_t wParam, int64_t lParam,
                       const std::string& payload, std::chrono::milliseconds timeout)
{
    SendResult result;
    if (payload.size() > kMaxPayload || className.empty())
        return result;
    if (LinkedWindow* local = FindLocalByClass(className)) {
        result.result = local->Deliver(WindowMessage{msg, wParam, lParam, payload, true});
        result.status = SendStatus::Ok;
        return result;
    }
    result.status = SendStatus::NoWindow;
    const std::string dir = WndDir();
    const int fd = dir.empty() ? -1 : ConnectTo(ClassEndpoint(dir, className));
    if (fd < 0)
        return result;
    return SendOver(fd, msg, wParam, lParam, payload, timeout);
}

}  // namespace platform::wnd
