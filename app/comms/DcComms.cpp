/*
 * Drives a serial device for the main thread: TDcComPort keeps the line settings, opens the device
 * through platform::serial and applies them. Reads and writes run as operations kept on a stack
 * until they are waited for or cancelled, and input is split into messages ended by the event
 * character. The TDcComThread started on Open hands device events back as posted Qt events, and
 * event() dispatches them in WndProc's fixed order to the On handlers. Time-outs go the other way:
 * the thread blocks in RunTimeoutSync until the main thread has run DoOnTmo or Close has abandoned
 * the wait. Most setters reopen a connected port so the new value applies at once.
 */
#include "DcComms.h"

#include "DcComThread.h"
#include "platform/DateTime.h"
#include "platform/Debug.h"
#include "platform/ErrorReport.h"
#include "platform/SysError.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace serial = platform::serial;

namespace {
// The comm layer's code of each setting, by ordinal (for a rate, the line rate itself).
constexpr uint32_t kRateCodes[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
// Index is the enum ordinal; the static_asserts below keep every table exactly one entry per enum
// value.
constexpr uint8_t kParityCodes[] = {serial::NOPARITY, serial::ODDPARITY, serial::EVENPARITY, serial::MARKPARITY,
                                    serial::SPACEPARITY};
constexpr uint8_t kStopBitCodes[] = {serial::ONESTOPBIT, serial::ONE5STOPBITS, serial::TWOSTOPBITS};
constexpr uint8_t kDtrCodes[] = {serial::DTR_CONTROL_DISABLE, serial::DTR_CONTROL_ENABLE, serial::DTR_CONTROL_HANDSHAKE};
constexpr uint8_t kRtsCodes[] = {serial::RTS_CONTROL_DISABLE, serial::RTS_CONTROL_ENABLE, serial::RTS_CONTROL_HANDSHAKE,
                                 serial::RTS_CONTROL_TOGGLE};
constexpr const char* kParityLetters[] = {"N", "O", "E", "M", "S"};
constexpr const char* kStopBitTexts[] = {"1", "1.5", "2"};
static_assert(std::size(kRateCodes) == kLastBaudRate + 1u);
static_assert(std::size(kParityCodes) == kLastParity + 1u && std::size(kParityLetters) == kLastParity + 1u);
static_assert(std::size(kStopBitCodes) == kLastStopBits + 1u && std::size(kStopBitTexts) == kLastStopBits + 1u);
static_assert(std::size(kDtrCodes) == kLastDtrFlowControl + 1u);
static_assert(std::size(kRtsCodes) == kLastRtsFlowControl + 1u);

// The setting an ordinal stands for: itself within its enum, else the port's default.
TBaudRate Known(TBaudRate v) { return v > kLastBaudRate ? br9600 : v; }
TParity Known(TParity v) { return v > kLastParity ? prNone : v; }
TStopBits Known(TStopBits v) { return v > kLastStopBits ? sbOneStopBit : v; }
TDtrFlowControl Known(TDtrFlowControl v) { return v > kLastDtrFlowControl ? dtrDisable : v; }
TRtsFlowControl Known(TRtsFlowControl v) { return v > kLastRtsFlowControl ? rtsDisable : v; }

template <class Code, std::size_t N, class E>
bool FindCode(const Code (&codes)[N], Code code, E& value)
{
    for (std::size_t i = 0; i < N; ++i)
        if (codes[i] == code) {
            value = static_cast<E>(i);
            return true;
        }
    return false;
}

// Three private event types, registered once at static initialisation, carry the thread's
// hand-overs to the main thread.
const QEvent::Type kCommEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kSyncEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kLostEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The event thread found the device gone during the given open session.
class LostEvent : public QEvent {
public:
    explicit LostEvent(uint64_t session) : QEvent(kLostEvent), session(session) {}
    const uint64_t session;
};

// The first snprintf measures, the second fills; the +1 makes room for the terminator that
// std::string already holds past size(). A negative length from a bad format yields an empty
// string.
std::string Format(const char* format, auto... args)
{
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<size_t>(std::max(n, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}
}  // namespace

// An ordinal outside its enum maps to the default's code, so an invalid stored value still
// produces a valid device setting.
uint32_t DcComms::ToCode(TBaudRate Rate) { return kRateCodes[Known(Rate)]; }
uint8_t DcComms::ToCode(TParity Parity) { return kParityCodes[Known(Parity)]; }
uint8_t DcComms::ToCode(TStopBits StopBits) { return kStopBitCodes[Known(StopBits)]; }
uint8_t DcComms::ToCode(TDtrFlowControl Control) { return kDtrCodes[Known(Control)]; }
uint8_t DcComms::ToCode(TRtsFlowControl Control) { return kRtsCodes[Known(Control)]; }
// The reverse lookup returns false and leaves Value untouched when no entry has that code, for
// example a rate of 250000.
bool DcComms::FromCode(uint32_t Code, TBaudRate& Value) { return FindCode(kRateCodes, Code, Value); }
bool DcComms::FromCode(uint8_t Code, TParity& Value) { return FindCode(kParityCodes, Code, Value); }
bool DcComms::FromCode(uint8_t Code, TStopBits& Value) { return FindCode(kStopBitCodes, Code, Value); }
bool DcComms::FromCode(uint8_t Code, TDtrFlowControl& Value) { return FindCode(kDtrCodes, Code, Value); }
bool DcComms::FromCode(uint8_t Code, TRtsFlowControl& Value) { return FindCode(kRtsCodes, Code, Value); }
const char* DcComms::ToText(TStopBits StopBits) { return kStopBitTexts[Known(StopBits)]; }

// Returns the 1-based position of the first Ch, or 0 when absent; for "AB\r" with '\r' it returns
// 3.
int DcComms::ScanChar(char Ch, int Len, const char* Buf)
{
    if (Len <= 0 || !Buf)
        return 0;
    const void* hit = std::memchr(Buf, static_cast<unsigned char>(Ch), static_cast<size_t>(Len));
    return hit ? static_cast<int>(static_cast<const char*>(hit) - Buf) + 1 : 0;
}

TDcComPort::TDcComPort(QObject* parent) : QObject(parent) {}

TDcComPort::~TDcComPort()
{
    // Handlers may belong to an owner that is half gone by now.
    OnOpen = OnClose = nullptr;
    OnError = nullptr;
    // A destructor must not throw, so a failure while closing is only logged.
    try {
        Close();
    } catch (const std::exception& e) {
        platform::DebugLine("dccomm", std::string("TDcComPort: ") + e.what());
    }
}

void TDcComPort::ReopenIfConnected()
{
    if (Connected())
        Open();
}

void TDcComPort::SetBaudRate(TBaudRate Value)
{
    m_baudRate = Value;
    ReopenIfConnected();
}

void TDcComPort::SetPort(uint32_t Value)
{
    m_port = Value;
    ReopenIfConnected();
}

void TDcComPort::SetParity(TParity Value)
{
    m_parity = Value;
    ReopenIfConnected();
}

void TDcComPort::SetStopBits(TStopBits Value)
{
    m_stopBits = Value;
    ReopenIfConnected();
}

// Unlike the other setters this does not reopen, so a new width on a connected port applies only
// at the next Open. A value outside kMinDataBits to kMaxDataBits is clamped.
void TDcComPort::SetDataBits(uint8_t Value)
{
    if (Value != m_dataBits)
        m_dataBits = std::clamp(Value, kMinDataBits, kMaxDataBits);
}

void TDcComPort::SetEvents(TComEvents Value)
{
    // Bits that are not port events are dropped, so MaskOf never sees them.
    m_events = Value & kAllComEvents;
    ReopenIfConnected();
}

void TDcComPort::SetEventChar(char Value)
{
    m_eventChar = Value;
    ReopenIfConnected();
}

void TDcComPort::SetWriteBufSize(uint32_t Value)
{
    m_writeBufSize = Value;
    ReopenIfConnected();
}

void TDcComPort::SetReadBufSize(uint32_t Value)
{
    m_readBufSize = Value;
    ReopenIfConnected();
}

std::string TDcComPort::Description() const
{
    // For port 3, br9600, 8 data bits, prNone and one stop bit this gives "COM3:9600,8,N,1".
    return Format("COM%d:%s,%d,%s,%s", static_cast<int>(m_port), std::to_string(DcComms::ToCode(m_baudRate)).c_str(),
                  static_cast<int>(m_dataBits), kParityLetters[Known(m_parity)], DcComms::ToText(m_stopBits));
}

// Always throws. When the device is lost it first closes the port, so later calls see it as not
// connected and return 0 instead of raising again.
void TDcComPort::RaiseIO(const char* prefix, int err)
{
    // A device that went away is reported once: the port closes, later calls find it closed.
    if (err == EIO && m_device && m_device->Lost())
        DeviceLost();
    throw EComIO(prefix + platform::SysErrorText(err));
}

void TDcComPort::DeviceLost()
{
    platform::DebugLine("dccomm", Format("COM%d: device lost", static_cast<int>(m_port)));
    // Clearing first keeps Close from reporting pending I/O and from trying to cancel operations
    // on a dead device.
    m_stack.clear();  // the layer has failed every operation of the lost device
    Close();
}

void TDcComPort::Open()
{
    // Reopening starts from closed, which fires OnClose if the port was connected.
    Close();
    std::string path;
    int err = serial::DevicePathFor(m_port, path);
    auto device = std::make_unique<serial::CommDevice>();
    if (err == 0)
        err = device->Open(path);
    // A missing path or a device that fails to open is reported, not thrown, and the port stays
    // closed.
    if (err != 0) {
        platform::ReportError(Format("Unable to open COM%d:, %s ", static_cast<int>(m_port), platform::SysErrorText(err).c_str()));
        return;
    }
    m_device = std::move(device);
    try {
        SetupPort();
    } catch (...) {
        // No half-open port: unknown line settings and no event thread would follow.
        m_device->Close();
        m_device.reset();
        throw;
    }
    // The session is bumped before the thread is made, so the thread captures the new opening.
    ++m_session;
    {
        std::lock_guard lock(m_sync.mutex);
        // Close left abandoned set; clearing it lets the new thread's time-outs be served again.
        m_sync.pending = m_sync.done = m_sync.abandoned = false;
    }
    // With no events selected no thread runs, so neither events nor time-outs reach the handlers.
    if (m_events != 0)
        m_thread = std::make_unique<TDcComThread>(*this);
    m_received = m_transmitted = 0;
    m_totalsStart = platform::Now();
    if (OnOpen)
        OnOpen(this);
}

void TDcComPort::SetupPort()
{
    const auto fail = [](int err) { throw EComState("Unable to set com state: " + platform::SysErrorText(err)); };
    if (const int err = m_device->SetupComm(m_readBufSize, m_writeBufSize))
        fail(err);
    serial::Dcb dcb;
    dcb.BaudRate = DcComms::ToCode(m_baudRate);
    dcb.Parity = DcComms::ToCode(m_parity);
    dcb.fParity = dcb.Parity != serial::NOPARITY;
    dcb.fOutxCtsFlow = m_flowControl.OutCtsFlow;
    dcb.fOutxDsrFlow = m_flowControl.OutDsrFlow;
    dcb.fDtrControl = DcComms::ToCode(m_flowControl.ControlDtr);
    dcb.fOutX = m_flowControl.XonXoffOut;
    dcb.fInX = m_flowControl.XonXoffIn;
    dcb.fRtsControl = DcComms::ToCode(m_flowControl.ControlRts);
    // The quarter of the write buffer gives, for 4096 bytes, an XonLim of 1024.
    dcb.XonLim = static_cast<uint16_t>(m_writeBufSize / 4);
    dcb.XoffLim = 1;
    dcb.ByteSize = m_dataBits;
    dcb.StopBits = DcComms::ToCode(m_stopBits);
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    dcb.EvtChar = m_eventChar;
    if (const int err = m_device->SetCommState(dcb))
        fail(err);
    serial::CommTimeouts t;
    // The current time-outs are read first, so fields not set here keep their device values.
    if (const int err = m_device->GetCommTimeouts(t))
        fail(err);
    t.ReadIntervalTimeout = static_cast<uint32_t>(m_timeouts.RdIntervalTO);
    t.ReadTotalTimeoutMultiplier = static_cast<uint32_t>(m_timeouts.RdTotalTOMultiplier);
    t.ReadTotalTimeoutConstant = static_cast<uint32_t>(m_timeouts.RdTotalTOConstant);
    t.WriteTotalTimeoutMultiplier = static_cast<uint32_t>(m_timeouts.WrTotalTOMultiplier);
    t.WriteTotalTimeoutConstant = static_cast<uint32_t>(m_timeouts.WrTotalTOConstant);
    if (const int err = m_device->SetCommTimeouts(t))
        fail(err);
}

void TDcComPort::Close()
{
    const bool wasConnected = Connected();
    if (!m_stack.empty())
        platform::ReportError("TDcComPort.Close Stack not empty, pending IO");
    CancelPendingIO();
    if (m_thread) {
        // Order matters: the thread is told to stop, released from any time-out wait, then woken
        // from WaitCommEvent by the empty mask. Only then can the join finish, and the device is
        // closed only after the thread is gone.
        m_thread->Terminate();
        {
            // A time-out waiting for the main thread is given up, not served, so the
            // thread can end while this waits for it.
            std::lock_guard lock(m_sync.mutex);
            m_sync.abandoned = true;
            m_sync.cv.notify_all();
        }
        m_device->SetCommMask(0);
        m_thread->WaitFor();
        m_thread.reset();
    }
    if (m_device) {
        m_device->Close();
        m_device.reset();
    }
    // A message begun on this opening is never completed by the bytes of the next one.
    m_msgBuffer.clear();
    // OnClose fires only for a port that was open, so closing a closed port is silent.
    if (wasConnected && OnClose)
        OnClose(this);
}

// Returns bytes written when done at once, -1 when still pending without Wait, or 0 when closed. A
// pending write stays on the stack for WaitForPendingIO or CancelPendingIO.
int TDcComPort::Write(const void* Buf, uint32_t Count, bool Wait)
{
    if (!Connected())
        return 0;
    std::shared_ptr<serial::IoOp> op;
    if (const int err = m_device->StartWrite(Buf, Count, op))
        RaiseIO("Operation failed: ", err);  // nothing was started: no record is kept
    m_stack.push_back({op, false});
    if (op->Finished()) {
        if (op->GetState() != serial::IoOp::State::Done) {
            m_stack.pop_back();
            RaiseIO("Operation failed: ", op->Error());
        }
        const uint32_t n = op->Transferred();
        m_transmitted += n;
        // Marked counted so a later WaitForPendingIO on this record does not add the bytes twice.
        m_stack.back().counted = true;
        if (Wait)
            m_stack.pop_back();
        return static_cast<int>(n);
    }
    if (Wait)
        return WaitForPendingIO();
    return -1;
}

int TDcComPort::WriteStr(const std::string& S, bool Wait)
{
    return Write(S.data(), static_cast<uint32_t>(S.size()), Wait);
}

int TDcComPort::ReadStr(std::string& S, uint32_t Count, bool Wait)
{
    if (!Connected())
        return 0;
    // S is sized before the read, so a closed port still returns an empty result and Count 0
    // returns an empty S.
    S.resize(Count);
    if (Count == 0)
        return 0;
    std::shared_ptr<serial::IoOp> op;
    if (const int err = m_device->StartRead(Count, op))
        RaiseIO("Operation aborted: ", err);
    m_stack.push_back({op, false});
    int n;
    if (op->Finished()) {
        if (op->GetState() != serial::IoOp::State::Done) {
            m_stack.pop_back();
            RaiseIO("Operation aborted: ", op->Error());
        }
        n = static_cast<int>(op->Transferred());
        m_received += static_cast<uint32_t>(n);
        m_stack.back().counted = true;
        S = op->Data();
        if (Wait)
            m_stack.pop_back();
        return n;
    }
    if (!Wait)
        return -1;  // S stays Count bytes long; the data comes with WaitForPendingIO
    return WaitForPendingIO(&S);
}

// Takes the newest record, so pending operations are waited for in reverse order of starting.
// Returns -2 when none is pending. The record is popped before waiting, so a failed operation is
// not left on the stack.
int TDcComPort::WaitForPendingIO(std::string* Data)
{
    if (!Connected())
        return 0;
    if (m_stack.empty())
        return -2;
    const PendingOp record = m_stack.back();
    m_stack.pop_back();
    const auto& op = record.op;
    op->Wait(-1);
    if (op->GetState() != serial::IoOp::State::Done)
        RaiseIO("Operation failed: ", op->Error());
    const uint32_t n = op->Transferred();
    const bool isRead = op->GetKind() == serial::IoOp::Kind::Read;
    // Bytes that were not counted at start are counted here, on the counter that matches the
    // operation's kind.
    if (!record.counted)
        (isRead ? m_received : m_transmitted) += n;
    if (Data && isRead)
        *Data = op->Data();
    return static_cast<int>(n);
}

void TDcComPort::CancelPendingIO()
{
    // A closed port or an empty stack makes this a no-op.
    if (!Connected() || m_stack.empty())
        return;
    // The layer returns only once it no longer touches the operations; their buffers are
    // theirs, so releasing the records here frees nothing under I/O.
    const int err = m_device->CancelIo();
    // The records are dropped even when cancelling fails, and the error is thrown afterwards.
    m_stack.clear();
    if (err != 0)
        throw EComIO("Cannot abort operation: " + platform::SysErrorText(err));
}

void TDcComPort::PurgeRx()
{
    PurgeQueues(serial::PURGE_RXABORT | serial::PURGE_RXCLEAR);
    // The rest of the message held for OnRxMsg went with the input: it can never complete.
    m_msgBuffer.clear();
}

void TDcComPort::PurgeTx() { PurgeQueues(serial::PURGE_TXABORT | serial::PURGE_TXCLEAR); }

void TDcComPort::PurgeQueues(uint32_t Flags)
{
    if (!Connected())
        return;
    const int err = m_device->PurgeComm(Flags);
    // A purge on a lost device is not an error here; the loss is reported through the lost path
    // instead.
    if (err != 0 && !(err == EIO && m_device->Lost()))
        throw EComPurge("Unable to purge com: " + platform::SysErrorText(err));
}

void TDcComPort::ReadComStatus()
{
    if (!Connected())
        return;
    // A lost device closes the port before the status error is thrown.
    if (const int err = m_device->ClearCommError(m_errors, m_comStat)) {
        if (err == EIO && m_device->Lost())
            DeviceLost();
        throw EComStatus("Unable to read com status: " + platform::SysErrorText(err));
    }
    if (m_errors & serial::CE_RXOVER)
        DropPartialMsg();
    // OnError receives the raw error flags after a cut-off message has been dropped.
    if (m_errors != 0 && OnError)
        OnError(this, m_errors);
}

uint32_t TDcComPort::InQue()
{
    if (!Connected())
        return 0;
    ReadComStatus();
    return m_comStat.cbInQue;
}

// --- Event dispatch on the main thread ---

void TDcComPort::PostEventMask(uint32_t mask)
{
    // At most one hand-over waits in the event queue; later masks join it.
    if (m_pendingMask.fetch_or(mask) == 0)
        QCoreApplication::postEvent(this, new QEvent(kCommEvent));
}

void TDcComPort::PostLost(uint64_t session) { QCoreApplication::postEvent(this, new LostEvent(session)); }

// Runs on the event thread. The lock is released while posting so the main thread can take it. It
// returns true only if DoOnTmo actually ran, and false if Close abandoned the wait.
bool TDcComPort::RunTimeoutSync()
{
    std::unique_lock lock(m_sync.mutex);
    if (m_sync.abandoned)
        return false;
    m_sync.pending = true;
    m_sync.done = false;
    lock.unlock();
    QCoreApplication::postEvent(this, new QEvent(kSyncEvent));
    lock.lock();
    m_sync.cv.wait(lock, [this] { return m_sync.done || m_sync.abandoned; });
    const bool served = m_sync.done;
    m_sync.pending = false;
    return served;
}

void TDcComPort::ServeTimeout()
{
    {
        std::lock_guard lock(m_sync.mutex);
        // A sync event left over from an earlier opening finds pending cleared by Open and is
        // ignored.
        if (!m_sync.pending || m_sync.done || m_sync.abandoned)
            return;
    }
    // DoOnTmo runs without the lock held, so Close can still mark the wait abandoned meanwhile.
    platform::Guarded(this, [this] { DoOnTmo(); });
    std::lock_guard lock(m_sync.mutex);
    m_sync.done = true;
    m_sync.cv.notify_all();
}

bool TDcComPort::event(QEvent* e)
{
    if (e->type() == kCommEvent) {
        WndProc(m_pendingMask.exchange(0));
        return true;
    }
    if (e->type() == kSyncEvent) {
        ServeTimeout();
        return true;
    }
    if (e->type() == kLostEvent) {
        // Acts only for the current session and only while the device still reports loss, so a
        // report from an earlier opening, or one already handled by RaiseIO, is ignored.
        if (static_cast<LostEvent*>(e)->session == m_session && m_device && m_device->Lost()) {
            const int err = m_device->Lost();
            // Closing fires OnClose, whose handler may raise: nothing may pass into Qt.
            platform::Guarded(this, [this] { DeviceLost(); });
            platform::ReportException(this, EComIO("Operation failed: " + platform::SysErrorText(err)));
        }
        return true;
    }
    return QObject::event(e);
}

void TDcComPort::WndProc(uint32_t EventMask)
{
    // Handlers run in this fixed order whatever order the bits arrived in; for example, received
    // characters come before transmit-empty.
    static constexpr struct {
        uint32_t bit;
        void (TDcComPort::*raiser)();
    } kOrder[] = {
        {serial::EV_RXCHAR, &TDcComPort::DoRxChar}, {serial::EV_TXEMPTY, &TDcComPort::DoTxEmpty},
        {serial::EV_BREAK, &TDcComPort::DoBreak},   {serial::EV_RING, &TDcComPort::DoRing},
        {serial::EV_CTS, &TDcComPort::DoCTS},       {serial::EV_DSR, &TDcComPort::DoDSR},
        {serial::EV_RXFLAG, &TDcComPort::DoRxFlag}, {serial::EV_RLSD, &TDcComPort::DoRLSD},
        {serial::EV_ERR, &TDcComPort::DoError},     {serial::EV_RX80FULL, &TDcComPort::DoRx80Full},
    };
    platform::Guarded(this, [&] {
        for (const auto& entry : kOrder)
            if (EventMask & entry.bit)
                (this->*entry.raiser)();
    });
}

void TDcComPort::DoRxChar()
{
    // InQue reads the error flags first, so OnError can fire before OnRxChar.
    if (OnRxChar)
        OnRxChar(this, InQue());
}

void TDcComPort::DoTxEmpty()
{
    if (OnTxEmpty)
        OnTxEmpty(this);
}

void TDcComPort::DoBreak()
{
    if (OnBreak)
        OnBreak(this);
}

void TDcComPort::DoRing()
{
    if (OnRing)
        OnRing(this);
}

void TDcComPort::DoCTS()
{
    if (OnCTS)
        OnCTS(this);
}

void TDcComPort::DoDSR()
{
    if (OnDSR)
        OnDSR(this);
}

void TDcComPort::DoRLSD()
{
    if (OnRLSD)
        OnRLSD(this);
}

void TDcComPort::DoRx80Full()
{
    if (OnRx80Full)
        OnRx80Full(this);
}

void TDcComPort::DoError() { ReadComStatus(); }

void TDcComPort::DoRxFlag()
{
    // A flag with nothing queued does nothing. OnRxFlag, when set, takes the count instead of
    // message splitting.
    const uint32_t count = InQue();
    if (count == 0)
        return;
    if (OnRxFlag) {
        OnRxFlag(this, count);
        return;
    }
    if (!OnRxMsg)
        return;
    // The error flags were taken (InQue) before this read: an input overflow is learnt, and
    // the message part it cut off dropped, before a byte that came after the loss is read.
    std::string received;
    if (ReadStr(received, count, true) > 0)
        m_msgBuffer += received;
    std::string msg;
    // Hands out each complete message, terminator included; an unterminated tail stays for the
    // next flag.
    while (ExtractMsg(msg))
        OnRxMsg(this, msg);
}

bool TDcComPort::ExtractMsg(std::string& Msg)
{
    const int p = DcComms::ScanChar(m_eventChar, static_cast<int>(m_msgBuffer.size()), m_msgBuffer.data());
    if (p == 0)
        return false;
    // For "A\rB\r" with '\r', the first call yields "A\r" and the second "B\r".
    Msg = m_msgBuffer.substr(0, static_cast<size_t>(p));
    m_msgBuffer.erase(0, static_cast<size_t>(p));
    return true;
}

// The layer lost received bytes (an input overflow) before this read its error flags. It
// loses whole lines only, beginning with the rest of the message whose first part is held
// here, and hands out nothing that came after the loss until the flags are read: the held
// part can never complete as sent, and the bytes read next start a message. Whole
// messages not yet given stay.
void TDcComPort::DropPartialMsg()
{
    // Keeps everything up to the last terminator. For "X\rAB" with '\r', keep is 2 and the 2 bytes
    // "AB" are dropped. When the buffer ends in a terminator nothing is dropped.
    const size_t end = m_msgBuffer.rfind(m_eventChar);
    const size_t keep = end == std::string::npos ? 0 : end + 1;
    if (keep == m_msgBuffer.size())
        return;
    platform::DebugLine("dccomm", Format("COM%d: input overflow: %d bytes of a message that lost its end dropped",
                                         static_cast<int>(m_port), static_cast<int>(m_msgBuffer.size() - keep)));
    m_msgBuffer.resize(keep);
}

void TDcComPort::DoOnTmo()
{
    if (!m_stack.empty())
        platform::DebugLine("dccomm", "TComPort.DoOnTmo Pending IO");
    ReadComStatus();
    // Now is scaled by 86400000 to milliseconds, so its unit is days. The time shown wraps at one
    // day and clamps at zero.
    const int64_t elapsedMs = std::llround((platform::Now() - m_totalsStart) * 86400000.0);
    const QString time = QLocale::system().toString(QTime(0, 0).addMSecs(static_cast<int>(std::max<int64_t>(elapsedMs, 0) % 86400000)),
                                                     QLocale::LongFormat);
    platform::DebugLine("dccomm", Format("TComPort.DoOnTmo : TRX=%d, TTX=%d, TOT=%d, RXQ=%d, TIME=%s", static_cast<int>(m_received),
                                         static_cast<int>(m_transmitted), static_cast<int>(m_received + m_transmitted),
                                         static_cast<int>(m_comStat.cbInQue), time.toStdString().c_str()));
    // When the input queue did not change since the last time-out, the totals restart and OnTmo
    // fires.
    if (m_comStat.cbInQue == m_prevInQue) {
        m_totalsStart = platform::Now();
        m_received = m_transmitted = 0;
        if (OnTmo)
            OnTmo(this);
    }
    m_prevInQue = m_comStat.cbInQue;
    // Every time-out ends by writing one space and waiting for it, so the next period's transmit
    // total starts at 1.
    WriteStr(" ", true);
}
