/*
 * Carries messages between windows of processes of the same user. A process-wide name table maps
 * message names to ids, and a local table maps handles to this process's LinkedWindow objects;
 * TableLock guards both. Register binds a class socket and a handle socket under a folder lock.
 * Accept takes connections from peers of the effective user, and ReadFrom waits for a whole
 * request, then answers info, queues a post or queues a send whose result is written back. The
 * sending functions call or post to a window of this process directly, and connect to its socket
 * otherwise.
 */
#include "WindowLink.h"

#include "WindowLinkWire.h"

#include "ErrorReport.h"
#include "Folders.h"
#include "TempFolder.h"
#include "Text.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::wnd {

using namespace wire;

namespace {

// Each accepted connection must deliver a whole request within this time, or its expiry timer
// drops it.
constexpr auto kConnectionLife = std::chrono::seconds(5);
// When accept fails for want of resources the listening socket stays readable; it is left
// alone for this long instead of being retried in a loop.
constexpr int kAcceptPauseMs = 100;

// ---- process-wide tables ----
std::mutex& TableLock()
{
    // Each table is a function-local static, so it is built on first use, whatever the order of
    // static initialisation.
    static std::mutex m;
    return m;
}
std::vector<std::string>& MessageNames()
{
    static std::vector<std::string> names;
    return names;
}
size_t& PeerNameCount()
{
    static size_t count = 0;
    return count;
}
// With ids starting at 0xC000, 0x4000 entries reach exactly 0xFFFF, so every id fits in 16 bits.
constexpr size_t kNameTableSize = 0x4000;

// The id of a name in the table; a new name is added when there is room for it. Call with
// the table lock held.
uint32_t MessageIdLocked(const std::string& name, bool fromPeer)
{
    if (name.empty() || name.size() > kMaxNameLength)
        return 0;
    auto& names = MessageNames();
    // The search ignores ASCII case, so "Foo" and "FOO" share one id, and RegisteredMessageName
    // returns whichever spelling came first.
    for (size_t i = 0; i < names.size(); ++i)
        if (text::SameText(names[i], name))
            return kFirstRegisteredMessage + uint32_t(i);
    // An existing name is found above without cost. The peer quota limits only names that peers
    // add, so the process's own names can still fill the table up to its full size.
    if (names.size() >= kNameTableSize || (fromPeer && PeerNameCount() >= kMaxPeerNames))
        return 0;
    if (fromPeer)
        ++PeerNameCount();
    names.push_back(name);
    // The id is the entry's index plus 0xC000, so the third name stored gets 0xC002.
    return kFirstRegisteredMessage + uint32_t(names.size() - 1);
}

uint32_t PeerMessageId(const std::string& name)
{
    std::lock_guard guard(TableLock());
    return MessageIdLocked(name, true);
}
std::map<Handle, LinkedWindow*>& LocalWindows()
{
    static std::map<Handle, LinkedWindow*> windows;
    return windows;
}
LinkedWindow* FindLocal(Handle handle)
{
    std::lock_guard guard(TableLock());
    auto it = LocalWindows().find(handle);
    return it == LocalWindows().end() ? nullptr : it->second;
}

// The map is ordered by handle, so when classes compare equal, the lowest handle wins.
LinkedWindow* FindLocalByClass(const std::string& className)
{
    std::lock_guard guard(TableLock());
    for (auto& [handle, window] : LocalWindows())
        if (text::SameText(window->className(), className))
            return window;
    return nullptr;
}

// The event type is registered once, when the program starts, so it never collides with other
// custom Qt events.
const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A posted message waiting in the receiver's event queue.
class MessageEvent : public QEvent {
public:
    explicit MessageEvent(WindowMessage m) : QEvent(kMessageEvent), message(std::move(m)) {}
    WindowMessage message;
};

}  // namespace

void SetPeerUidSource(PeerUidSource source) { wire::SetSource(std::move(source)); }

std::string RuntimeDir()
{
    std::string dir;
    if (const char* env = std::getenv(kRuntimeDirVar); env && *env)
        dir = env;
    else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        dir = std::string(xdg) + "/dovrane";
    else
        dir = "/tmp/dovrane-" + std::to_string(geteuid());
    // A folder that exists but fails the check gives "", not the next candidate, for example one
    // owned by another user or a link.
    return temp::EnsurePrivateDir(dir) ? dir : std::string();
}

uint32_t RegisterWindowMessage(const std::string& name)
{
    std::lock_guard guard(TableLock());
    return MessageIdLocked(name, false);
}

std::string RegisteredMessageName(uint32_t id)
{
    std::lock_guard guard(TableLock());
    const auto& names = MessageNames();
    // The first test keeps the unsigned subtraction from wrapping. With three names, 0xC005 gives
    // index 5, which is out of range, so the result is "".
    if (id < kFirstRegisteredMessage || id - kFirstRegisteredMessage >= names.size())
        return {};
    return names[id - kFirstRegisteredMessage];
}

// ---- the receiving side ----

// Notifiers and timers may be retired from inside their own signals, so they go by
// deleteLater; they are children of the window, so they never outlive it.
static void Retire(QObject* object)
{
    // A QPointer that is already null arrives here as nullptr and is skipped.
    if (!object)
        return;
    // The notifier is disabled and the timer stopped at once, because deleteLater takes effect
    // only later and they must not fire in between.
    if (auto* notifier = qobject_cast<QSocketNotifier*>(object))
        notifier->setEnabled(false);
    if (auto* timer = qobject_cast<QTimer*>(object))
        timer->stop();
    object->deleteLater();
}

// A Connection owns its descriptor. Destroying it retires its notifier and timer and closes the
// socket, so erasing it from m_connections, or releasing its last shared_ptr, ends the connection.
struct LinkedWindow::Connection {
    int fd = -1;
    uint64_t serial = 0;  // order of acceptance: the lowest is the oldest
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
    // The widget link is set only when the parent is a QWidget; otherwise it stays null until
    // SetWidget is called.
    m_widget = qobject_cast<QWidget*>(parent);
}

// Unregistering on destruction removes the socket names, so no peer finds a window that is gone.
LinkedWindow::~LinkedWindow() { Unregister(); }

LinkedWindow* LinkedWindow::Local(Handle handle) { return FindLocal(handle); }

bool LinkedWindow::Register(const std::string& className, const std::string& caption, bool visible, Handle owner)
{
    // Registering again first gives up the previous registration.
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
    // The lock is held until Register returns, so binding the class socket and allocating the
    // handle happen as one step against other processes that take the same lock.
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
    // A handle of 0 means none could be allocated, and no handle socket is bound.
    const int handleFd = handle ? BindEndpoint(HandleEndpoint(dir, handle), handleError) : -1;
    if (handleFd < 0) {
        m_error = handle ? handleError : "cannot allocate a handle";
        // On failure the class socket is closed and its name removed, so the class is not left
        // claimed.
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
    // Each listening socket gets its own notifier that passes its descriptor to Accept, so
    // PauseAccepting can find the matching notifier.
    for (int fd : {m_classFd, m_handleFd}) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, fd] { Accept(fd); });
        m_notifiers.push_back(notifier);
    }
    std::lock_guard guard(TableLock());
    // The window becomes findable through the local table only once every member has been set.
    LocalWindows()[m_handle] = this;
    return true;
}

void LinkedWindow::Unregister()
{
    // An unregistered window has handle 0, which makes this call harmless when repeated by
    // Register or the destructor.
    if (m_handle == 0)
        return;
    {
        std::lock_guard guard(TableLock());
        // Leaving the table first stops local lookups from finding the window while it is being
        // taken down.
        LocalWindows().erase(m_handle);
    }
    for (QObject* n : m_notifiers)
        Retire(n);
    m_notifiers.clear();
    // Clearing the map destroys each Connection and closes its socket. Connections already taken
    // out by ReadFrom live on in their shared_ptr.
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
    info.visible = m_widget ? m_widget->isVisible() : m_visible;
    info.owner = m_owner;
    info.className = m_className;
    info.caption = m_widget ? m_widget->windowTitle().toStdString() : m_caption;
    return info;
}

// With no handler set, every message yields 0.
int64_t LinkedWindow::Deliver(const WindowMessage& message) { return OnMessage ? OnMessage(message) : 0; }

bool LinkedWindow::event(QEvent* e)
{
    if (e->type() == kMessageEvent) {
        // A handler's error goes to the program's reporter, never into Qt's event loop.
        Guarded(this, [&] { Deliver(static_cast<MessageEvent*>(e)->message); });
        return true;
    }
    return QObject::event(e);
}

void LinkedWindow::Accept(int listenFd)
{
    // This counts wakeups of the notifiers, not accepted connections.
    ++m_acceptWakeups;
    bool freedOne = false;
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // A signal or a peer that gave up before accept only means the next connection should
            // be tried.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Out of descriptors or memory: free one of ours once, then leave the socket
            // alone for a while rather than wake up on it again at once.
            if (!freedOne && (errno == EMFILE || errno == ENFILE) && DropOldest()) {
                // freedOne allows one drop per wakeup, so a shortage of descriptors cannot empty
                // the whole connection table.
                freedOne = true;
                continue;
            }
            PauseAccepting(listenFd);
            return;
        }
        const auto uid = PeerUid(fd);
        // A missing peer uid is treated like a foreign one.
        if (!uid || *uid != geteuid()) {
            close(fd);  // only programs of our own user may talk to our windows
            continue;
        }
        // Idle connections cannot pile up: the oldest makes room for a new one.
        while (m_connections.size() >= kMaxConnections && DropOldest()) {
        }
        auto connection = std::make_unique<Connection>();
        Connection* c = connection.get();
        c->fd = fd;
        // Serials only grow, so the lowest open serial always belongs to the longest-open
        // connection.
        c->serial = ++m_connectionSerial;
        c->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        // The lambda keeps a raw pointer. Retiring the notifier when the Connection is destroyed
        // stops further calls with it.
        connect(c->notifier.data(), &QSocketNotifier::activated, this, [this, c] { ReadFrom(c); });
        c->expiry = new QTimer(this);
        c->expiry->setSingleShot(true);
        connect(c->expiry.data(), &QTimer::timeout, this, [this, c] { Drop(c); });
        c->expiry->start(kConnectionLife);
        m_connections.emplace(c, std::move(connection));
    }
}

// Erasing a key that is absent does nothing, so dropping a connection twice is harmless.
void LinkedWindow::Drop(Connection* connection) { m_connections.erase(connection); }

bool LinkedWindow::DropOldest()
{
    if (m_connections.empty())
        return false;
    auto oldest = m_connections.begin();
    // The map is ordered by pointer address, not by age, so the oldest connection is found by a
    // scan over serials.
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
        if (it->second->serial < oldest->second->serial)
            oldest = it;
    m_connections.erase(oldest);
    return true;
}

void LinkedWindow::PauseAccepting(int listenFd)
{
    for (QObject* object : m_notifiers) {
        auto* notifier = qobject_cast<QSocketNotifier*>(object);
        // Notifiers that are already disabled are skipped, so repeated failures do not stack
        // re-enable timers.
        if (!notifier || notifier->socket() != listenFd || !notifier->isEnabled())
            continue;
        notifier->setEnabled(false);
        // The notifier is the context of the timer call, so the call is dropped if the notifier is
        // deleted first.
        QTimer::singleShot(kAcceptPauseMs, notifier, [notifier] { notifier->setEnabled(true); });
    }
}

void LinkedWindow::ReadFrom(Connection* c)
{
    char buf[4096];
    bool closed = false;
    for (;;) {
        // Reading continues until recv reports EAGAIN. A return of 0, or any other error, counts
        // as the peer having closed.
        const ssize_t n = recv(c->fd, buf, sizeof buf, 0);
        if (n > 0) {
            c->buffer.append(buf, size_t(n));
            // No valid record is longer than its header plus 255 name bytes plus 65536 payload
            // bytes, so a longer buffer can only be dropped.
            if (c->buffer.size() > kHeaderSize + kMaxNameLength + kMaxPayload)
                return Drop(c);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        closed = !(n < 0 && errno == EAGAIN);
        break;
    }
    const std::string& in = c->buffer;
    bool complete = in.size() >= kHeaderSize;
    uint32_t kind = 0, nameLen = 0, payloadLen = 0;
    if (complete) {
        // These offsets follow the request layout: the magic is at 0, the kind at 4, the name
        // length at 28 and the payload length at 32.
        kind = GetU32(in, 4);
        nameLen = GetU32(in, 28);
        payloadLen = GetU32(in, 32);
        // Both lengths are bounded before they are added, so the sum below cannot overflow.
        if (GetU32(in, 0) != kMagic || kind < kKindInfo || kind > kKindSend || nameLen > kMaxNameLength
            || payloadLen > kMaxPayload)
            return Drop(c);  // not a request of ours
        // A name of 5 bytes and a payload of 10 need kHeaderSize + 15 bytes in the buffer before
        // the record is whole.
        complete = in.size() >= kHeaderSize + nameLen + payloadLen;
    }
    if (!complete) {
        if (closed)
            Drop(c);  // the sender went away before its record was whole
        // The expiry timer still bounds how long an incomplete record may wait.
        return;       // else the rest is on its way
    }

    WindowMessage message;
    message.msg = GetU32(in, 8);
    message.wParam = GetI64(in, 12);
    message.lParam = GetI64(in, 20);
    if (nameLen > 0) {
        // The sender's id is replaced with this process's id for the same name, so the two
        // processes need not agree on numbers.
        message.msg = PeerMessageId(in.substr(kHeaderSize, nameLen));
        if (message.msg == 0)
            return Drop(c);  // no room for one more peer name: nobody here knows it
    }
    message.payload = in.substr(kHeaderSize + nameLen, payloadLen);

    // The connection leaves the table before anything is dispatched: a handler may run a
    // nested event loop, during which this window may even be unregistered.
    std::shared_ptr<Connection> owned(std::move(m_connections[c]));
    m_connections.erase(c);
    // Retiring the notifier and the timer ends further reads and the timeout. The socket closes
    // when owned is released: at the end of this function for info and post, and after the queued
    // call for send.
    Retire(owned->notifier);
    Retire(owned->expiry);
    if (kind == kKindInfo) {
        // The info reply is written with a deadline one second away.
        WriteAll(owned->fd, EncodeInfo(Info()), Clock::now() + std::chrono::seconds(1));
    } else if (kind == kKindPost) {
        QCoreApplication::postEvent(this, new MessageEvent(std::move(message)));
    } else {
        // Sent messages run from the event loop too, outside the notifier's signal.
        message.sent = true;
        // The window is the context of this call, so Qt discards the call if the window is
        // destroyed first, and owned then closes the socket without a reply.
        QMetaObject::invokeMethod(
            this,
            [this, owned, message] {
                // A handler that fails sends no result: the sender sees its send fail.
                bool answered = false;
                int64_t result = 0;
                Guarded(this, [&] {
                    result = Deliver(message);
                    answered = true;
                });
                if (!answered)
                    return;
                std::string reply;
                // The reply to a send is the handler's result as 8 signed bytes.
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
        // With no class name, the first window in handle order whose caption matches wins, or the
        // first window at all when no caption is given.
        for (const WindowInfo& info : EnumWindows())
            if (!caption || info.caption == *caption)
                return info.handle;
        return 0;
    }
    if (LinkedWindow* local = FindLocalByClass(className))
        return (!caption || local->Info().caption == *caption) ? local->handle() : 0;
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
    // Out-of-range handles are refused before any lookup.
    if (handle <= 0 || handle > kLastHandle)
        return std::nullopt;
    if (LinkedWindow* local = FindLocal(handle))
        return local->Info();
    const std::string dir = WndDir();
    if (dir.empty())
        return std::nullopt;
    auto info = QueryInfo(HandleEndpoint(dir, handle));
    // A reply that names a different handle is not reported as this window.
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
            // Only names of the form "h-<decimal>" are used. "h-12x" fails because end points at
            // 'x', and "h-" fails because it parses as 0.
            if (std::strncmp(e->d_name, "h-", 2) != 0)
                continue;
            char* end = nullptr;
            const long long h = std::strtoll(e->d_name + 2, &end, 10);
            if (end && *end == '\0' && h > 0 && h <= kLastHandle)
                handles.push_back(h);
        }
        closedir(d);
    }
    // Sorting by number puts the windows in handle order.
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
        // Each endpoint is probed again once the lock is held, and is removed only if it is still
        // stale.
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
    // A window of this process gets the event posted directly, with no socket. The result is true
    // even when it has no handler.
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
    // True here means the whole record was written within 500 ms, not that a handler ran.
    const bool ok = WriteAll(fd, BuildRequest(kKindPost, msg, wParam, lParam, payload),
                             Clock::now() + std::chrono::milliseconds(500));
    close(fd);
    return ok;
}

SendResult SendMessageTimeout(Handle handle, uint32_t msg, int64_t wParam, int64_t lParam,
                              const std::string& payload, std::chrono::milliseconds timeout)
{
    SendResult result;
    // An oversized payload leaves the status at its default, Failed.
    if (payload.size() > kMaxPayload)
        return result;
    if (LinkedWindow* local = FindLocal(handle)) {
        // A window of this process is called synchronously on the caller's thread, not through its
        // event loop.
        result.result = local->Deliver(WindowMessage{msg, wParam, lParam, payload, true});
        result.status = SendStatus::Ok;
        return result;
    }
    // From this point on, any failure to reach the window reports NoWindow.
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
    // An empty class name or an oversized payload gives Failed, not NoWindow.
    if (payload.size() > kMaxPayload || className.empty())
        return result;
    if (LinkedWindow* local = FindLocalByClass(className)) {
        result.result = local->Deliver(WindowMessage{msg, wParam, lParam, payload, true});
        result.status = SendStatus::Ok;
        return result;
    }
    result.status = SendStatus::NoWindow;
    const std::string dir = WndDir();
    // The connection goes to the class socket directly, so the handle is never looked up.
    const int fd = dir.empty() ? -1 : ConnectTo(ClassEndpoint(dir, className));
    if (fd < 0)
        return result;
    return SendOver(fd, msg, wParam, lParam, payload, timeout);
}

}  // namespace platform::wnd
