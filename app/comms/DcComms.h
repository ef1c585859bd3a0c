#pragma once
// The program's serial-port component: opens a comm device, sets it up from its
// properties, reads and writes with or without waiting, reports line status and the bytes
// waiting, and raises line events on the main thread through its event thread.
#include "platform/CommDevice.h"

#include <QEvent>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class TDcComThread;

// The port's settings. An ordinal is what the port's properties and the stored settings
// hold, so every enumerator keeps its value; kLast... is the highest ordinal that stands for
// a setting. The comm layer's code of each setting is given by DcComms::ToCode.
enum TBaudRate : uint8_t {
    br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200, br38400, br56000, br57600, br115200
};
constexpr TBaudRate kLastBaudRate = br115200;
enum TParity : uint8_t { prNone, prOdd, prEven, prMark, prSpace };
constexpr TParity kLastParity = prSpace;
enum TStopBits : uint8_t { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
constexpr TStopBits kLastStopBits = sbTwoStopBits;
enum TDtrFlowControl : uint8_t { dtrDisable, dtrEnable, dtrHandshake };
constexpr TDtrFlowControl kLastDtrFlowControl = dtrHandshake;
enum TRtsFlowControl : uint8_t { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
constexpr TRtsFlowControl kLastRtsFlowControl = rtsToggle;
// Data bits are a plain count; the port keeps them within these.
constexpr uint8_t kMinDataBits = 5;
constexpr uint8_t kMaxDataBits = 8;
enum TComEvent : uint8_t { evRxChar, evTxEmpty, evRxFlag, evRing, evBreak, evCTS, evDSR, evError, evRLSD, evRx80Full };
constexpr TComEvent kLastComEvent = evRx80Full;

// A set of TComEvent: bit n stands for the event of ordinal n.
using TComEvents = uint16_t;
constexpr TComEvents ComEventBit(TComEvent e) { return static_cast<TComEvents>(1u << e); }
constexpr TComEvents kAllComEvents = static_cast<TComEvents>((1u << (kLastComEvent + 1)) - 1);
static_assert(kAllComEvents == 0x03FF);

using TComNotifyEvent = std::function<void(QObject* Sender)>;
using TRxCharEvent = std::function<void(QObject* Sender, uint32_t InQue)>;
using TRxMsgEvent = std::function<void(QObject* Sender, const std::string& Msg)>;
using TRxErrEvent = std::function<void(QObject* Sender, uint32_t Error)>;

// Errors of the component: a fixed text followed by the system's text for the error.
class EComPort : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EComState : public EComPort {
public:
    using EComPort::EComPort;
};
class EComStatus : public EComPort {
public:
    using EComPort::EComPort;
};
class EComIO : public EComPort {
public:
    using EComPort::EComPort;
};
class EComPurge : public EComPort {
public:
    using EComPort::EComPort;
};

// Flow-control settings; they take effect at the next Open.
class TDcFlowControl {
public:
    bool OutCtsFlow = false;
    bool OutDsrFlow = false;
    TDtrFlowControl ControlDtr = dtrDisable;
    TRtsFlowControl ControlRts = rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;

    void AssignTo(TDcFlowControl& Dest) const { Dest = *this; }
    bool operator==(const TDcFlowControl&) const = default;
};

// Device time-outs in milliseconds (-1 is all bits set); they take effect at the next Open.
class TDcComTimeouts {
public:
    int32_t RdIntervalTO = -1;
    int32_t RdTotalTOMultiplier = 0;
    int32_t RdTotalTOConstant = 0;
    int32_t WrTotalTOMultiplier = 100;
    int32_t WrTotalTOConstant = 1000;

    void AssignTo(TDcComTimeouts& Dest) const { Dest = *this; }
    bool operator==(const TDcComTimeouts&) const = default;
};

namespace DcComms {
// The one conversion between the port's settings and the comm layer's codes
// (platform::serial::Dcb): the line rate of a TBaudRate (also its text in Description), the
// Dcb code of a parity, stop-bit count and DTR or RTS control. An ordinal past its enum's
// last stands for no setting: it converts as the port's default (br9600, prNone,
// sbOneStopBit, dtrDisable, rtsDisable), just as a stored one loads as the default.
uint32_t ToCode(TBaudRate Rate);
uint8_t ToCode(TParity Parity);
uint8_t ToCode(TStopBits StopBits);
uint8_t ToCode(TDtrFlowControl Control);
uint8_t ToCode(TRtsFlowControl Control);
// The enumerator a code stands for; false (Value untouched) when none does.
bool FromCode(uint32_t Code, TBaudRate& Value);
bool FromCode(uint8_t Code, TParity& Value);
bool FromCode(uint8_t Code, TStopBits& Value);
bool FromCode(uint8_t Code, TDtrFlowControl& Value);
bool FromCode(uint8_t Code, TRtsFlowControl& Value);
// The text of a stop-bit count ("1", "1.5", "2"), as the port's description and the port
// dialog show it; an ordinal past the enum's last gives that of sbOneStopBit.
const char* ToText(TStopBits StopBits);
// 1-based position of the first Ch among the first Len bytes of Buf; 0 when there is
// none or Len <= 0.
int ScanChar(char Ch, int Len, const char* Buf);
}  // namespace DcComms

class TDcComPort : public QObject {
    Q_OBJECT
public:
    explicit TDcComPort(QObject* parent = nullptr);
    ~TDcComPort() override;

    // Setters of BaudRate, Port, Parity, StopBits, Events, EventChar, WriteBufSize and
    // ReadBufSize reopen a connected port (OnClose, then OnOpen).
    TBaudRate BaudRate() const { return m_baudRate; }
    void SetBaudRate(TBaudRate Value);
    uint32_t Port() const { return m_port; }
    void SetPort(uint32_t Value);
    TParity Parity() const { return m_parity; }
    void SetParity(TParity Value);
    TStopBits StopBits() const { return m_stopBits; }
    void SetStopBits(TStopBits Value);
    // Kept within kMinDataBits..kMaxDataBits; takes effect at the next Open (never reopens).
    uint8_t DataBits() const { return m_dataBits; }
    void SetDataBits(uint8_t Value);
    TComEvents Events() const { return m_events; }
    void SetEvents(TComEvents Value);
    char EventChar() const { return m_eventChar; }
    void SetEventChar(char Value);
    uint32_t WriteBufSize() const { return m_writeBufSize; }
    void SetWriteBufSize(uint32_t Value);
    uint32_t ReadBufSize() const { return m_readBufSize; }
    void SetReadBufSize(uint32_t Value);
    TDcFlowControl& FlowControl() { return m_flowControl; }
    const TDcFlowControl& FlowControl() const { return m_flowControl; }
    void SetFlowControl(const TDcFlowControl& Value) { Value.AssignTo(m_flowControl); }
    TDcComTimeouts& Timeouts() { return m_timeouts; }
    const TDcComTimeouts& Timeouts() const { return m_timeouts; }
    void SetTimeouts(const TDcComTimeouts& Value) { Value.AssignTo(m_timeouts); }
    // Read when the event thread starts; 0 waits without limit.
    uint32_t EvTimeout() const { return m_evTimeout; }
    void SetEvTimeout(uint32_t Value) { m_evTimeout = Value; }
    // Pause before each event wait, read anew each time.
    uint32_t RxSleepTime() const { return m_rxSleepTime; }
    void SetRxSleepTime(uint32_t Value) { m_rxSleepTime = Value; }

    TComNotifyEvent OnTmo;
    TRxCharEvent OnRxChar;
    TComNotifyEvent OnTxEmpty;
    TComNotifyEvent OnBreak;
    TComNotifyEvent OnRing;
    TComNotifyEvent OnCTS;
    TComNotifyEvent OnDSR;
    TComNotifyEvent OnRLSD;
    TRxCharEvent OnRxFlag;
    TRxMsgEvent OnRxMsg;
    TRxErrEvent OnError;
    TComNotifyEvent OnOpen;
    TComNotifyEvent OnClose;
    TComNotifyEvent OnRx80Full;

    // Closes, then opens and sets up the device and starts the event thread. A device
    // that cannot be opened is reported in a box, nothing is raised. A set-up failure
    // raises EComState and leaves the port closed.
    void Open();
    void Close();
    bool Connected() const { return m_device != nullptr; }

    // Result: the count transferred, -1 when left pending (Wait false), 0 when closed.
    // A failure raises EComIO.
    int Write(const void* Buf, uint32_t Count, bool Wait);
    int WriteStr(const std::string& S, bool Wait);
    int ReadStr(std::string& S, uint32_t Count, bool Wait);
    // Collects the newest pending operation: its count, -2 when none, 0 when closed.
    // Data receives what a collected read brought.
    int WaitForPendingIO(std::string* Data = nullptr);
    bool PendingIO() const { return !m_stack.empty(); }
    void CancelPendingIO();
    // PurgeRx also drops the part of a message OnRxMsg has not been given yet.
    void PurgeRx();
    void PurgeTx();
    // Takes the error flags and the queue count; an input overflow among the errors drops
    // the part of a message OnRxMsg has not been given yet (it lost its end), then OnError.
    void ReadComStatus();
    uint32_t InQue();
    std::string Description() const;
    // The settings dialog; true on OK (defined with the dialog).
    bool SetupDialog();

    // Fires the raisers of the events in EventMask in their fixed order; an exception
    // ends the dispatch and goes to the program's report.
    void WndProc(uint32_t EventMask);
    bool HasEventThread() const { return m_thread != nullptr; }
    // The open device (null while closed), for checks of the layer's counters.
    const platform::serial::CommDevice* Device() const { return m_device.get(); }

protected:
    bool event(QEvent* e) override;

    void DoRxChar();
    void DoTxEmpty();
    void DoBreak();
    void DoRing();
    void DoCTS();
    void DoDSR();
    void DoRxFlag();
    void DoRLSD();
    void DoError();
    void DoRx80Full();
    void DoOnTmo();
    bool ExtractMsg(std::string& Msg);
    void DropPartialMsg();

private:
    friend class TDcComThread;
    struct PendingOp {
        std::shared_ptr<platform::serial::IoOp> op;
        bool counted = false;  // already added to the totals
    };
    // The event thread's time-out runs on the main thread while the thread waits.
    struct SyncSlot {
        std::mutex mutex;
        std::condition_variable cv;
        bool pending = false;
        bool done = false;
        bool abandoned = false;
    };

    void SetupPort();
    void ReopenIfConnected();
    [[noreturn]] void RaiseIO(const char* prefix, int err);
    void DeviceLost();
    // Empties the device queues of the purge Flags; the event thread purges through this
    // when it ends, as the message held for OnRxMsg belongs to the main thread.
    void PurgeQueues(uint32_t Flags);
    // Called on the event thread.
    void PostEventMask(uint32_t mask);
    void PostLost(uint64_t session);
    bool RunTimeoutSync();
    void ServeTimeout();

    TBaudRate m_baudRate = br9600;
    uint32_t m_port = 1;
    TParity m_parity = prNone;
    TStopBits m_stopBits = sbOneStopBit;
    uint8_t m_dataBits = 8;
    TComEvents m_events = kAllComEvents;
    char m_eventChar = '\n';
    uint32_t m_writeBufSize = 1024;
    uint32_t m_readBufSize = 1024;
    TDcFlowControl m_flowControl;
    TDcComTimeouts m_timeouts;
    std::atomic<uint32_t> m_evTimeout{0};
    std::atomic<uint32_t> m_rxSleepTime{1};

    std::unique_ptr<TDcComThread> m_thread;
    std::vector<PendingOp> m_stack;
    std::unique_ptr<platform::serial::CommDevice> m_device;
    std::string m_msgBuffer;
    uint32_t m_errors = 0;
    platform::serial::ComStat m_comStat;
    uint32_t m_received = 0;
    uint32_t m_transmitted = 0;
    double m_totalsStart = 0;
    uint32_t m_prevInQue = 0;

    uint64_t m_session = 0;
    std::atomic<uint32_t> m_pendingMask{0};
    SyncSlot m_sync;
};
