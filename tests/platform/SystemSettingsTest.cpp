/*
 * Tests the gsettings-backed system settings. It covers the pure conversions between keyboard
 * delay and speed indices and milliseconds, and the quoting and parsing of GVariant text.
 * GSettingsSystemSettings is driven through a fake command runner that answers "get" from a table
 * and records each argument list, so every test can check the exact command a read or write
 * produces. A hostile wallpaper file name must stay one quoted argument that decodes back to the
 * same path. The last test runs the real gsettings with the keyfile backend and skips when the
 * tool or the desktop schemas are absent.
 */
#include "platform/SystemSettings.h"

#include "TestSupport.h"

#include <QStandardPaths>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using platform::SystemSetting;

namespace {

using Args = std::vector<std::string>;

// Plays `gsettings`: answers "get" from a table and records every call.
struct FakeGSettings {
    // Keys are schema and key joined by one space, matching the lookup in Runner; values are
    // stored without the newline that Runner appends.
    std::map<std::string, std::string> values;  // "schema key" -> printed value
    std::vector<Args> calls;
    // Exit code returned for every call that is not a three-argument get; tests set it to 1 to
    // make writes fail.
    int setExitCode = 0;

    platform::CommandRunner Runner()
    {
        // The lambda captures this, so the fake must outlive any settings object holding the
        // runner; each test declares the fake first.
        return [this](const std::string& program, const Args& args) {
            EXPECT_EQ(program, "gsettings");
            calls.push_back(args);
            platform::CommandResult r;
            // An unknown key gives exit code 1 with empty output, which the settings must report
            // as no value.
            if (args.size() == 3 && args[0] == "get") {
                const auto it = values.find(args[1] + " " + args[2]);
                if (it == values.end())
                    return platform::CommandResult{1, ""};
                return platform::CommandResult{0, it->second + "\n"};
            }
            r.exitCode = setExitCode;
            return r;
        };
    }
};

TEST(SystemSettings, KeyboardConversions)
{
    // Index and milliseconds move in 250 ms steps; each pair is checked in both directions.
    const int delays[][2] = {{0, 250}, {1, 500}, {2, 750}, {3, 1000}};
    for (const auto& d : delays) {
        EXPECT_EQ(platform::KeyboardDelayToMs(d[0]), d[1]);
        EXPECT_EQ(platform::KeyboardDelayFromMs(d[1]), d[0]);
    }
    // Values off the steps or out of range still map to an index: 100 gives 0, 5000 gives 3, and
    // 660, between 500 and 750, gives 2.
    EXPECT_EQ(platform::KeyboardDelayFromMs(100), 0);
    EXPECT_EQ(platform::KeyboardDelayFromMs(5000), 3);
    EXPECT_EQ(platform::KeyboardDelayFromMs(660), 2);

    EXPECT_EQ(platform::KeyboardSpeedToIntervalMs(0), 400);  // 2.5 per second
    EXPECT_EQ(platform::KeyboardSpeedToIntervalMs(31), 33);  // 30 per second
    // Every speed from 0 to 31 must survive the round trip, so no two speeds share an interval.
    for (int speed = 0; speed <= 31; ++speed)
        EXPECT_EQ(platform::KeyboardSpeedFromIntervalMs(platform::KeyboardSpeedToIntervalMs(speed)), speed);
    // Out-of-range intervals go to the ends, and a zero interval gives the fastest speed.
    EXPECT_EQ(platform::KeyboardSpeedFromIntervalMs(2000), 0);
    EXPECT_EQ(platform::KeyboardSpeedFromIntervalMs(1), 31);
    EXPECT_EQ(platform::KeyboardSpeedFromIntervalMs(0), 31);
}

TEST(SystemSettings, GVariantTexts)
{
    const struct {
        const char* text;
        const char* literal;
    } strings[] = {
        {"", "''"},
        {"file:///home/op/a.bmp", "'file:///home/op/a.bmp'"},
        {"it's", "'it\\'s'"},
        {"back\\slash", "'back\\\\slash'"},
        {"line\nbreak", "'line\\u000abreak'"},
        {"'; rm -rf ~; '", "'\\'; rm -rf ~; \\''"},
    };
    for (const auto& s : strings) {
        EXPECT_EQ(platform::GVariantString(s.text), s.literal) << s.text;
        if (!std::string(s.text).empty() && std::string(s.text).find('\n') == std::string::npos) {
            EXPECT_EQ(platform::GVariantScalar(s.literal).value_or("?"), s.text);
        }
    }

    // Output as gsettings prints it: an optional type word such as uint32 or int32, an optional
    // trailing newline, and quotes removed from strings.
    const struct {
        const char* output;
        const char* value;
    } scalars[] = {
        {"uint32 500\n", "500"}, {"true\n", "true"}, {"false", "false"}, {"'rgba'\n", "rgba"}, {"42", "42"},
        {"int32 -5", "-5"},
    };
    for (const auto& s : scalars)
        EXPECT_EQ(platform::GVariantScalar(s.output).value_or("?"), s.value) << s.output;
    // Empty text, arrays, a bare type name, tuples and unterminated strings give no value.
    for (const char* bad : {"", "@as []", "uint32", "(1, 2)", "'unterminated"})
        EXPECT_FALSE(platform::GVariantScalar(bad).has_value()) << bad;
}

TEST(SystemSettings, DesktopKeysAreReadAndWrittenWithArgumentLists)
{
    FakeGSettings fake;
    fake.values = {
        {"org.gnome.desktop.peripherals.keyboard delay", "uint32 500"},
        {"org.gnome.desktop.peripherals.keyboard repeat-interval", "uint32 33"},
        {"org.gnome.desktop.interface enable-animations", "true"},
        {"org.gnome.desktop.interface font-antialiasing", "'none'"},
        {"org.gnome.desktop.screensaver idle-activation-enabled", "false"},
        {"org.gnome.desktop.session idle-delay", "uint32 300"},
        {"org.gnome.desktop.wm.preferences audible-bell", "true"},
    };
    platform::GSettingsSystemSettings settings(fake.Runner());

    // Worked cases: "uint32 500" reads as delay 1 and writing 3 runs "1000"; interval 33 reads as
    // speed 31 and writing 0 runs "400"; 'none' reads as smoothing 0 and writing 1 runs
    // 'grayscale'.
    const struct {
        SystemSetting setting;
        std::optional<int> read;
        int written;
        Args call;  // empty: nothing is run
    } cases[] = {
        {SystemSetting::KeyboardDelay, 1, 3, {"set", "org.gnome.desktop.peripherals.keyboard", "delay", "1000"}},
        {SystemSetting::KeyboardSpeed, 31, 0, {"set", "org.gnome.desktop.peripherals.keyboard", "repeat-interval", "400"}},
        {SystemSetting::AnimateWindows, 1, 0, {"set", "org.gnome.desktop.interface", "enable-animations", "false"}},
        {SystemSetting::FontSmoothing, 0, 1, {"set", "org.gnome.desktop.interface", "font-antialiasing", "'grayscale'"}},
        {SystemSetting::ScreenSaverActive, 0, 1, {"set", "org.gnome.desktop.screensaver", "idle-activation-enabled", "true"}},
        {SystemSetting::ScreenSaverTimeout, 300, 600, {"set", "org.gnome.desktop.session", "idle-delay", "600"}},
        {SystemSetting::WarningBeep, 1, 0, {"set", "org.gnome.desktop.wm.preferences", "audible-bell", "false"}},
        {SystemSetting::SnapToDefaultButton, std::nullopt, 1, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings.Get(c.setting), c.read) << int(c.setting);
        // Cleared after Get, so the last recorded call is the one Set made.
        fake.calls.clear();
        // Set must return true exactly when a command is expected; SnapToDefaultButton has no key
        // and runs nothing.
        EXPECT_EQ(settings.Set(c.setting, c.written), !c.call.empty()) << int(c.setting);
        if (c.call.empty()) {
            EXPECT_TRUE(fake.calls.empty());
        } else {
            EXPECT_EQ(fake.calls.back(), c.call) << int(c.setting);
        }
    }

    // Smoothing that is already on keeps the desktop's kind of smoothing.
    fake.values["org.gnome.desktop.interface font-antialiasing"] = "'rgba'";
    fake.calls.clear();
    EXPECT_TRUE(settings.Set(SystemSetting::FontSmoothing, 1));
    // With 'rgba' stored, turning smoothing on issues only reads, no set.
    for (const auto& call : fake.calls)
        EXPECT_NE(call[0], "set");

    // A key the desktop lacks, or a refused write, is reported as such.
    fake.values.erase("org.gnome.desktop.wm.preferences audible-bell");
    EXPECT_FALSE(settings.Get(SystemSetting::WarningBeep).has_value());
    fake.setExitCode = 1;
    EXPECT_FALSE(settings.Set(SystemSetting::WarningBeep, 1));
}

TEST(SystemSettings, WallpaperFileNameCannotChangeTheCommand)
{
    FakeGSettings fake;
    platform::GSettingsSystemSettings settings(fake.Runner());
    testsupport::TempDir dir;
    // The name holds a quote, a backslash and a semicolon, all of which must survive quoting.
    const std::string file = dir.file("it's a \\ picture; rm -rf ~.bmp");
    ASSERT_TRUE(settings.SetWallpaper(file));
    // One write for the light picture key and one for the dark one.
    ASSERT_EQ(fake.calls.size(), 2u);
    for (const auto& call : fake.calls) {
        ASSERT_EQ(call.size(), 4u);
        EXPECT_EQ(call[0], "set");
        EXPECT_EQ(call[1], "org.gnome.desktop.background");
        const std::string& value = call[3];
        ASSERT_GE(value.size(), 2u);
        EXPECT_EQ(value.front(), '\'');
        EXPECT_EQ(value.back(), '\'');
        const auto uri = platform::GVariantScalar(value);
        ASSERT_TRUE(uri.has_value());
        EXPECT_EQ(uri->rfind("file://", 0), 0u) << *uri;
        // Converting the URI back to a local file must give the exact original path.
        EXPECT_EQ(QUrl(QString::fromStdString(*uri)).toLocalFile().toStdString(), file);
    }
    EXPECT_EQ(fake.calls[0][2], "picture-uri");
    EXPECT_EQ(fake.calls[1][2], "picture-uri-dark");

    fake.calls.clear();
    ASSERT_TRUE(settings.SetWallpaper(""));
    ASSERT_EQ(fake.calls.size(), 2u);
    // An empty path writes the empty literal.
    EXPECT_EQ(fake.calls[0][3], "''");
}

// The real program against a settings file of the test's own (never the desktop's).
TEST(SystemSettings, RealGSettingsWithPrivateKeyfile)
{
    if (QStandardPaths::findExecutable("gsettings").isEmpty())
        GTEST_SKIP() << "gsettings is not installed";
    // Set before MakeDesktopSettings so the spawned gsettings processes inherit the keyfile
    // backend.
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    const auto settings = platform::MakeDesktopSettings();
    if (!settings->Get(SystemSetting::KeyboardDelay))
        GTEST_SKIP() << "the desktop schemas are not installed";
    // Writes 3 then 0, so each read proves that the value changed.
    for (const int delay : {3, 0}) {
        ASSERT_TRUE(settings->Set(SystemSetting::KeyboardDelay, delay));
        EXPECT_EQ(settings->Get(SystemSetting::KeyboardDelay), delay);
    }
    ASSERT_TRUE(settings->Set(SystemSetting::WarningBeep, 0));
    EXPECT_EQ(settings->Get(SystemSetting::WarningBeep), 0);
    ASSERT_TRUE(settings->SetWallpaper("/tmp/it's.bmp"));
    unsetenv("GSETTINGS_BACKEND");
}

}  // namespace
