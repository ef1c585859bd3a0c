// The pump thread of an open comm device: it polls the device into the input queue,
// latches events, continues pending writes, completes reads and time-outs, and watches
// the modem lines where the driver lets it. When nothing is pending it sleeps in poll
// without a time-out, so an idle line costs no wake-ups.
#include "CommDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::serial {

namespace {
constexpr uint32_t kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
constexpr auto kTxEmptyCheck = std::chrono::milliseconds(2);
constexpr auto kLinePoll = std::chrono::milliseconds(10);

bool IsLoss(int err) { return err == EIO || err == ENXIO || err == ENODEV; }
}  // namespace

void CommDevice::Wake()
{
    int fd;
    {
        std::lock_guard lock(m_mutex);
        fd = m_wakeFd;
    }
    if (fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(fd, &one, sizeof one);
    }
}

void CommDevice::Latch(uint32_t events)
{
    events &= m_mask;
    if (events) {
        m_history |= events;
        m_eventCv.notify_all();
    }
}

void CommDevice::CancelOps(std::deque<std::shared_ptr<IoOp>>& ops, int error)
{
    const IoOp::State state = error == ECANCELED ? IoOp::State::Cancelled : IoOp::State::Failed;
    for (auto& op : ops) {
        std::lock_guard opLock(op->m_mutex);
        op->Finish(state, error);
    }
    ops.clear();
}

void CommDevice::MarkLost(int error)
{
    if (m_lost)
        return;
    // From here on the fd is never polled again: a hung-up tty reports POLLHUP for ever.
    m_lost = error;
    CancelOps(m_reads, error);
    CancelOps(m_writes, error);
    m_txCheck = false;
    m_eventCv.notify_all();
}

// The line is read whatever arrives: a full queue never stops the pump, or a line without
// event characters (noise at a wrong rate) would leave the program waiting for an event
// that can no longer come. Bytes beyond the queue's capacity push out older ones, so the
// queue always ends in the latest bytes; the loss is an input overflow (CE_RXOVER), raised
// as EV_ERR once until the error flags are read.
// A reader that waits for the event character reads lines: the queue then loses whole
// lines only, so no line that lost bytes is handed out, and the bytes after a loss start
// a line. The line the reader holds the beginning of may have lost its end; the reader
// learns of that from CE_RXOVER before it can read on (StartRead) and drops it.
void CommDevice::ReadInput()
{
    uint8_t raw[4096];
    uint8_t data[sizeof raw + 1];
    for (int round = 0; round < 8; ++round) {
        const size_t want = sizeof raw;
        const ssize_t r = ::read(m_fd, raw, want);
        if (r == 0) {
            MarkLost(EIO);
            return;
        }
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                MarkLost(EIO);
            return;
        }
        ++m_stats.reads;
        ParmrkDecoder::Marks marks;
        const size_t produced = m_decoder.Decode(raw, static_cast<size_t>(r), data, marks);
        uint32_t events = 0;
        if (produced > m_queue.Free())
            ServiceReads(Clock::now());  // pending reads take what they can before anything is dropped
        size_t cut = 0;
        if (m_mask & EV_RXFLAG) {
            const ByteQueue::LineLoss loss = m_queue.PushKeepingLines(data, produced, static_cast<uint8_t>(m_evtChar));
            // Skipped bytes are the rest of a line already lost: counted, not a new loss.
            m_stats.dropped += loss.skipped;
            cut = loss.cut;
        } else {
            cut = m_queue.PushDroppingOldest(data, produced);
        }
        if (cut) {
            m_stats.dropped += cut;
            m_holdRead = true;
            if (!(m_errors & CE_RXOVER))
                events |= EV_ERR;
            m_errors |= CE_RXOVER;
        }

        if (produced > 0) {
            events |= EV_RXCHAR;
            if (std::memchr(data, static_cast<unsigned char>(m_evtChar), produced))
                events |= EV_RXFLAG;
            if (!m_above80 && m_queue.Size() * 5 >= m_queue.Capacity() * 4) {
                m_above80 = true;
                events |= EV_RX80FULL;
            }
        }
        if (marks.breaks) {
            m_errors |= CE_BREAK;
            events |= EV_BREAK;
        }
        if (marks.lineErrors) {
            // The driver's counters tell parity from framing errors where it keeps them.
            uint32_t counted = 0;
            if (m_icountWorks) {
                serial_icounter_struct c {};
                if (ioctl(m_fd, TIOCGICOUNT, &c) == 0) {
                    if (c.parity != m_counts.parity)
                        counted |= CE_RXPARITY;
                    if (c.frame != m_counts.frame)
                        counted |= CE_FRAME;
                    m_counts.parity = c.parity;
                    m_counts.frame = c.frame;
                }
            }
            m_errors |= counted ? counted : (m_parity ? CE_RXPARITY : CE_FRAME);
            events |= EV_ERR;
        }
        Latch(events);
        if (static_cast<size_t>(r) < want)
            return;
    }
}

void CommDevice::WritePending()
{
    while (!m_writes.empty()) {
        auto op = m_writes.front();
        std::lock_guard opLock(op->m_mutex);
        const uint32_t left = op->m_requested - op->m_transferred;
        const ssize_t w = ::write(m_fd, op->m_buffer.data() + op->m_transferred, left);
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return;
            const int err = IsLoss(errno) ? EIO : errno;
            if (err == EIO) {
                // MarkLost fails this operation too; it needs the operation's lock.
                m_writes.pop_front();
                op->Finish(IoOp::State::Failed, EIO);
                MarkLost(EIO);
                return;
            }
            op->Finish(IoOp::State::Failed, err);
            m_writes.pop_front();
            continue;
        }
        op->m_transferred += static_cast<uint32_t>(w);
        if (m_mask & EV_TXEMPTY)
            m_txCheck = true;
        if (op->m_transferred < op->m_requested)
            return;
        op->Finish(IoOp::State::Done, 0);
        m_writes.pop_front();
    }
}

// Under m_mutex: whether a read must stop before the bytes after an unreported loss. It
// stops once; the receive events are raised again, so the reader comes back for the bytes
// after it has taken the error flags (or reads on without them at its next try).
bool CommDevice::WithholdRead()
{
    if (!m_holdRead || m_queue.Size() == 0)
        return false;
    m_holdRead = false;
    uint32_t events = EV_RXCHAR;
    if ((m_mask & EV_RXFLAG) && m_queue.Contains(static_cast<uint8_t>(m_evtChar)))
        events |= EV_RXFLAG;
    Latch(events);
    return true;
}

void CommDevice::ServiceReads(Clock::time_point now)
{
    while (!m_reads.empty() && m_queue.Size() > 0) {
        auto op = m_reads.front();
        std::lock_guard opLock(op->m_mutex);
        if (WithholdRead()) {
            op->Finish(IoOp::State::Done, 0);
            m_reads.pop_front();
            break;
        }
        const size_t take = std::min<size_t>(op->m_requested - op->m_transferred, m_queue.Size());
        const size_t at = op->m_buffer.size();
        op->m_buffer.resize(at + take);
        m_queue.Pop(reinterpret_cast<uint8_t*>(op->m_buffer.data() + at), take);
        op->m_transferred += static_cast<uint32_t>(take);
        op->m_lastByte = now;
        if (op->m_transferred < op->m_requested && !op->m_plan.returnOnAny)
            break;
        op->Finish(IoOp::State::Done, 0);
        m_reads.pop_front();
    }
    if (m_queue.Size() * 5 < m_queue.Capacity() * 4)
        m_above80 = false;
}

void CommDevice::CheckDeadlines(Clock::time_point now)
{
    // A time-out is not an error: the operation completes with what it transferred.
    const auto expire = [now](std::deque<std::shared_ptr<IoOp>>& ops) {
        for (auto it = ops.begin(); it != ops.end();) {
            IoOp& op = **it;
            std::lock_guard opLock(op.m_mutex);
            bool due = op.m_hasDeadline && now >= op.m_deadline;
            if (op.m_kind == IoOp::Kind::Read && op.m_plan.intervalMs >= 0 && op.m_transferred > 0 &&
                now - op.m_lastByte > std::chrono::milliseconds(op.m_plan.intervalMs))
                due = true;
            if (due) {
                op.Finish(IoOp::State::Done, 0);
                it = ops.erase(it);
            } else {
                ++it;
            }
        }
    };
    expire(m_reads);
    expire(m_writes);
}

void CommDevice::PollLines(Clock::time_point now)
{
    m_nextLinePoll = now + kLinePoll;
    uint32_t events = 0;
    if (m_icountWorks) {
        serial_icounter_struct c {};
        if (ioctl(m_fd, TIOCGICOUNT, &c) != 0) {
            m_icountWorks = false;
            return;
        }
        if (c.cts != m_counts.cts)
            events |= EV_CTS;
        if (c.dsr != m_counts.dsr)
            events |= EV_DSR;
        if (c.dcd != m_counts.dcd)
            events |= EV_RLSD;
        if (c.rng != m_counts.rng)
            events |= EV_RING;
        if (c.brk != m_counts.brk) {
            m_errors |= CE_BREAK;
            events |= EV_BREAK;
        }
        if (c.overrun != m_counts.overrun) {
            m_errors |= CE_OVERRUN;
            events |= EV_ERR;
        }
        if (c.buf_overrun != m_counts.bufOverrun)
            m_errors |= CE_RXOVER;
        m_counts = {c.cts, c.dsr, c.rng, c.dcd, c.brk, c.frame, c.parity, c.overrun, c.buf_overrun};
    } else if (m_modemWorks) {
        int bits = 0;
        if (ioctl(m_fd, TIOCMGET, &bits) != 0) {
            m_modemWorks = false;
            return;
        }
        const int changed = bits ^ m_modemBits;
        if (changed & TIOCM_CTS)
            events |= EV_CTS;
        if (changed & TIOCM_DSR)
            events |= EV_DSR;
        if (changed & TIOCM_CD)
            events |= EV_RLSD;
        if (changed & TIOCM_RNG)
            events |= EV_RING;
        m_modemBits = bits;
    }
    Latch(events);
}

void CommDevice::Pump()
{
    for (;;) {
        pollfd fds[2] = {};
        nfds_t count = 1;
        int timeout = -1;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            fds[0] = {m_wakeFd, POLLIN, 0};
            if (!m_lost) {
                fds[1] = {m_fd, static_cast<short>(m_writes.empty() ? POLLIN : POLLIN | POLLOUT), 0};
                count = 2;
            }
            const auto now = Clock::now();
            auto nearest = Clock::time_point::max();
            for (const auto* ops : {&m_reads, &m_writes})
                for (const auto& op : *ops) {
                    std::lock_guard opLock(op->m_mutex);
                    if (op->m_hasDeadline)
                        nearest = std::min(nearest, op->m_deadline);
                    if (op->m_plan.intervalMs >= 0 && op->m_transferred > 0)
                        nearest = std::min(nearest, op->m_lastByte + std::chrono::milliseconds(op->m_plan.intervalMs + 1));
                }
            if (!m_lost && m_txCheck)
                nearest = std::min(nearest, now + kTxEmptyCheck);
            if (!m_lost && (m_mask & kLineEvents) && (m_icountWorks || m_modemWorks))
                nearest = std::min(nearest, m_nextLinePoll);
            if (nearest != Clock::time_point::max()) {
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(nearest - now).count();
                timeout = us <= 0 ? 0 : static_cast<int>(std::min<int64_t>((us + 999) / 1000, 60000));
            }
        }

        const int ready = ::poll(fds, count, timeout);

        std::lock_guard lock(m_mutex);
        ++m_stats.wakeups;
        if (m_stopping)
            return;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            uint64_t drained;
            [[maybe_unused]] ssize_t r = ::read(m_wakeFd, &drained, sizeof drained);
        }
        if (ready > 0 && count == 2 && !m_lost) {
            const short rev = fds[1].revents;
            if (rev & POLLIN)
                ReadInput();
            else if (rev & (POLLHUP | POLLERR | POLLNVAL))
                MarkLost(EIO);
            if (!m_lost && (rev & POLLOUT))
                WritePending();
        }
        const auto now = Clock::now();
        ServiceReads(now);
        CheckDeadlines(now);
        if (m_txCheck && !m_lost) {
            int out = 0;
            if (!(m_mask & EV_TXEMPTY)) {
                m_txCheck = false;
            } else if (m_writes.empty() && (!m_tty || ioctl(m_fd, TIOCOUTQ, &out) != 0 || out == 0)) {
                m_txCheck = false;
                Latch(EV_TXEMPTY);
            }
        }
        if (!m_lost && (m_mask & kLineEvents) && (m_icountWorks || m_modemWorks) && now >= m_nextLinePoll)
            PollLines(now);
    }
}

}  // namespace platform::serial
