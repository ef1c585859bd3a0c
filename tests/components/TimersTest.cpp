#include "components/Timers.h"

#include "TestSupport.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct Recorder {
    std::string calls;
    TNotifyEvent Log(char id)
    {
        return [this, id](QObject*) { calls += id; };
    }
};

TEST(Timers, TickCallsClientsLastFirstThenTheList)
{
    TTimerList list;
    Recorder rec;
    list.OnTimer = rec.Log('L');
    TTimerClient a(nullptr, rec.Log('A')), b(nullptr, rec.Log('B')), c(nullptr, rec.Log('C'));
    for (TTimerClient* client : {&a, &b, &c}) {
        client->SetTimerList(&list);
        client->SetEnabled(true);
    }
    list.AddClient(&b);  // already listed
    list.AddClient(nullptr);
    EXPECT_EQ(list.ClientCount(), 3);
    list.Timer();
    EXPECT_EQ(rec.calls, "CBAL");

    // A client that switches itself off in its tick: the others of that tick still run.
    rec.calls.clear();
    b.OnTimer = [&](QObject* sender) {
        EXPECT_EQ(sender, &b);
        rec.calls += 'B';
        b.SetEnabled(false);
    };
    list.Timer();
    list.Timer();
    EXPECT_EQ(rec.calls, "CBALCAL");
    EXPECT_FALSE(b.Enabled());

    // The list switched off calls nobody; the clients keep their own flags.
    rec.calls.clear();
    list.SetEnabled(false);
    list.Timer();
    EXPECT_EQ(rec.calls, "L");
    EXPECT_TRUE(a.Enabled());
    list.SetEnabled(true);
    list.RemoveClient(&a);
    list.RemoveClient(&a);
    list.Timer();
    EXPECT_EQ(rec.calls, "LCL");
}

TEST(Timers, ClientsRegisterOnlyWhenEnabledWithAList)
{
    TTimerList list;
    Recorder rec;
    TTimerClient early(nullptr, rec.Log('E'));
    early.SetEnabled(true);  // no list yet: nothing registered
    early.SetTimerList(&list);
    TTimerClient coded(nullptr, rec.Log('C'));
    coded.SetTimerList(&list);  // setting the list registers nothing
    list.Timer();
    EXPECT_EQ(rec.calls, "");
    early.Loaded();  // registers: enabled with a list
    coded.Loaded();  // not enabled: stays out
    list.Timer();
    EXPECT_EQ(rec.calls, "E");
    coded.SetEnabled(true);
    list.Timer();
    EXPECT_EQ(rec.calls, "ECE");
}

TEST(Timers, ClientsFreedOrAddedDuringATick)
{
    auto list = std::make_unique<TTimerList>();
    Recorder rec;
    auto a = std::make_unique<TTimerClient>(nullptr, rec.Log('A'));
    auto b = std::make_unique<TTimerClient>(nullptr, rec.Log('B'));
    auto late = std::make_unique<TTimerClient>(nullptr, rec.Log('N'));
    auto c = std::make_unique<TTimerClient>();
    for (TTimerClient* client : {a.get(), b.get(), c.get()}) {
        client->SetTimerList(list.get());
        client->SetEnabled(true);
    }
    late->SetTimerList(list.get());
    // C, called first, frees B, unregisters A and adds a new client.
    c->OnTimer = [&](QObject*) {
        rec.calls += 'C';
        b.reset();
        list->RemoveClient(a.get());
        late->SetEnabled(true);
    };
    list->Timer();
    EXPECT_EQ(rec.calls, "C");
    list->Timer();
    EXPECT_EQ(rec.calls, "CNC");

    // The list freed first: the clients drop their reference and go away safely.
    list.reset();
    EXPECT_EQ(c->TimerList(), nullptr);
    c->SetEnabled(false);
    c.reset();
    late.reset();
}

TEST(Timers, TheRealTimerRunsOnlyWithAHandlerOrAfterLoaded)
{
    TTimerList list;
    EXPECT_TRUE(list.Enabled());
    EXPECT_EQ(list.Interval(), 1000u);
    list.SetInterval(5);
    int ticks = 0;
    TTimerClient client(nullptr, [&](QObject*) { ++ticks; });
    client.SetTimerList(&list);
    client.SetEnabled(true);
    // No handler and no Loaded: a few timer periods pass without a call.
    int probe = 0;
    TTimerList other;
    other.SetInterval(5);
    other.OnTimer = [&](QObject*) { ++probe; };
    ASSERT_TRUE(testsupport::WaitFor([&] { return probe >= 4; }));
    EXPECT_EQ(ticks, 0);
    list.Loaded();
    ASSERT_TRUE(static_cast<bool>(list.OnTimer));
    EXPECT_TRUE(testsupport::WaitFor([&] { return ticks >= 3; }));
}

// A fake clock: local time as a date-time value and a settable tick count.
struct FakeClock {
    std::uint32_t tick = 0;
    platform::TDateTime local = platform::EncodeDateTime(2026, 3, 14, 10, 0, 0, 0);
    FakeClock() { platform::SetNowSource([this] { return local; }); }
    ~FakeClock() { platform::SetNowSource({}); }
    TTimeNow::TickSource Ticks()
    {
        return [this] { return tick; };
    }
};

TEST(Timers, TimeNowFollowsTheTickCountAcrossItsWrap)
{
    FakeClock clock;
    clock.tick = 123456;
    TTimeNow now(nullptr, clock.Ticks());
    EXPECT_EQ(now.MsOfDay(), 36'000'000u);
    clock.tick += 1500;
    EXPECT_EQ(now.MsOfDay(), 36'001'500u);

    // Synchronised shortly before the wrap, with the tick count larger than the local time.
    clock.tick = 0xFFFFFF00u;
    clock.local = platform::EncodeDateTime(2026, 3, 14, 23, 59, 0, 0);
    TTimeNow late(nullptr, clock.Ticks());
    EXPECT_EQ(late.MsOfDay(), 86'340'000u);
    clock.tick = 0xFFFFFFFFu;
    EXPECT_EQ(late.MsOfDay(), 86'340'255u);  // no 32-bit overflow in offset + tick
    // 1 ms after the wrap it resynchronises with the clock, which has moved on by 256 ms.
    clock.tick = 0;
    clock.local = platform::EncodeDateTime(2026, 3, 14, 23, 59, 0, 256);
    EXPECT_EQ(late.MsOfDay(), 86'340'256u);
    clock.tick = 100'000;  // past midnight
    EXPECT_EQ(late.MsOfDay(), (86'340'256u + 100'000u) % 86'400'000u);
}

TEST(Timers, NowNeverJumpsADayAtMidnight)
{
    FakeClock clock;
    const struct {
        platform::TDateTime syncAt;   // clock when the source synchronises
        std::uint32_t ticksLater;     // ticks that pass
        platform::TDateTime clockNow; // clock when read (it may have drifted)
        platform::TDateTime expect;
    } cases[] = {
        // Tick time 23:59:59.900 while the clock already says 00:00:00.500 the next day.
        {platform::EncodeDateTime(2026, 3, 14, 23, 59, 59, 0), 900, platform::EncodeDateTime(2026, 3, 15, 0, 0, 0, 500),
         platform::EncodeDateTime(2026, 3, 14, 23, 59, 59, 900)},
        // Tick time past midnight while the clock still says the day before.
        {platform::EncodeDateTime(2026, 3, 14, 23, 59, 59, 0), 1500, platform::EncodeDateTime(2026, 3, 14, 23, 59, 59, 800),
         platform::EncodeDateTime(2026, 3, 15, 0, 0, 0, 500)},
        // Agreeing clocks in the middle of the day.
        {platform::EncodeDateTime(2026, 3, 14, 12, 0, 0, 0), 250, platform::EncodeDateTime(2026, 3, 14, 12, 0, 0, 250),
         platform::EncodeDateTime(2026, 3, 14, 12, 0, 0, 250)},
    };
    for (const auto& c : cases) {
        clock.tick = 5000;
        clock.local = c.syncAt;
        TTimeNow now(nullptr, clock.Ticks());
        clock.tick += c.ticksLater;
        clock.local = c.clockNow;
        EXPECT_NEAR(now.Now(), c.expect, 1e-9) << platform::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", now.Now());
    }
}

TEST(Timers, SystemTickCountAdvances)
{
    const std::uint32_t first = TTimeNow::SystemTickCount();
    EXPECT_TRUE(testsupport::WaitFor([&] { return TTimeNow::SystemTickCount() - first >= 2; }));
}

}  // namespace
