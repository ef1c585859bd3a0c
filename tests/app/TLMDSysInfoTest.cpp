/*
 * Drives the system-information dialog against an invented machine and an in-memory settings
 * store, both handed to the dialog as shared pointers that the fixture creates. FakeInfo answers
 * each group of facts and counts reads of the system, font, locale and memory groups, so a test
 * can tell when a tab was refilled. FakeSettings answers reads from a map and records every write
 * and wallpaper change. The tests check that opening only reads, that each settings control writes
 * exactly one value, that a tab change rereads facts and settings, and that the idle refresh
 * follows lock keys and memory until the dialog is rejected.
 */
#include "app/TLMDSysInfo.h"

#include "platform/SysInfo.h"
#include "platform/SystemSettings.h"

#include "TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

namespace si = platform::sysinfo;
using platform::SystemSetting;

namespace {

// Facts of a made-up machine; counts how often each group is read.
struct FakeInfo : si::SysInfo {
    // Read counters that tests compare before and after an action; the Additional, Locks, Printers
    // and Environment groups are not counted.
    int systemReads = 0, fontReads = 0, localeReads = 0, memoryReads = 0;
    // Physical, virtual and page pairs, shown as first over second in percent: 524288 of 1048576
    // gives 50 and 1000 of 4000 gives 25, while the all-zero page pair must give an empty bar.
    si::MemoryStatus memory{{524288, 1048576}, {1000, 4000}, {0, 0}};
    // Changed by the idle test while the dialog is open, so that a later refresh picks the change
    // up.
    si::LockKeys locks;

    si::SystemFacts System() override
    {
        ++systemReads;
        si::SystemFacts f;
        f.computerName = "bench-pc";
        f.currentUser = "op";
        f.processors = "4";
        f.processorType = "Test CPU";
        f.operatingSystem = "Linux Test";
        f.version = "6.1";
        f.buildNumber = "7";
        // Not-available facts must appear as the text "not available", as the opening test checks
        // for the owner.
        f.registeredCompany = f.registeredOwner = si::kNotAvailable;
        return f;
    }
    si::AdditionalFacts Additional() override
    {
        si::AdditionalFacts f;
        f.screenWidth = "1024";
        f.screenHeight = "768";
        f.colorDepth = "24";
        f.defaultLanguage = "English";
        f.timezone = "Central European Standard Time";
        // Kept as bare text; the dialog adds the unit, giving "-60 min".
        f.utcBiasMinutes = "-60";
        f.windowsDirectory = f.systemDirectory = si::kNotAvailable;
        f.temporaryDirectory = "/tmp";
        return f;
    }
    si::MemoryStatus Memory() override
    {
        ++memoryReads;
        return memory;
    }
    si::LockKeys Locks() override { return locks; }
    std::vector<std::string> Fonts() override
    {
        ++fontReads;
        return {"Arial", "Courier"};
    }
    std::vector<std::string> Printers() override { return {"Laser"}; }
    std::vector<std::string> Environment() override { return {"HOME=/home/op", "TOKEN=********"}; }
    si::LocaleFacts Locale() override
    {
        ++localeReads;
        // One real value and one not-available value, each shown under its own caption on the
        // Locale tab.
        return {{"DecimalSeparator", ","}, {"Digits", si::kNotAvailable}};
    }
};

// Desktop settings held in memory; every write is recorded.
struct FakeSettings : platform::SystemSettings {
    // Starting values the controls must show on opening; no entry exists for the snap setting, so
    // its Get returns nullopt and the dialog disables that box.
    std::map<SystemSetting, int> values{{SystemSetting::KeyboardDelay, 2}, {SystemSetting::KeyboardSpeed, 20},
                                        {SystemSetting::AnimateWindows, 1}, {SystemSetting::FontSmoothing, 0},
                                        {SystemSetting::ScreenSaverActive, 1}, {SystemSetting::ScreenSaverTimeout, 659},
                                        {SystemSetting::WarningBeep, 0}};
    // Every Set call in order, so a test can assert exactly one write per user action.
    std::vector<std::pair<SystemSetting, int>> writes;
    std::vector<std::string> wallpapers;

    // A key missing from the map yields nullopt, which is how the dialog learns that a setting is
    // unsupported.
    std::optional<int> Get(SystemSetting s) override
    {
        const auto it = values.find(s);
        return it == values.end() ? std::nullopt : std::optional<int>(it->second);
    }
    // Always succeeds and updates the map, so a later refill reads back what was written.
    bool Set(SystemSetting s, int v) override
    {
        writes.emplace_back(s, v);
        values[s] = v;
        return true;
    }
    bool SetWallpaper(const std::string& file) override
    {
        wallpapers.push_back(file);
        return true;
    }
};

// Each test gets fresh fakes and a dialog already built on them, so everything a test observes
// happened at or after opening.
struct SysInfoDialog : ::testing::Test {
    std::shared_ptr<FakeInfo> info = std::make_shared<FakeInfo>();
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
    std::unique_ptr<TfrmTLMDSysInfo> dialog = std::make_unique<TfrmTLMDSysInfo>(nullptr, info, settings);
};

TEST_F(SysInfoDialog, OpeningShowsTheFactsAndWritesNothing)
{
    EXPECT_EQ(dialog->windowTitle(), "System Information");
    ASSERT_EQ(dialog->PageControl1->count(), 9);
    const char* tabs[] = {"System", "Additional", "Memory", "Keyboard", "Settings", "Fonts", "Printers", "Environment", "Locale"};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(dialog->PageControl1->tabText(i), tabs[i]);

    // Pairs of caption and displayed text, looked up through Value(caption); the units come from
    // the dialog, since FakeInfo supplies bare numbers such as 1024 and 24, and the screensaver
    // row comes from FakeSettings rather than FakeInfo.
    const struct {
        const char* caption;
        const char* value;
    } values[] = {
        {"Computername", "bench-pc"},
        {"Processors", "4"},
        {"- Build Number", "7"},
        {"Microsoft\u00ae Plus!", "Plus! not installed"},
        {"Registered Owner", "not available"},
        {"Screenwidth", "1024 Pixel"},
        {"Colordepth", "24 bit"},
        {"Time-difference to UTC", "-60 min"},
        {"Windows-Directory", "not available"},
        {"Screensaver Delay", "10 min"},
        {"DecimalSeparator", ","},
        {"Digits", "not available"},
    };
    for (const auto& v : values)
        EXPECT_EQ(dialog->Value(QString::fromUtf8(v.caption)).toStdString(), v.value) << v.caption;

    EXPECT_EQ(dialog->lbFonts->count(), 2);
    EXPECT_EQ(dialog->lbPrinters->item(0)->text(), "Laser");
    EXPECT_EQ(dialog->lbEnvironment->item(1)->text(), "TOKEN=********");
    EXPECT_EQ(dialog->TrackDelay->value(), 2);
    EXPECT_EQ(dialog->TrackSpeed->value(), 20);
    EXPECT_TRUE(dialog->chkAnimate->isChecked());
    EXPECT_FALSE(dialog->chkSmoothing->isChecked());
    EXPECT_TRUE(dialog->chkScreen->isChecked());
    // The desktop has no such setting: shown, but not offered.
    EXPECT_FALSE(dialog->chkSnap->isEnabled());
    EXPECT_TRUE(dialog->chkBeep->isEnabled());

    EXPECT_EQ(dialog->pbPhysical->value(), 50);
    // The label shows the raw pair exactly as given, with a space after the slash.
    EXPECT_EQ(dialog->lblPhysical->text(), "524288/ 1048576 kBytes");
    EXPECT_EQ(dialog->pbVirtual->value(), 25);
    // No swap: an empty bar, no division by zero.
    EXPECT_EQ(dialog->pbPage->value(), 0);
    EXPECT_EQ(dialog->lblPage->text(), "0/ 0 kBytes");

    // Opening reads the settings to fill the controls, but must not echo them back as writes.
    EXPECT_TRUE(settings->writes.empty());
    EXPECT_TRUE(settings->wallpapers.empty());
}

TEST_F(SysInfoDialog, EachSettingControlWritesAtOnce)
{
    // Each action is paired with the single write it must cause; clicks toggle from the opening
    // values, so animate goes from 1 to 0 and smoothing from 0 to 1.
    const struct {
        std::function<void()> act;
        SystemSetting setting;
        int value;
    } cases[] = {
        {[&] { dialog->TrackDelay->setValue(0); }, SystemSetting::KeyboardDelay, 0},
        {[&] { dialog->TrackSpeed->setValue(31); }, SystemSetting::KeyboardSpeed, 31},
        {[&] { dialog->chkAnimate->click(); }, SystemSetting::AnimateWindows, 0},
        {[&] { dialog->chkSmoothing->click(); }, SystemSetting::FontSmoothing, 1},
        {[&] { dialog->chkScreen->click(); }, SystemSetting::ScreenSaverActive, 0},
        {[&] { dialog->chkBeep->click(); }, SystemSetting::WarningBeep, 1},
    };
    for (const auto& c : cases) {
        // Cleared for each case so that a stray write left by the previous action cannot hide in
        // the count.
        settings->writes.clear();
        c.act();
        ASSERT_EQ(settings->writes.size(), 1u) << int(c.setting);
        EXPECT_EQ(settings->writes[0], std::make_pair(c.setting, c.value));
    }
    // Closing keeps what was written; nothing is undone.
    settings->writes.clear();
    // reject must not restore the opening values: WarningBeep stays at the 1 that the beep box
    // wrote.
    dialog->reject();
    EXPECT_TRUE(settings->writes.empty());
    EXPECT_EQ(settings->values[SystemSetting::WarningBeep], 1);
}

TEST_F(SysInfoDialog, TabChangeRefillsEveryTabWithoutWriting)
{
    // Baselines are taken after opening, because the constructor has already read each group once.
    const int systemReads = info->systemReads, fontReads = info->fontReads, localeReads = info->localeReads;
    // Changed behind the dialog's back, with no recorded write, to see whether the refill rereads
    // the settings.
    settings->values[SystemSetting::KeyboardDelay] = 3;
    settings->values[SystemSetting::WarningBeep] = 1;
    // Switching to the Fonts tab refills every tab, so the System and Locale reads rise as well as
    // the Fonts reads.
    dialog->PageControl1->setCurrentIndex(5);
    EXPECT_EQ(info->systemReads, systemReads + 1);
    EXPECT_EQ(info->fontReads, fontReads + 1);
    EXPECT_EQ(info->localeReads, localeReads + 1);
    EXPECT_EQ(dialog->TrackDelay->value(), 3);
    EXPECT_TRUE(dialog->chkBeep->isChecked());
    // Refilling the controls from the new values must not trigger their change handlers into
    // writing.
    EXPECT_TRUE(settings->writes.empty());
}

TEST_F(SysInfoDialog, Wallpaper)
{
    std::string offered = "";
    // ChoosePicture replaces the file dialog, so the clicks run without a window.
    dialog->ChoosePicture = [&](QWidget*) { return offered; };
    dialog->LMDSpeedSet->click();
    EXPECT_TRUE(settings->wallpapers.empty()) << "a cancelled choice changes nothing";
    offered = "/home/op/sea.bmp";
    dialog->LMDSpeedSet->click();
    // Clear sets the wallpaper without asking for a file, and is recorded after the chosen one.
    dialog->LMDSpeedClear->click();
    EXPECT_EQ(settings->wallpapers, (std::vector<std::string>{"/home/op/sea.bmp", ""}));
}

TEST_F(SysInfoDialog, IdleRefreshFollowsLockKeysAndStopsOnClose)
{
    // Reads the text colour that the dialog sets on a lock label.
    auto colour = [](QLabel* l) { return l->palette().color(QPalette::WindowText); };
    EXPECT_TRUE(dialog->IdleRunning());
    EXPECT_EQ(colour(dialog->lblCapsLock), QColor(Qt::black));
    info->locks.capsLock = true;
    // Polled with WaitFor because the change shows only on a later idle pass; caps lock turns pure
    // green while num lock stays black.
    EXPECT_TRUE(testsupport::WaitFor([&] { return colour(dialog->lblCapsLock) == QColor(0, 255, 0); }));
    EXPECT_EQ(colour(dialog->lblNumLock), QColor(Qt::black));
    info->memory.physical = {1, 4};
    // Memory is refreshed on the same idle passes: a pair of 1 and 4 gives 25.
    EXPECT_TRUE(testsupport::WaitFor([&] { return dialog->pbPhysical->value() == 25; }));

    dialog->reject();
    EXPECT_FALSE(dialog->IdleRunning());
    // With the idle handler stopped by reject, processing the pending events must not read memory
    // again.
    const int reads = info->memoryReads;
    QCoreApplication::processEvents();
    EXPECT_EQ(info->memoryReads, reads);
}

}  // namespace
