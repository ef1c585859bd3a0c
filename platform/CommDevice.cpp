// Opening, setting up and closing a comm device, and the calls its user makes. The pump
// thread that moves bytes and raises events is in CommPump.cpp.
#include "CommDevice.h"

#include "CommRate.h"
#include "CommTermios.h"
#include "Debug.h"
#include "Folders.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::serial {

namespace {
// Device numbers of pty slaves (/dev/pts/N).
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
}  // namespace

int DevicePathFor(uint32_t port, std::string& path)
{
    if (port == 0)
        return ENOENT;
    const std::string link = PortsDir() + "/COM" + std::to_string(port);
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
        path = link;
        return 0;
    }
    path = "/dev/ttyS" + std::to_string(port - 1);
    return 0;
}

CommDevice::CommDevice() = default;

CommDevice::~CommDevice() { Close(); }

int CommDevice::Open(const std::string& path)
{
    if (IsOpen())
        return EBUSY;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = 0;
    bool exclusive = false;
    if (!isatty(fd)) {
        err = ENOTTY;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Root may reopen a TIOCEXCL tty, so the lock is what keeps the device ours.
        err = (errno == EWOULDBLOCK) ? EBUSY : errno;
    } else {
        exclusive = ioctl(fd, TIOCEXCL) == 0;
        // Raw at once: a cooked tty would echo the first replies back onto the line.
        TermiosSettings raw;
        ToTermios(Dcb{}, raw);
        if (tcsetattr(fd, TCSANOW, &raw.tio) != 0)
            err = errno;
    }
    if (err != 0) {
        if (exclusive)
            ioctl(fd, TIOCNXCL);
        ::close(fd);
        return err;
    }
    struct stat st {};
    const bool pty = fstat(fd, &st) == 0 && major(st.st_rdev) >= kPtySlaveMajorFirst && major(st.st_rdev) <= kPtySlaveMajorLast;
    const int started = Start(fd, true);
    std::lock_guard lock(m_mutex);
    m_pty = pty;
    m_exclusive = started == 0 && exclusive;
    return started;
}

int CommDevice::OpenFd(int fd, Options options)
{
    if (IsOpen())
        return EBUSY;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return errno;
    return Start(fd, options.tty);
}

int CommDevice::Start(int fd, bool tty)
{
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    std::lock_guard lock(m_mutex);
    m_fd = fd;
    m_wakeFd = wake;
    m_tty = tty;
    m_pty = false;
    m_exclusive = false;
    m_stopping = m_closing = false;
    m_lost = 0;
    m_queue.Clear();
    m_queue.StopSkipping();
    m_holdRead = false;
    m_decoder.Reset();
    m_above80 = false;
    m_errors = 0;
    m_mask = m_history = 0;
    m_txCheck = false;
    m_stats = PumpStats{};
    m_icountWorks = m_modemWorks = false;
    m_modemLogged = false;
    if (tty) {
        serial_icounter_struct counts {};
        if (ioctl(fd, TIOCGICOUNT, &counts) == 0) {
            m_icountWorks = true;
            m_counts = {counts.cts, counts.dsr, counts.rng, counts.dcd, counts.brk,
                        counts.frame, counts.parity, counts.overrun, counts.buf_overrun};
        }
        int bits = 0;
        if (ioctl(fd, TIOCMGET, &bits) == 0) {
            m_modemWorks = true;
            m_modemBits = bits;
        }
    }
    m_nextLinePoll = Clock::now();
    m_pump = std::thread([this] { Pump(); });
    return 0;
}

bool CommDevice::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_fd >= 0;
}

void CommDevice::Close()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            return;
        m_stopping = true;
        m_closing = true;
        m_eventCv.notify_all();
    }
    Wake();
    if (m_pump.joinable())
        m_pump.join();
    std::lock_guard lock(m_mutex);
    CancelOps(m_reads, ECANCELED);
    CancelOps(m_writes, ECANCELED);
    // The exclusive mode outlives this fd while another holds the tty (the other end of a
    // pty pair does): left set, nobody but root could open the port again.
    if (m_exclusive)
        ioctl(m_fd, TIOCNXCL);
    m_exclusive = false;
    ::close(m_fd);  // also releases the flock
    ::close(m_wakeFd);
    m_fd = m_wakeFd = -1;
    m_queue.Clear();
    m_mask = m_history = 0;
}

int CommDevice::SetupComm(uint32_t inQueue, uint32_t)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return EBADF;
    if (m_lost)
        return m_lost;
    m_queue.SetCapacity(std::max<uint32_t>(inQueue, 16));
    m_above80 = m_queue.Size() * 5 >= m_queue.Capacity() * 4;
    return 0;
}

int CommDevice::SetModemLine(int bit, bool on)
{
    if (ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0)
        return 0;
    // Ptys and some USB adapters have no modem lines: not an error.
    if (!m_modemLogged) {
        m_modemLogged = true;
        DebugLine("dccomm", "modem control lines not supported by this device");
    }
    return 0;
}

void CommDevice::ApplyLowLatency()
{
    // USB adapters otherwise hold each reply back for their latency timer.
    serial_struct ss {};
    if (ioctl(m_fd, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
        ss.flags |= ASYNC_LOW_LATENCY;
        ioctl(m_fd, TIOCSSERIAL, &ss);
    }
}

int CommDevice::SetCommState(const Dcb& dcb)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return EBADF;
    if (m_lost)
        return m_lost;
    TermiosSettings settings;
    if (const int err = ToTermios(dcb, settings))
        return err;
    if (m_tty) {
        if (tcsetattr(m_fd, TCSANOW, &settings.tio) != 0)
            return errno;
        if (settings.customRate)
            if (const int err = SetCustomRate(m_fd, settings.rate))
                return err;
        termios back {};
        if (tcgetattr(m_fd, &back) != 0)
            return errno;
        // A pty always carries 8 bits without parity, whatever it is told.
        const tcflag_t checked = m_pty ? (kCheckedCflags & ~(CSIZE | PARENB | PARODD | CMSPAR)) : kCheckedCflags;
        if ((back.c_cflag & checked) != (settings.tio.c_cflag & checked))
            return EINVAL;
        uint32_t rate = 0;
        if (GetRate(m_fd, rate) == 0 && std::fabs(double(rate) - double(dcb.BaudRate)) > 0.03 * dcb.BaudRate)
            return EINVAL;

        SetModemLine(TIOCM_DTR, dcb.fDtrControl != DTR_CONTROL_DISABLE);
        if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE)
            DebugLine("dccomm", "DTR handshake not supported: DTR raised");
        bool rtsOn = dcb.fRtsControl != RTS_CONTROL_DISABLE;
        if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE && !dcb.fOutxCtsFlow)
            DebugLine("dccomm", "RTS handshake without CTS flow not supported");
        if (dcb.fRtsControl == RTS_CONTROL_TOGGLE) {
            serial_rs485 rs {};
            rs.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
            if (ioctl(m_fd, TIOCSRS485, &rs) == 0)
                rtsOn = false;
            else
                DebugLine("dccomm", "RTS toggle not supported by this device: RTS raised");
        }
        SetModemLine(TIOCM_RTS, rtsOn);
        if (dcb.fOutxDsrFlow)
            DebugLine("dccomm", "DSR output flow control not supported: ignored");
        ApplyLowLatency();
    }
    m_parity = dcb.Parity != NOPARITY;
    if (dcb.EvtChar != m_evtChar)
        m_queue.StopSkipping();  // the line being skipped was one of the old character's
    m_evtChar = dcb.EvtChar;
    return 0;
}

int CommDevice::GetCommTimeouts(CommTimeouts& timeouts) const
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return EBADF;
    timeouts = m_timeouts;
    return 0;
}

int CommDevice::SetCommTimeouts(const CommTimeouts& timeouts)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return EBADF;
    if (m_lost)
        return m_lost;
    m_timeouts = timeouts;
    return 0;
}

int CommDevice::SetCommMask(uint32_t mask)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            return EBADF;
        m_mask = mask;
        m_history = 0;
        if (!(mask & EV_RXFLAG))
            m_queue.StopSkipping();  // no longer read in lines
        ++m_maskGeneration;
        m_eventCv.notify_all();
    }
    Wake();  // the pump may have line polling to start or stop
    return 0;
}

WaitResult CommDevice::WaitCommEvent(uint32_t limitMs)
{
    WaitResult result;
    std::unique_lock lock(m_mutex);
    if (m_fd < 0 || m_closing) {
        result.error = ECANCELED;
        return result;
    }
    if (m_lost) {
        result.error = m_lost;
        return result;
    }
    if (m_history & m_mask) {
        result.status = WaitResult::Status::Completed;
        result.mask = m_history & m_mask;
        result.immediate = true;
        m_history &= ~result.mask;
        return result;
    }
    if (m_mask == 0) {
        // Nothing could ever end this wait: a waiter that comes just after the mask was
        // cleared (a close stopping the event thread) sees the change as if it had waited.
        result.status = WaitResult::Status::Completed;
        return result;
    }
    const uint64_t generation = m_maskGeneration;
    const auto ended = [&] {
        return (m_history & m_mask) != 0 || m_maskGeneration != generation || m_lost != 0 || m_closing;
    };
    if (limitMs == kInfinite)
        m_eventCv.wait(lock, ended);
    else if (!m_eventCv.wait_for(lock, std::chrono::milliseconds(limitMs), ended)) {
        result.status = WaitResult::Status::TimedOut;
        return result;
    }
    if (m_closing) {
        result.error = ECANCELED;
    } else if (m_history & m_mask) {
        result.status = WaitResult::Status::Completed;
        result.mask = m_history & m_mask;
        m_history &= ~result.mask;
    } else if (m_maskGeneration != generation) {
        result.status = WaitResult::Status::Completed;
    } else {
        result.error = m_lost;
    }
    return result;
}

int CommDevice::StartRead(uint32_t n, std::shared_ptr<IoOp>& op)
{
    std::unique_lock lock(m_mutex);
    if (m_fd < 0)
        return EBADF;
    if (m_lost)
        return m_lost;
    // Not shared with anyone until it is queued, so no lock of its own is needed yet.
    op = std::make_shared<IoOp>(IoOp::Kind::Read);
    op->m_requested = n;
    op->m_plan = PlanRead(m_timeouts, n);
    const size_t queued = m_queue.Size();
    // Bytes waiting are handed over at once; whether the read must wait for more depends
    // on the time-outs.
    const bool takeNow = op->m_plan.immediate || queued > 0;
    // A read of nothing hands out nothing: it leaves the hold for the next read.
    const bool withheld = n > 0 && takeNow && m_reads.empty() && WithholdRead();
    if (takeNow && m_reads.empty() && !withheld) {
        const size_t take = std::min<size_t>(n, queued);
        op->m_buffer.resize(take);
        m_queue.Pop(reinterpret_cast<uint8_t*>(op->m_buffer.data()), take);
        op->m_transferred = static_cast<uint32_t>(take);
        op->m_lastByte = Clock::now();
        if (m_queue.Size() * 5 < m_queue.Capacity() * 4)
            m_above80 = false;
    }
    const bool complete = n == 0 || withheld || op->m_plan.immediate || op->m_transferred == n ||
                          (op->m_plan.returnOnAny && op->m_transferred > 0);
    if (complete) {
        op->Finish(IoOp::State::Done, 0);
    } else {
        if (op->m_plan.totalMs >= 0) {
            op->m_hasDeadline = true;
            op->m_deadline = Clock::now() + std::chrono::milliseconds(op->m_plan.totalMs);
        }
        m_reads.push_back(op);
    }
    lock.unlock();
    if (!complete)
        Wake();
    return 0;
}

int CommDevice::StartWrite(const void* data, uint32_t n, std::shared_ptr<IoOp>& op)
{
    std::unique_lock lock(m_mutex);
    if (m_fd < 0)
        return EBADF;
    if (m_lost)
        return m_lost;
    op = std::make_shared<IoOp>(IoOp::Kind::Write);
    op->m_requested = n;
    op->m_buffer.assign(static_cast<const char*>(data), n);
    if (n > 0 && m_writes.empty()) {
        const ssize_t w = ::write(m_fd, op->m_buffer.data(), n);
        if (w > 0) {
            op->m_transferred = static_cast<uint32_t>(w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            const int err = (errno == EIO || errno == ENXIO || errno == ENODEV) ? EIO : errno;
            if (err == EIO)
                MarkLost(EIO);
            op.reset();
            return err;
        }
    }
    bool wake = false;
    if (op->m_transferred == n) {
        op->Finish(IoOp::State::Done, 0);
        if (n > 0 && (m_mask & EV_TXEMPTY)) {
            m_txCheck = true;
            wake = true;
        }
    } else {
        const int64_t limit = WriteLimitMs(m_timeouts, n);
        if (limit >= 0) {
            op->m_hasDeadline = true;
            op->m_deadline = Clock::now() + std::chrono::milliseconds(limit);
        }
        m_writes.push_back(op);
        wake = true;
    }
    lock.unlock();
    if (wake)
        Wake();
    return 0;
}

int CommDevice::CancelIo()
{
    // The pump works on operations only under the mutex: once it is ours, the pump has
    // let go of every operation cancelled here.
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return EBADF;
    CancelOps(m_reads, ECANCELED);
    CancelOps(m_writes, ECANCELED);
    return 0;
}

int CommDevice::ClearCommError(uint32_t& errors, ComStat& stat)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return EBADF;
    if (m_lost)
        return m_lost;
    errors = m_errors;
    m_errors = 0;
    m_holdRead = false;
    stat = ComStat{};
    stat.cbInQue = static_cast<uint32_t>(m_queue.Size());
    int out = 0;
    if (m_tty && ioctl(m_fd, TIOCOUTQ, &out) == 0 && out > 0)
        stat.cbOutQue = static_cast<uint32_t>(out);
    return 0;
}

int CommDevice::PurgeComm(uint32_t flags)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            return EBADF;
        if (m_lost)
            return m_lost;
        if (flags & PURGE_TXABORT)
            CancelOps(m_writes, ECANCELED);
        if (flags & PURGE_RXABORT)
            CancelOps(m_reads, ECANCELED);
        if (flags & PURGE_RXCLEAR) {
            // The reader starts afresh: the bytes that come next are not the rest of a line
            // it lost, and none it could mistake for one are left.
            m_queue.Clear();
            m_queue.StopSkipping();
            m_holdRead = false;
            m_decoder.Reset();
            m_above80 = false;
            if (m_tty)
                tcflush(m_fd, TCIFLUSH);
        }
        if ((flags & PURGE_TXCLEAR) && m_tty)
            tcflush(m_fd, TCOFLUSH);
    }
    if (wake)
        Wake();
    return 0;
}

int CommDevice::ReadRate(uint32_t& rate) const
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return EBADF;
    if (!m_tty)
        return ENOTTY;
    return GetRate(m_fd, rate);
}

PumpStats CommDevice::Stats() const
{
    std::lock_guard lock(m_mutex);
    return m_stats;
}

int CommDevice::Lost() const
{
    std::lock_guard lock(m_mutex);
    return m_lost;
}

}  // namespace platform::serial
