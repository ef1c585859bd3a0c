#pragma once
// Windows across processes: a program registers a "window" under a class name, and other
// programs of this system (same user) find it by class, post it messages or send it
// messages with a reply. Foreign programs are invisible to this layer.
//
// Each window is a listening AF_UNIX stream socket in the per-user runtime folder,
// <runtime>/wnd/c-<32 hex of SHA-256 of the lower-cased class>, plus a second one named
// after its handle, <runtime>/wnd/h-<handle>. Registration is an atomic bind under a
// folder lock; a socket left behind by a dead process (connect refused) is taken over.
// Every descriptor is close-on-exec, so a child never keeps a parent's window alive.
//
// Request (one per connection, little-endian):
//   offset size
//   0      4    magic "DWL1"
//   4      4    kind: 1 info, 2 post, 3 send
//   8      4    message id (the sender's id)
//   12     8    wParam (signed)
//   20     8    lParam (signed)
//   28     4    name length n (message name for ids from RegisterWindowMessage, else 0)
//   32     4    payload length p (at most kMaxPayload)
//   36     n    message name
//   36+n   p    payload bytes
// Reply to send: 8 bytes, the result (signed). Reply to info:
//   handle 8, pid 4, thread id 8, visible 1, owner 8, class length 4, class, caption length 4, caption.
// A post gets no reply. The receiver accepts only peers of its own user id.
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <QWidget>

namespace platform::wnd {

using Handle = int64_t;  // 0 = no window; registered handles are positive and fit 31 bits

constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr uint32_t kMaxPayload = 64 * 1024;
constexpr uint32_t kMaxNameLength = 255;   // of a message name, as of an atom
constexpr size_t kMaxPeerNames = 256;       // names that only peers brought into the table
constexpr size_t kMaxConnections = 32;      // open connections a window keeps at once

// ${DOVRANE_RUNTIME_DIR}, else ${XDG_RUNTIME_DIR}/dovrane, else /tmp/dovrane-<uid>; created
// private (0700) and checked with lstat. "" when no private folder can be had.
std::string RuntimeDir();

// A message id for a name, the same for the same name (ignoring ASCII case) within the
// process, in 0xC000..0xFFFF; 0 for an empty name, a name over kMaxNameLength bytes or a
// full table. Ids travel with their name, so two processes need not agree on the numbers.
// Names that arrive with messages from peers take at most kMaxPeerNames entries, so they
// never use up the room of the process's own names; a message whose name finds no room
// is dropped (no handler of this process can know its id).
uint32_t RegisterWindowMessage(const std::string& name);
std::string RegisteredMessageName(uint32_t id);  // "" when not registered

struct WindowMessage {
    uint32_t msg = 0;
    int64_t wParam = 0;
    int64_t lParam = 0;
    std::string payload;
    bool sent = false;  // true when the sender waits for the result
};

struct WindowInfo {
    Handle handle = 0;
    pid_t pid = 0;
    int64_t threadId = 0;
    bool visible = false;
    Handle owner = 0;
    std::string className;
    std::string caption;
};

// One registered window of this process. Messages arrive on the thread that owns the
// object (the main thread): a posted message as a posted Qt event, a sent one directly
// from the event loop, its handler's return value going back to the sender.
class LinkedWindow : public QObject {
public:
    explicit LinkedWindow(QObject* parent = nullptr);
    ~LinkedWindow() override;

    // Registers the class. False when a live window of that class exists (in any process),
    // when the runtime folder is unusable or the socket cannot be bound; errorText() says why.
    bool Register(const std::string& className, const std::string& caption = {}, bool visible = true,
                  Handle owner = 0);
    void Unregister();
    bool isRegistered() const { return m_handle != 0; }

    Handle handle() const { return m_handle; }
    const std::string& className() const { return m_className; }
    const std::string& caption() const { return m_caption; }
    bool visible() const { return m_visible; }
    Handle owner() const { return m_owner; }
    const std::string& errorText() const { return m_error; }

    void SetCaption(const std::string& caption) { m_caption = caption; }
    void SetVisible(bool visible) { m_visible = visible; }
    void SetOwner(Handle owner) { m_owner = owner; }

    // The widget this window stands for (the widget passed as parent, or set here). While
    // one is attached, the caption and visibility others see are the widget's window title
    // (UTF-8) and visibility, not the values given to Register/SetCaption/SetVisible.
    QWidget* widget() const { return m_widget; }
    void SetWidget(QWidget* widget) { m_widget = widget; }

    // Called for every message; the result matters only for sent messages.
    std::function<int64_t(const WindowMessage&)> OnMessage;

    WindowInfo Info() const;
    int64_t Deliver(const WindowMessage& message);

    // The registered window of this process with that handle, or nullptr.
    static LinkedWindow* Local(Handle handle);

    // Connections open at the moment (at most kMaxConnections: beyond it the oldest is
    // dropped), and how often the listening sockets woke the window, for checks.
    size_t ConnectionCount() const { return m_connections.size(); }
    uint64_t AcceptWakeups() const { return m_acceptWakeups; }

protected:
    bool event(QEvent* e) override;

private:
    struct Connection;
    void Accept(int listenFd);
    void ReadFrom(Connection* connection);
    void Drop(Connection* connection);
    bool DropOldest();
    void PauseAccepting(int listenFd);

    Handle m_handle = 0;
    std::string m_className, m_caption, m_error;
    bool m_visible = true;
    Handle m_owner = 0;
    QPointer<QWidget> m_widget;
    int m_classFd = -1, m_handleFd = -1;
    std::string m_classPath, m_handlePath;
    std::vector<QObject*> m_notifiers;
    std::map<Connection*, std::unique_ptr<Connection>> m_connections;
    uint64_t m_connectionSerial = 0;
    uint64_t m_acceptWakeups = 0;
};

// The window of that class (ASCII case ignored) whose caption matches when one is given;
// 0 when none is alive.
Handle FindWindow(const std::string& className, const std::optional<std::string>& caption = std::nullopt);
std::optional<WindowInfo> GetWindowInfo(Handle handle);
bool IsWindow(Handle handle);
// Every live window in registration order.
std::vector<WindowInfo> EnumWindows();
Handle GetWindowOwner(Handle handle);

// Fire and forget: true when the message was handed to the window's queue.
bool PostMessage(Handle handle, uint32_t msg, int64_t wParam, int64_t lParam, const std::string& payload = {});

enum class SendStatus { Ok, NoWindow, TimedOut, Failed };
struct SendResult {
    SendStatus status = SendStatus::Failed;
    int64_t result = 0;
    bool ok() const { return status == SendStatus::Ok; }
};
// Sends and waits for the result at most `timeout`; a window of this process is called directly.
SendResult SendMessageTimeout(Handle handle, uint32_t msg, int64_t wParam, int64_t lParam,
                              const std::string& payload = {},
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Sends to the window of a class without looking its handle up first (one connection).
SendResult SendToClass(const std::string& className, uint32_t msg, int64_t wParam, int64_t lParam,
                       const std::string& payload, std::chrono::milliseconds timeout);

// The user id of a socket's peer (SO_PEERCRED); tests replace it to play a foreign user.
using PeerUidSource = std::function<std::optional<uid_t>(int fd)>;
void SetPeerUidSource(PeerUidSource source);  // empty restores SO_PEERCRED

}  // namespace platform::wnd
