#pragma once
// The comm-device layer: a serial device with the semantics the port component relies on
// (event mask and event wait, overlapped reads and writes with the comm
// time-out rules, line-error flags, purge and cancel), built on a termios tty and one
// pump thread per open device. Plain C++, no Qt; errors are returned as errno values.
#include "CommDecoder.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::serial {

// Event bits of the event mask and of a completed event wait.
constexpr uint32_t EV_RXCHAR = 0x0001;
constexpr uint32_t EV_RXFLAG = 0x0002;
constexpr uint32_t EV_TXEMPTY = 0x0004;
constexpr uint32_t EV_CTS = 0x0008;
constexpr uint32_t EV_DSR = 0x0010;
constexpr uint32_t EV_RLSD = 0x0020;
constexpr uint32_t EV_BREAK = 0x0040;
constexpr uint32_t EV_ERR = 0x0080;
constexpr uint32_t EV_RING = 0x0100;
constexpr uint32_t EV_RX80FULL = 0x0400;

// Line-error flags, accumulated until ClearCommError takes them.
constexpr uint32_t CE_RXOVER = 0x0001;
constexpr uint32_t CE_OVERRUN = 0x0002;
constexpr uint32_t CE_RXPARITY = 0x0004;
constexpr uint32_t CE_FRAME = 0x0008;
constexpr uint32_t CE_BREAK = 0x0010;

// PurgeComm flags.
constexpr uint32_t PURGE_TXABORT = 0x0001;
constexpr uint32_t PURGE_RXABORT = 0x0002;
constexpr uint32_t PURGE_TXCLEAR = 0x0004;
constexpr uint32_t PURGE_RXCLEAR = 0x0008;

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Parity, stop-bit and modem-line control codes of Dcb.
enum : uint8_t { NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4 };
enum : uint8_t { ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2 };
enum : uint8_t { DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2 };
enum : uint8_t { RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2, RTS_CONTROL_TOGGLE = 3 };

// The line settings of a device.
struct Dcb {
    uint32_t BaudRate = 9600;
    uint8_t ByteSize = 8;
    uint8_t Parity = NOPARITY;
    uint8_t StopBits = ONESTOPBIT;
    bool fParity = false;
    bool fOutxCtsFlow = false;
    bool fOutxDsrFlow = false;
    uint8_t fDtrControl = DTR_CONTROL_DISABLE;
    uint8_t fRtsControl = RTS_CONTROL_DISABLE;
    bool fOutX = false;
    bool fInX = false;
    char XonChar = 17;
    char XoffChar = 19;
    char EvtChar = 0;
    uint16_t XonLim = 0;   // no per-port thresholds in the kernel: kept, not applied
    uint16_t XoffLim = 0;
};

// Read and write time-outs in milliseconds (kMaxDword is "all bits set").
struct CommTimeouts {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

struct ComStat {
    uint32_t Flags = 0;
    uint32_t cbInQue = 0;
    uint32_t cbOutQue = 0;
};

// How a read of n bytes behaves under a set of time-outs.
struct ReadPlan {
    bool immediate = false;    // return what is queued at once, possibly nothing
    bool returnOnAny = false;  // complete as soon as at least one byte is there
    int64_t totalMs = -1;      // -1: no total limit
    int64_t intervalMs = -1;   // -1: no limit on the gap between bytes
};
ReadPlan PlanRead(const CommTimeouts& t, uint32_t n);
// The total limit of a write of n bytes; -1 when there is none.
int64_t WriteLimitMs(const CommTimeouts& t, uint32_t n);

// One read or write. It owns its buffer and is shared between whoever started it and the
// pump, so no buffer is ever freed while the device may still fill or drain it.
class IoOp {
public:
    enum class Kind { Read, Write };
    enum class State { Pending, Done, Failed, Cancelled };

    explicit IoOp(Kind kind) : m_kind(kind) {}
    Kind GetKind() const { return m_kind; }
    State GetState() const;
    bool Finished() const { return GetState() != State::Pending; }
    uint32_t Transferred() const;
    int Error() const;  // errno of a failed or cancelled operation
    // Waits until the operation is finished; limitMs < 0 waits without limit.
    bool Wait(int64_t limitMs) const;
    // The bytes a read received (a write's buffer is of no use to its caller).
    std::string Data() const;

private:
    friend class CommDevice;
    using Clock = std::chrono::steady_clock;
    void Finish(State state, int error);  // under m_mutex

    const Kind m_kind;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    State m_state = State::Pending;
    int m_error = 0;
    std::string m_buffer;     // write: bytes to send; read: bytes received so far
    uint32_t m_requested = 0;
    uint32_t m_transferred = 0;
    ReadPlan m_plan;
    bool m_hasDeadline = false;
    Clock::time_point m_deadline;
    Clock::time_point m_lastByte;
};

// Result of WaitCommEvent.
struct WaitResult {
    enum class Status { Completed, TimedOut, Failed };
    Status status = Status::Failed;
    uint32_t mask = 0;       // events that ended the wait; 0 when the mask was changed
    bool immediate = false;  // the events were already there when the wait began
    int error = 0;           // Failed: EIO when the device was lost, ECANCELED on close
};

// Counters of the pump, for checks that nothing spins.
struct PumpStats {
    uint64_t wakeups = 0;  // returns from poll
    uint64_t reads = 0;    // read() calls that returned data
    uint64_t dropped = 0;  // bytes lost because the input queue was full, and the rest of a line cut so
};

// Port number N is COM<N> in the ports folder when that entry exists (a link to the
// real device or a pty), else /dev/ttyS<N-1>. Returns 0 or ENOENT (port 0).
int DevicePathFor(uint32_t port, std::string& path);

class CommDevice {
public:
    struct Options {
        bool tty = true;  // false: a pipe or socket pair; no termios, no ioctls
    };

    CommDevice();
    ~CommDevice();
    CommDevice(const CommDevice&) = delete;
    CommDevice& operator=(const CommDevice&) = delete;

    // Opens the device exclusively (flock) in raw mode and starts the pump. 0 or errno;
    // another holder of the device gives EBUSY.
    int Open(const std::string& path);
    // Takes ownership of an open fd (made non-blocking) and starts the pump.
    int OpenFd(int fd, Options options);
    bool IsOpen() const;
    // Stops the pump, fails pending operations with ECANCELED, ends a waiter, closes.
    void Close();

    // Input queue capacity (at least 16); the output size is the kernel's business.
    int SetupComm(uint32_t inQueue, uint32_t outQueue);
    // Applies the settings, reads them back and checks them: EINVAL when they cannot be
    // set as asked. Modem-line ioctls a device refuses are not errors.
    int SetCommState(const Dcb& dcb);
    int GetCommTimeouts(CommTimeouts& timeouts) const;
    int SetCommTimeouts(const CommTimeouts& timeouts);

    // Sets the event mask, forgets latched events and ends a pending wait with mask 0.
    int SetCommMask(uint32_t mask);
    // Waits for an event of the mask; limitMs kInfinite waits without limit. With an
    // empty mask it returns at once, completed with mask 0.
    WaitResult WaitCommEvent(uint32_t limitMs);

    // Start a read of up to n bytes or a write of n bytes. On 0, op is either finished
    // already or pending (the pump completes it); on an error no operation exists.
    // After input was lost (CE_RXOVER) the first read that would hand out bytes that came
    // after the loss completes without them when the error flags were not taken since,
    // and the receive events are raised again: a reader that takes the flags before it
    // reads always learns of the loss before it sees the bytes after it.
    int StartRead(uint32_t n, std::shared_ptr<IoOp>& op);
    int StartWrite(const void* data, uint32_t n, std::shared_ptr<IoOp>& op);
    // Cancels every pending operation (ECANCELED); when it returns the pump has let go.
    int CancelIo();

    // Takes and clears the error flags; the queue count is ours, the output count the
    // driver's (0 when it cannot tell). Taking them also lets reads go on after a loss
    // (see StartRead).
    int ClearCommError(uint32_t& errors, ComStat& stat);
    int PurgeComm(uint32_t flags);

    // The line rate the device reports (input and output), for checks.
    int ReadRate(uint32_t& rate) const;
    PumpStats Stats() const;
    // errno of the loss when the device has gone away, else 0.
    int Lost() const;

private:
    using Clock = std::chrono::steady_clock;
    int Start(int fd, bool tty);
    void Pump();
    void ReadInput();
    void WritePending();
    void ServiceReads(Clock::time_point now);
    void CheckDeadlines(Clock::time_point now);
    void PollLines(Clock::time_point now);
    void MarkLost(int error);
    void Latch(uint32_t events);
    bool WithholdRead();
    void Wake();
    void CancelOps(std::deque<std::shared_ptr<IoOp>>& ops, int error);
    int SetModemLine(int bit, bool on);
    void ApplyLowLatency();

    mutable std::mutex m_mutex;
    std::condition_variable m_eventCv;
    std::thread m_pump;
    int m_fd = -1;
    int m_wakeFd = -1;
    bool m_tty = true;
    bool m_pty = false;
    bool m_exclusive = false;  // TIOCEXCL set by Open: cleared again at Close
    bool m_stopping = false;
    bool m_closing = false;
    int m_lost = 0;

    // Input queue. With EV_RXFLAG in the mask the reader frames on the event character,
    // and a full queue loses whole lines; otherwise the oldest bytes.
    ByteQueue m_queue;
    bool m_holdRead = false;  // input was lost and the error flags not taken since
    ParmrkDecoder m_decoder;
    bool m_parity = false;
    char m_evtChar = 0;
    bool m_above80 = false;
    uint32_t m_errors = 0;
    uint32_t m_mask = 0;
    uint32_t m_history = 0;
    uint64_t m_maskGeneration = 0;
    CommTimeouts m_timeouts;

    std::deque<std::shared_ptr<IoOp>> m_reads;
    std::deque<std::shared_ptr<IoOp>> m_writes;
    bool m_txCheck = false;  // a write went out: watch for the output queue to drain

    // Modem-line and driver-counter watching; off where the ioctls do not work.
    bool m_icountWorks = false;
    bool m_modemWorks = false;
    struct LineCounts {
        int cts = 0, dsr = 0, rng = 0, dcd = 0, brk = 0, frame = 0, parity = 0, overrun = 0, bufOverrun = 0;
    };
    LineCounts m_counts;
    int m_modemBits = 0;
    Clock::time_point m_nextLinePoll;
    bool m_modemLogged = false;

    PumpStats m_stats;
};

}  // namespace platform::serial
