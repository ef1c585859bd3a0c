#pragma once
// One timer shared by any number of clients (TTimerList, TTimerClient), and a millisecond
// time-of-day source built on the tick count (TTimeNow).
#include "components/Events.h"
#include "platform/DateTime.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <vector>

class QTimer;
class TTimerClient;

// A timer that calls every registered client on each tick, the last registered first, then
// its own OnTimer. The clients are not owned.
class TTimerList : public QObject {
    Q_OBJECT
public:
    explicit TTimerList(QObject* parent = nullptr);
    ~TTimerList() override;

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool Value);
    unsigned Interval() const { return m_interval; }
    void SetInterval(unsigned Value);  // milliseconds; 0 stops the timer

    // Fired after the clients on each tick. The timer only calls anybody once a handler is
    // assigned or Loaded() has run.
    TNotifyEvent OnTimer;

    void AddClient(TTimerClient* Client);     // null and listed clients are ignored
    void RemoveClient(TTimerClient* Client);  // null and unlisted clients are ignored
    bool HasClient(const TTimerClient* Client) const;
    int ClientCount() const;

    // The owner has finished setting the list up: an empty OnTimer is installed when none is.
    void Loaded();
    // One tick: the clients from the last to the first, then OnTimer. Clients freed or
    // unregistered during the tick are skipped; clients added during it wait for the next.
    void Timer();

private:
    void UpdateTimer();
    void TimerFired();

    QTimer* m_timer = nullptr;
    bool m_enabled = true;
    unsigned m_interval = 1000;
    bool m_loaded = false;
    bool m_destroying = false;
    std::vector<QPointer<TTimerClient>> m_clients;
};

// A periodic task driven by a TTimerList; it is called while it is Enabled.
class TTimerClient : public QObject {
    Q_OBJECT
public:
    explicit TTimerClient(QObject* parent = nullptr, TNotifyEvent onTimer = {});
    ~TTimerClient() override;

    // A plain reference: setting it registers nothing. It becomes null when the list is freed.
    TTimerList* TimerList() const { return m_timerList; }
    void SetTimerList(TTimerList* Value) { m_timerList = Value; }
    bool Enabled() const { return m_enabled; }
    // Registers at TimerList (when set) when true, unregisters when false.
    void SetEnabled(bool Value);

    TNotifyEvent OnTimer;

    // Registers at TimerList when it is set and Enabled is true (for clients set up in code
    // with both already given).
    void Loaded();
    void DoTimer();

private:
    QPointer<TTimerList> m_timerList;
    bool m_enabled = false;
};

// Milliseconds of the local day taken from the tick count, synchronised with the local clock
// when created and whenever the 32-bit tick count wraps.
class TTimeNow : public QObject {
    Q_OBJECT
public:
    // The tick count in milliseconds (GetTickCount: counts through suspend, wraps at 2^32).
    using TickSource = std::function<std::uint32_t()>;

    explicit TTimeNow(QObject* parent = nullptr, TickSource ticks = {});

    void Sync();
    std::uint32_t MsOfDay();
    // Today's date from the clock plus MsOfDay; the date is taken from the neighbouring day
    // when the clock and MsOfDay lie more than half a day apart (across midnight).
    platform::TDateTime Now();

    static std::uint32_t SystemTickCount();

private:
    TickSource m_ticks;
    std::uint32_t m_lastTick = 0;
    std::uint32_t m_offset = 0;
};
