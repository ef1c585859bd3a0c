// Operation records of the comm-device layer and the comm time-out rules.
#include "CommDevice.h"

namespace platform::serial {

ReadPlan PlanRead(const CommTimeouts& t, uint32_t n)
{
    ReadPlan plan;
    const uint32_t ri = t.ReadIntervalTimeout;
    const uint32_t rtm = t.ReadTotalTimeoutMultiplier;
    const uint32_t rtc = t.ReadTotalTimeoutConstant;
    if (ri == kMaxDword && rtm == 0 && rtc == 0) {
        plan.immediate = true;
        return plan;
    }
    if (ri == kMaxDword && rtm == kMaxDword && rtc > 0 && rtc < kMaxDword) {
        plan.returnOnAny = true;
        plan.totalMs = rtc;
        return plan;
    }
    // Example: a multiplier of 10, a read of 5 bytes and a constant of 100 give a 150 ms total
    // limit, while a sum of 0 leaves the read with no total limit at all.
    const int64_t total = int64_t(rtm) * int64_t(n) + int64_t(rtc);
    if (total > 0)
        plan.totalMs = total;
    // An interval of 0 sets no gap limit, and the pump only starts timing gaps once the first byte
    // has arrived.
    if (ri > 0)
        plan.intervalMs = ri;
    return plan;
}

int64_t WriteLimitMs(const CommTimeouts& t, uint32_t n)
{
    const int64_t total = int64_t(t.WriteTotalTimeoutMultiplier) * int64_t(n) + int64_t(t.WriteTotalTimeoutConstant);
    // A sum of 0 returns -1, so StartWrite gives the write no deadline.
    return total > 0 ? total : -1;
}

IoOp::State IoOp::GetState() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

uint32_t IoOp::Transferred() const
{
    std::lock_guard lock(m_mutex);
    return m_transferred;
}

int IoOp::Error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

bool IoOp::Wait(int64_t limitMs) const
{
    std::unique_lock lock(m_mutex);
    const auto done = [this] { return m_state != State::Pending; };
    if (limitMs < 0) {
        m_cv.wait(lock, done);
        return true;
    }
    // Returns false only when the limit passes with the operation still pending.
    return m_cv.wait_for(lock, std::chrono::milliseconds(limitMs), done);
}

std::string IoOp::Data() const
{
    std::lock_guard lock(m_mutex);
    return m_kind == Kind::Read ? m_buffer : std::string();
}

void IoOp::Finish(State state, int error)
{
    // Only the first finish counts, so a deadline that expires after a cancel or a loss changes
    // nothing.
    if (m_state != State::Pending)
        return;
    m_state = state;
    m_error = error;
    m_cv.notify_all();
}

}  // namespace platform::serial
