/*
 * Runs one worker thread per open port that waits for line events on the device and hands them to
 * the port. The constructor sets the device mask from the port's events and starts Execute.
 * Execute loops: it sleeps RxSleepTime, waits for a device event up to EvTimeout, posts the event
 * bits, or on a time-out runs the port's time-out handler and waits for it to finish. On any error
 * it stops, and it always purges both queues on the way out. Terminate, SleepFor and the loop
 * share m_terminated under m_mutex and m_cv.
 */
#include "DcComThread.h"

#include "DcComms.h"
#include "platform/Debug.h"
#include "platform/SysError.h"

#include <cerrno>

namespace serial = platform::serial;

// Each port event whose bit is set adds its device bit; for example evRxChar and evCTS give
// EV_RXCHAR | EV_CTS. Bits that are not in the table add nothing.
uint32_t TDcComThread::MaskOf(uint16_t Events)
{
    static constexpr struct {
        TComEvent event;
        uint32_t bit;
    } kTable[] = {
        {evRxChar, serial::EV_RXCHAR}, {evTxEmpty, serial::EV_TXEMPTY}, {evRxFlag, serial::EV_RXFLAG},
        {evRing, serial::EV_RING},     {evBreak, serial::EV_BREAK},     {evCTS, serial::EV_CTS},
        {evDSR, serial::EV_DSR},       {evError, serial::EV_ERR},       {evRLSD, serial::EV_RLSD},
        {evRx80Full, serial::EV_RX80FULL},
    };
    uint32_t mask = 0;
    for (const auto& e : kTable)
        if (Events & ComEventBit(e.event))
            mask |= e.bit;
    return mask;
}

// The mask is set before the thread starts, so the first wait already watches those events. The
// thread is started last, once every member it reads is initialised. The session is copied so that
// a lost-device report names the opening it came from.
TDcComThread::TDcComThread(TDcComPort& ComPort)
    : m_port(ComPort), m_device(*ComPort.m_device), m_mask(MaskOf(ComPort.Events())), m_session(ComPort.m_session)
{
    m_device.SetCommMask(m_mask);
    m_thread = std::thread([this] { Execute(); });
}

TDcComThread::~TDcComThread()
{
    Terminate();
    WaitFor();
}

void TDcComThread::Terminate()
{
    std::lock_guard lock(m_mutex);
    m_terminated = true;
    m_cv.notify_all();
}

void TDcComThread::WaitFor()
{
    if (m_thread.joinable())
        m_thread.join();
}

// A zero sleep skips waiting but still reports a pending terminate. Terminate's notify ends the
// wait early.
bool TDcComThread::SleepFor(uint32_t ms)
{
    std::unique_lock lock(m_mutex);
    if (ms > 0)
        m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_terminated; });
    return !m_terminated;
}

void TDcComThread::PostEvent(uint32_t EventMask) { m_port.PostEventMask(EventMask); }

void TDcComThread::DoTimeout()
{
    // The event mask stays as it is: changing it would forget events that arrive while
    // the time-out is served.
    m_port.RunTimeoutSync();
}

void TDcComThread::Execute()
{
    // Nothing may escape a thread: every failure ends in a debug line.
    try {
        const uint32_t timeout = m_port.EvTimeout();
        // A zero time-out means waiting without limit, so DoTimeout never runs.
        const uint32_t limit = timeout == 0 ? serial::kInfinite : timeout;
        for (;;) {
            if (!SleepFor(m_port.RxSleepTime()))
                break;
            const serial::WaitResult r = m_device.WaitCommEvent(limit);
            {
                // Close terminates and then clears the device mask, which ends the wait. This
                // check stops that forced result from being posted or served as a time-out.
                std::lock_guard lock(m_mutex);
                if (m_terminated)
                    break;
            }
            if (r.status == serial::WaitResult::Status::Completed) {
                if (r.immediate)
                    platform::DebugLine("dccomm", "Comms:WaitCommEvent Passed");
                if (r.mask != 0)
                    PostEvent(r.mask);
            } else if (r.status == serial::WaitResult::Status::TimedOut) {
                DoTimeout();
            } else {
                platform::DebugLine("dccomm", "Comms:WaitCommEvent Err " + platform::SysErrorText(r.error));
                // EIO is taken as the device going away. The main thread closes the port only if
                // the session is still the current one.
                if (r.error == EIO)
                    m_port.PostLost(m_session);
                break;
            }
        }
    } catch (const std::exception& e) {
        platform::DebugLine("dccomm", std::string("TDcComThread: ") + e.what());
    }
    // Runs after a normal end, an error or an exception, so both queues are emptied in every case.
    try {
        m_port.PurgeQueues(serial::PURGE_RXABORT | serial::PURGE_RXCLEAR);
        m_port.PurgeQueues(serial::PURGE_TXABORT | serial::PURGE_TXCLEAR);
    } catch (const std::exception& e) {
        platform::DebugLine("dccomm", std::string("TDcComThread: ") + e.what());
    }
}
