/*
 * GoogleTest checks of the Linux system-information layer. Pure functions get sample /proc,
 * kernel-version and locale texts and are compared with expected figures. LinuxSysInfo runs
 * against the real machine, so those checks test only the shape of its results. The lock-key tests
 * build a fake LED directory tree in a TempDir, and the X tests start a private Xvfb through
 * PrivateXServer, skipping when none can start. The environment test sets a variable at its start
 * and unsets it at its end.
 */
#include "platform/SysInfo.h"

#include "TestSupport.h"
#include "platform/Process.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// Last: the X headers define names that clash with Qt's and GoogleTest's.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace si = platform::sysinfo;

namespace {

TEST(SysInfo, MemoryFiguresFromProcTexts)
{
    // The physical figure comes from MemAvailable, or MemFree when that line is missing, over
    // MemTotal. The page figure comes from SwapFree over SwapTotal. Each percent is the available
    // share of the total, truncated to an int: 4000000 of 16000000 gives 25.
    struct Case {
        const char* name;
        const char* meminfo;
        si::MemoryFigure physical, page;
        int physicalPercent, pagePercent;
    };
    // "beyond 32 bits" checks that 8589934592 kB is not truncated. The damaged and empty texts
    // expect every field to be zero, and a zero total expects a percent of 0.
    const Case cases[] = {
        {"ordinary",
         "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n"
         "SwapTotal:       2000000 kB\nSwapFree:        1500000 kB\n",
         {4000000, 16000000}, {1500000, 2000000}, 25, 75},
        {"no swap at all",
         "MemTotal: 1048576 kB\nMemAvailable: 524288 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n",
         {524288, 1048576}, {0, 0}, 50, 0},
        {"old kernel without MemAvailable", "MemTotal: 1000 kB\nMemFree: 100 kB\n", {100, 1000}, {0, 0}, 10, 0},
        {"beyond 32 bits", "MemTotal: 8589934592 kB\nMemAvailable: 4294967296 kB\n",
         {4294967296ull, 8589934592ull}, {0, 0}, 50, 0},
        {"damaged lines", "MemTotal: lots\nMemAvailable:\nSwapTotal 5 kB\n", {0, 0}, {0, 0}, 0, 0},
        {"empty", "", {0, 0}, {0, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        const si::MemoryFigure physical = si::PhysicalFromMeminfo(c.meminfo);
        const si::MemoryFigure page = si::PageFromMeminfo(c.meminfo);
        EXPECT_EQ(physical.availableKB, c.physical.availableKB) << c.name;
        EXPECT_EQ(physical.totalKB, c.physical.totalKB) << c.name;
        EXPECT_EQ(page.availableKB, c.page.availableKB) << c.name;
        EXPECT_EQ(page.totalKB, c.page.totalKB) << c.name;
        EXPECT_EQ(physical.Percent(), c.physicalPercent) << c.name;
        EXPECT_EQ(page.Percent(), c.pagePercent) << c.name;
    }
}

TEST(SysInfo, AddressSpaceFromProcessStatus)
{
    // VmSize is the value used, not VmPeak. The second argument is the address-space limit in
    // bytes, so 1u << 20 gives a total of 1024 kB.
    const si::MemoryFigure ordinary = si::VirtualFromStatus("Name:\tx\nVmPeak:\t 9000 kB\nVmSize:\t  2048 kB\n", 1u << 20);
    EXPECT_EQ(ordinary.totalKB, 1024u);
    EXPECT_EQ(ordinary.availableKB, 0u);  // more in use than the limit: nothing left, no wrap-around
    // A 2^47-byte space gives 2^37 kB in total. With 1048576 kB in use, 2^37 - 2^20 kB is left,
    // which is just under 100 percent and truncates to 99.
    const std::uint64_t space = std::uint64_t(1) << 47;
    const si::MemoryFigure big = si::VirtualFromStatus("VmSize:\t 1048576 kB\n", space);
    EXPECT_EQ(big.totalKB, space / 1024);
    EXPECT_EQ(big.availableKB, space / 1024 - 1048576);
    EXPECT_EQ(big.Percent(), 99);
}

TEST(SysInfo, ProcessorAndBuildTexts)
{
    // Only the first "model name" line counts, with its trailing space removed. A cpuinfo with no
    // such line, as in the second call, yields an empty string.
    EXPECT_EQ(si::CpuModelFromCpuinfo("processor\t: 0\nvendor_id\t: X\nmodel name\t: Some CPU @ 2.0GHz \nflags\t: a\n"
                                      "processor\t: 1\nmodel name\t: Other\n"),
              "Some CPU @ 2.0GHz");
    EXPECT_EQ(si::CpuModelFromCpuinfo("processor : 0\nHardware : board\n"), "");

    // The build number is the number directly after a leading '#', kept to its low 16 bits, so
    // 70000 becomes 4464. A '#' that is not at the start, or that has no digits after it, gives
    // -1.
    const struct {
        const char* version;
        int build;
    } builds[] = {
        {"#1 SMP PREEMPT_DYNAMIC Debian 6.1.0", 1},
        {"#70000 SMP", 70000 & 0xFFFF},
        {"#42", 42},
        {"SMP #3", -1},
        {"#", -1},
        {"", -1},
    };
    for (const auto& b : builds)
        EXPECT_EQ(si::BuildNumberFromKernelVersion(b.version), b.build) << b.version;
}

// Each LED is a directory named device::function holding a brightness file. Any nonzero brightness
// counts as on, a lock is on if any keyboard's LED for it is on, and entries without a lock name,
// such as phy0-led, are ignored. LockKeys is ordered num, caps, scroll.
TEST(SysInfo, LockKeysFromLedTree)
{
    testsupport::TempDir leds;
    auto led = [&](const std::string& name, const char* brightness) {
        mkdir(leds.file(name).c_str(), 0700);
        testsupport::WriteFile(leds.file(name) + "/brightness", brightness);
    };
    // An empty tree and a missing directory both give all locks off rather than an error.
    EXPECT_EQ(si::ReadLockKeys(leds.path()), si::LockKeys{});
    led("input3::numlock", "0\n");
    led("input3::capslock", "1\n");
    led("input7::scrolllock", "0\n");
    led("input8::scrolllock", "255\n");  // a second keyboard with the lock on
    led("phy0-led", "1\n");
    EXPECT_EQ(si::ReadLockKeys(leds.path()), (si::LockKeys{false, true, true}));
    EXPECT_EQ(si::ReadLockKeys(leds.file("missing")), si::LockKeys{});
}

// The lock keys come from the display the program is shown on when there is one, and
// from the kernel's keyboard LEDs otherwise; offscreen there is no X display.
TEST(SysInfo, LockKeysFromTheShownDisplayElseTheLeds)
{
    testsupport::TempDir leds;
    mkdir(leds.file("input3::capslock").c_str(), 0700);
    testsupport::WriteFile(leds.file("input3::capslock") + "/brightness", "1\n");
    const si::LockKeys ledKeys{false, true, false};
    const si::LockKeys numOnly{true, false, false};
    // A reading from the display, when present, wins even if all its locks are off. Only nullopt
    // falls back to the LEDs, and here the capslock file gives ledKeys.
    EXPECT_EQ(si::ChooseLockKeys(std::nullopt, leds.path()), ledKeys);
    EXPECT_EQ(si::ChooseLockKeys(numOnly, leds.path()), numOnly);
    EXPECT_EQ(si::ChooseLockKeys(si::LockKeys{}, leds.path()), si::LockKeys{}) << "the display's all off holds";
    EXPECT_EQ(si::ChooseLockKeys(std::nullopt, leds.file("missing")), si::LockKeys{});

    // With no display, DisplayLockKeys gives nullopt, so Locks() must match a direct read of the
    // real /sys/class/leds tree.
    EXPECT_EQ(si::ShownOnDisplay(), nullptr);
    EXPECT_EQ(si::DisplayLockKeys(nullptr), std::nullopt);
    EXPECT_EQ(si::LinuxSysInfo().Locks(), si::ReadLockKeys("/sys/class/leds"));
}

// A private X server started for the test, on a display number it picks itself; nothing
// when there is no Xvfb on this machine or it does not start.
class PrivateXServer {
public:
    // With -displayfd, the server writes the display number it picked, followed by a newline, to
    // the pipe's write end. The loop polls in 100 ms steps for up to 20 s until a full line
    // arrives, the read ends or Start has failed.
    PrivateXServer()
    {
        const std::string xvfb = platform::proc::ResolveProgram("Xvfb");
        int fds[2];
        if (xvfb.empty() || pipe(fds) != 0)
            return;
        m_pid = platform::proc::Start({xvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0",
                                       "320x240x24"});
        // The parent closes its copy of the write end so that read returns 0 if the server exits,
        // instead of the loop waiting out the whole deadline.
        close(fds[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pollfd p{fds[0], POLLIN, 0};
        while (m_pid > 0 && number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c[16];
            const ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0)
                break;
            number.append(c, std::size_t(n));
        }
        close(fds[0]);
        // Only a complete line is used; ':' plus the text before the newline names the display. If
        // XOpenDisplay fails, display() stays null and the tests skip.
        if (number.find('\n') != std::string::npos)
            m_display = XOpenDisplay((":" + number.substr(0, number.find('\n'))).c_str());
    }
    // The connection is closed before the server is stopped. SIGTERM is then followed by a wait of
    // up to 20 s for the process to end.
    ~PrivateXServer()
    {
        if (m_display)
            XCloseDisplay(m_display);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            platform::proc::WaitFor(m_pid, std::chrono::seconds(20));
        }
    }
    Display* display() const { return m_display; }

private:
    // A value of -1 means Start was never reached or failed, so the destructor sends no signal.
    pid_t m_pid = -1;
    Display* m_display = nullptr;
};

// Locking and unlocking Caps Lock and Num Lock on an X server shows in its lock keys.
TEST(SysInfo, LockKeysOfAnXDisplayFollowItsKeyboard)
{
    PrivateXServer server;
    if (!server.display())
        GTEST_SKIP() << "no X server could be started here";
    Display* d = server.display();
    const std::optional<si::LockKeys> before = si::DisplayLockKeys(d);
    if (!before)
        GTEST_SKIP() << "the X server has no keyboard extension";
    EXPECT_EQ(*before, si::LockKeys{});
    // Num Lock has no fixed modifier bit, so its mask is looked up in the keymap. A result of 0
    // means no modifier is bound to it, and the Num Lock steps are skipped.
    const unsigned numLock = XkbKeysymToModifiers(d, XK_Num_Lock);
    const auto lock = [&](unsigned mask, bool on) {
        // Only the bits in mask are changed, each set to on or off. XSync makes the server handle
        // the request before the lock keys are read.
        XkbLockModifiers(d, XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(d, False);
    };
    // A nullopt reading becomes all on, a state none of the waits expect, so losing the keyboard
    // extension fails the checks instead of passing them.
    const auto keys = [&] { return si::DisplayLockKeys(d).value_or(si::LockKeys{true, true, true}); };
    lock(LockMask, true);
    EXPECT_TRUE(testsupport::WaitFor([&] { return keys() == si::LockKeys{false, true, false}; }));
    if (numLock != 0) {
        lock(numLock, true);
        EXPECT_TRUE(testsupport::WaitFor([&] { return keys() == si::LockKeys{true, true, false}; }));
    }
    lock(LockMask, false);
    // After Caps Lock is released, Num Lock stays on only if it was bound and locked above.
    EXPECT_TRUE(testsupport::WaitFor([&] { return keys() == si::LockKeys{numLock != 0, false, false}; }));
}

// A keymap whose indicators carry other names cannot tell the lock keys: nothing comes
// from the display (the kernel LEDs are read instead), not every key reported off.
TEST(SysInfo, LockKeysOfAnXDisplayWithOtherIndicatorNamesAreNotTold)
{
    PrivateXServer server;
    if (!server.display())
        GTEST_SKIP() << "no X server could be started here";
    Display* d = server.display();
    if (!si::DisplayLockKeys(d))
        GTEST_SKIP() << "the X server has no keyboard extension";
    // Caps Lock is locked and seen first, which shows the display reported lock keys before the
    // renaming.
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    XSync(d, False);
    ASSERT_TRUE(testsupport::WaitFor([&] { return si::DisplayLockKeys(d) == si::LockKeys{false, true, false}; }));

    // The indicator names are fetched into a newly allocated keyboard description. Each Num, Caps
    // or Scroll Lock name is replaced in place by a new atom with "LED " in front, and the names
    // are written back. The description is then freed along with all its parts.
    XkbDescPtr keyboard = XkbAllocKeyboard();
    ASSERT_NE(keyboard, nullptr);
    ASSERT_EQ(XkbGetNames(d, XkbIndicatorNamesMask, keyboard), Success);
    int renamed = 0;
    for (Atom& name : keyboard->names->indicators) {
        if (name == None)
            continue;
        char* text = XGetAtomName(d, name);
        // XGetAtomName can return null; that becomes an empty name, which is never renamed.
        const std::string old = text ? text : "";
        XFree(text);
        if (old == "Num Lock" || old == "Caps Lock" || old == "Scroll Lock") {
            name = XInternAtom(d, ("LED " + old).c_str(), False);
            ++renamed;
        }
    }
    // At least one rename is required; otherwise the final check would pass without testing
    // anything.
    ASSERT_GT(renamed, 0);
    ASSERT_TRUE(XkbSetNames(d, XkbIndicatorNamesMask, 0, 0, keyboard));
    XSync(d, False);
    XkbFreeKeyboard(keyboard, 0, True);
    EXPECT_TRUE(testsupport::WaitFor([&] { return !si::DisplayLockKeys(d); }));
}

// The bias is the number of minutes to add to local standard time to reach UTC, so zones east of
// UTC are negative: UTC+1 gives -60 and UTC+5:30 gives -330. A winter moment and a summer moment
// must give the same bias.
TEST(SysInfo, TimeZoneBiasIsUtcMinusStandardTime)
{
    const struct {
        const char* zone;
        int bias;
    } cases[] = {
        {"Europe/Berlin", -60}, {"America/New_York", 300}, {"Asia/Kolkata", -330}, {"UTC", 0},
    };
    // Summer and winter give the same bias: daylight saving is not part of it.
    const QDateTime moments[] = {QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC),
                                 QDateTime(QDate(2026, 7, 15), QTime(12, 0), Qt::UTC)};
    for (const auto& c : cases) {
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid()) << c.zone;
        for (const auto& at : moments)
            EXPECT_EQ(si::TimeZoneBiasMinutes(zone, at), c.bias) << c.zone;
    }
}

TEST(SysInfo, SecretsInTheEnvironmentAreMasked)
{
    // The cases expect entries whose name contains PASSWORD, TOKEN, SECRET or KEY, in any case, to
    // have everything after the first '=' replaced by eight stars, even an empty value or one
    // containing '='. A KEY inside the value, as in PATH, does not count, and an entry without '='
    // is left unchanged.
    const struct {
        const char* entry;
        const char* shown;
    } cases[] = {
        {"HOME=/home/op", "HOME=/home/op"},
        {"DB_PASSWORD=hunter2", "DB_PASSWORD=********"},
        {"github_token=abc", "github_token=********"},
        {"CLIENT_SECRET=x=y", "CLIENT_SECRET=********"},
        {"AWS_ACCESS_KEY_ID=AK", "AWS_ACCESS_KEY_ID=********"},
        {"EMPTY_TOKEN=", "EMPTY_TOKEN=********"},
        {"PATH=/bin:/KEY", "PATH=/bin:/KEY"},
        {"NOEQUALS", "NOEQUALS"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(si::MaskSecret(c.entry), c.shown) << c.entry;

    // The environment check needs both that the raw value appears in no entry and that the masked
    // entry is present. EXPECT does not abort, so the variable is unset even when a check fails.
    setenv("SYSINFO_TEST_API_KEY", "do-not-show", 1);
    si::LinuxSysInfo info;
    bool seen = false;
    for (const auto& entry : info.Environment()) {
        EXPECT_EQ(entry.find("do-not-show"), std::string::npos);
        seen = seen || entry == "SYSINFO_TEST_API_KEY=********";
    }
    EXPECT_TRUE(seen);
    unsetenv("SYSINFO_TEST_API_KEY");
}

TEST(SysInfo, LocaleNotations)
{
    // GroupingText turns a grouping byte string into sizes joined by ';'. A repeating last group,
    // stated once or repeated, ends in ";0", and a byte of 127 ends the grouping with no ";0". An
    // empty string or a single zero byte gives "0".
    const struct {
        std::string grouping;
        const char* text;
    } groupings[] = {
        {"\3\3", "3;0"}, {"\3", "3;0"}, {"\3\2", "3;2;0"}, {"\3\2\2", "3;2;0"}, {"\3\x7f", "3"}, {"", "0"}, {std::string(1, '\0'), "0"},
    };
    for (const auto& g : groupings)
        EXPECT_EQ(si::GroupingText(g.grouping), g.text) << g.text;

    // Each row gives the symbol-precedes, separated-by-space and sign-position values and the
    // expected format number from 0 to 15. A 127 in the first or third field gives -1.
    const struct {
        int precedes, sep, posn, format;
    } money[] = {
        {1, 0, 0, 0},  {1, 0, 1, 1},  {1, 0, 4, 2},   {1, 0, 2, 3},  {0, 0, 0, 4},   {0, 0, 1, 5},
        {0, 0, 3, 6},  {0, 0, 2, 7},  {0, 1, 1, 8},   {1, 1, 1, 9},  {0, 1, 2, 10},  {1, 1, 2, 11},
        {1, 1, 4, 12}, {0, 1, 3, 13}, {1, 1, 0, 14},  {0, 1, 0, 15}, {127, 0, 0, -1}, {1, 0, 127, -1},
    };
    for (const auto& m : money)
        EXPECT_EQ(si::NegativeCurrencyFormat(m.precedes, m.sep, m.posn), m.format)
            << m.precedes << "," << m.sep << "," << m.posn;

    // Quoted text such as 'h' is skipped, so ':' is found, while the comma-and-space pattern
    // yields an empty separator.
    EXPECT_EQ(si::FormatSeparator("dd/MM/yyyy"), "/");
    EXPECT_EQ(si::FormatSeparator("yyyy-MM-dd"), "-");
    EXPECT_EQ(si::FormatSeparator("'h'HH:mm"), ":");
    EXPECT_EQ(si::FormatSeparator("dddd, MMMM d"), "");
}

// Because this runs on the real machine, it checks only shape: the listed texts are non-empty,
// processors parses to a positive count, and registeredCompany and windowsDirectory equal
// kNotAvailable.
TEST(SysInfo, MachineFactsAreFilledOrMarkedNotAvailable)
{
    si::LinuxSysInfo info;
    const si::SystemFacts s = info.System();
    for (const std::string* v : {&s.computerName, &s.currentUser, &s.processors, &s.processorType,
                                 &s.operatingSystem, &s.version, &s.buildNumber})
        EXPECT_FALSE(v->empty());
    EXPECT_GT(std::atoi(s.processors.c_str()), 0);
    EXPECT_EQ(s.registeredCompany, si::kNotAvailable);
    const si::AdditionalFacts a = info.Additional();
    EXPECT_EQ(a.windowsDirectory, si::kNotAvailable);
    EXPECT_FALSE(a.temporaryDirectory.empty());
    const si::MemoryStatus m = info.Memory();
    EXPECT_GT(m.physical.totalKB, 0u);
    EXPECT_LE(m.physical.availableKB, m.physical.totalKB);
    EXPECT_GT(m.virtualSpace.availableKB, 0u);

    // The 28 captions must match the locale pairs in order, so adding a fact means changing both
    // the count and this list at the same position.
    const char* captions[] = {
        "AfternoonSymbol", "CalendarType", "CurrencyDigits", "CurrencyGrouping", "CurrencySymbol", "DateSeparator",
        "DecimalSeparator", "Digits", "FirstDayOfWeek", "FirstWeekOfYear", "ICurrency", "ListSeparator",
        "LongDateFormat", "MeasureSystem", "MonthDecimalSeparator", "MorningSymbol", "NegativeCurrencyFormat",
        "NegativeNumberFormat", "NegativeSign", "NumericGrouping", "PositiveSign", "ShortDateFormat",
        "ShortTimeFormat", "Thousand", "ThousandSeparator", "Time", "TimeSeparator", "Zero",
    };
    const si::LocaleFacts locale = info.Locale();
    // ASSERT rather than EXPECT, so the loop never indexes captions past its end when the sizes
    // differ.
    ASSERT_EQ(locale.size(), 28u);
    for (std::size_t i = 0; i < locale.size(); ++i)
        EXPECT_EQ(locale[i].first, captions[i]);
}

}  // namespace
