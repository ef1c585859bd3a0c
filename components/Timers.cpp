/*
 * Runs one QTimer whose ticks call each TTimerList client, newest first, and then the list's own
 * handler, and builds a millisecond time of day from a tick count. Clients join through SetEnabled
 * or Loaded and leave in their destructor. The list holds them as QPointers, so freed clients read
 * as null, and clients hold the list the same way. TTimeNow works out its offset from the local
 * clock when it is created and again whenever the tick count goes backwards.
 */
#include "Timers.h"

#include "platform/ErrorReport.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {
constexpr std::uint32_t kMsPerDay = 86'400'000;
constexpr std::int64_t kHalfDay = 43'200'000;

// Milliseconds since local midnight of a date-time value.
std::int64_t MsOfDayOf(platform::TDateTime value)
{
    const platform::DateTimeParts p = platform::DecodeDateTime(value);
    return p.millisecond + 1000LL * p.second + 60'000LL * p.minute + 3'600'000LL * p.hour;
}
}  // namespace

// ---- TTimerList -------------------------------------------------------------------------

TTimerList::TTimerList(QObject* parent) : QObject(parent), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &TTimerList::TimerFired);
    UpdateTimer();
}

TTimerList::~TTimerList()
{
    // Timer() checks this flag before the clients and after each client call.
    m_destroying = true;
    m_enabled = false;
    m_timer->stop();
    m_clients.clear();
}

void TTimerList::SetEnabled(bool Value)
{
    m_enabled = Value;
    UpdateTimer();
}

void TTimerList::SetInterval(unsigned Value)
{
    m_interval = Value;
    UpdateTimer();
}

void TTimerList::UpdateTimer()
{
    if (m_enabled && m_interval > 0) {
        // QTimer::start takes an int, so larger intervals are clamped: 0xFFFFFFFF becomes
        // 2147483647 ms.
        m_timer->start(static_cast<int>(std::min<unsigned>(m_interval, 0x7FFFFFFF)));
    } else {
        m_timer->stop();
    }
}

void TTimerList::TimerFired()
{
    // Like a window timer without a handler: nothing runs until one is assigned or Loaded ran.
    if (!OnTimer && !m_loaded)
        return;
    platform::Guarded(this, [this] { Timer(); });
}

void TTimerList::AddClient(TTimerClient* Client)
{
    if (!Client || HasClient(Client))
        return;
    m_clients.emplace_back(Client);
}

void TTimerList::RemoveClient(TTimerClient* Client)
{
    if (!Client)
        return;
    // Erase-remove drops every entry that points at Client.
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [Client](const QPointer<TTimerClient>& c) { return c.data() == Client; }),
                    m_clients.end());
}

bool TTimerList::HasClient(const TTimerClient* Client) const
{
    return Client && std::any_of(m_clients.begin(), m_clients.end(),
                                 [Client](const QPointer<TTimerClient>& c) { return c.data() == Client; });
}

int TTimerList::ClientCount() const
{
    // Freed clients stay in the vector as null QPointers until removed, so only the live ones are
    // counted.
    return static_cast<int>(std::count_if(m_clients.begin(), m_clients.end(),
                                          [](const QPointer<TTimerClient>& c) { return !c.isNull(); }));
}

void TTimerList::Loaded()
{
    m_loaded = true;
    if (!OnTimer)
        OnTimer = [](QObject*) {};  // the empty handler that keeps the timer running
}

void TTimerList::Timer()
{
    if (m_destroying)
        return;
    if (m_enabled) {
        // A snapshot taken once: a client may unregister or free itself or others meanwhile.
        const std::vector<QPointer<TTimerClient>> snapshot = m_clients;
        for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
            TTimerClient* client = it->data();
            // Rechecked on each step because an earlier client in this tick may have unregistered
            // this one, which is then skipped.
            if (client && HasClient(client))
                client->DoTimer();
            if (m_destroying)
                return;
        }
    }
    if (OnTimer)
        OnTimer(this);
}

// ---- TTimerClient -----------------------------------------------------------------------

TTimerClient::TTimerClient(QObject* parent, TNotifyEvent onTimer) : QObject(parent), OnTimer(std::move(onTimer)) {}

TTimerClient::~TTimerClient()
{
    // The QPointer is null once the list has been freed, so no call is made on it.
    if (m_timerList)
        m_timerList->RemoveClient(this);
}

void TTimerClient::SetEnabled(bool Value)
{
    m_enabled = Value;
    if (!m_timerList)
        return;
    if (Value)
        m_timerList->AddClient(this);
    else
        m_timerList->RemoveClient(this);
}

void TTimerClient::Loaded()
{
    if (m_timerList && m_enabled)
        m_timerList->AddClient(this);
}

void TTimerClient::DoTimer()
{
    if (OnTimer)
        OnTimer(this);
}

// ---- TTimeNow ---------------------------------------------------------------------------

TTimeNow::TTimeNow(QObject* parent, TickSource ticks) : QObject(parent), m_ticks(std::move(ticks))
{
    if (!m_ticks)
        m_ticks = &TTimeNow::SystemTickCount;
    Sync();
}

std::uint32_t TTimeNow::SystemTickCount()
{
    timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // Widened to 64 bits before the multiply. The cast below keeps the low 32 bits, so the result
    // wraps every 2^32 ms.
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
    return static_cast<std::uint32_t>(ms);
}

void TTimeNow::Sync()
{
    const std::uint32_t local = static_cast<std::uint32_t>(MsOfDayOf(platform::Now()));
    const std::uint32_t tick = m_ticks();
    // The offset is kept in the range 0 to one day. Example: local 1000 and tick 5000 give
    // 86,400,000 − 4000 = 86,396,000. MsOfDay then yields (86,396,000 + 5000) % 86,400,000 = 1000.
    if (local >= tick)
        m_offset = local - tick;
    else
        m_offset = kMsPerDay - ((tick - local) % kMsPerDay);
}

std::uint32_t TTimeNow::MsOfDay()
{
    const std::uint32_t tick = m_ticks();
    // A smaller tick than last time means the counter wrapped or was reset, so the offset is
    // computed again.
    if (tick < m_lastTick)
        Sync();
    m_lastTick = tick;
    // The sum is taken in 64 bits because offset plus tick can exceed 2^32.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(m_offset) + tick) % kMsPerDay);
}

platform::TDateTime TTimeNow::Now()
{
    const platform::TDateTime clock = platform::Now();
    double date = std::floor(clock);
    const std::uint32_t ms = MsOfDay();
    // Example: the clock reads 86,399,900 (just before midnight) while MsOfDay already gives 100.
    // Then d = 86,399,800, which is more than half a day, so the next date is used.
    const std::int64_t d = MsOfDayOf(clock) - static_cast<std::int64_t>(ms);
    if (d < -kHalfDay)
        date -= 1;
    else if (d > kHalfDay)
        date += 1;
    return date + static_cast<double>(ms) / kMsPerDay;
}
