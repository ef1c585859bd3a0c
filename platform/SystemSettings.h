#pragma once
// The few desktop-wide settings the system information dialog reads and changes:
// keyboard delay and repeat speed, window animation, font smoothing, the screen saver,
// the warning beep and the wallpaper. On Linux they are the GNOME desktop's settings,
// changed through the `gsettings` program (started with an argument list, never through
// a shell). Tests replace the whole backend, or only the command runner, so that no test
// touches the real desktop.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class SystemSetting {
    KeyboardDelay,        // 0 (short) .. 3 (long)
    KeyboardSpeed,        // 0 (slow) .. 31 (fast)
    AnimateWindows,       // 0 / 1
    FontSmoothing,        // 0 / 1
    ScreenSaverActive,    // 0 / 1
    ScreenSaverTimeout,   // seconds
    SnapToDefaultButton,  // 0 / 1
    WarningBeep,          // 0 / 1
};

class SystemSettings {
public:
    virtual ~SystemSettings() = default;
    // The setting's value; nothing when this system has no such setting.
    virtual std::optional<int> Get(SystemSetting setting) = 0;
    // Writes the setting at once; false when it could not be written.
    virtual bool Set(SystemSetting setting, int value) = 0;
    // Makes the picture file the desktop wallpaper; an empty name removes the wallpaper.
    virtual bool SetWallpaper(const std::string& file) = 0;
};

// Result of one command: exit code (-1 when it could not start) and standard output.
struct CommandResult {
    int exitCode = -1;
    std::string output;
};
using CommandRunner = std::function<CommandResult(const std::string& program, const std::vector<std::string>& args)>;

// The settings of the GNOME desktop through `gsettings`. With no runner given, the
// program is started with QProcess. Settings the desktop does not have (snapping the
// mouse to the default button) read as not available.
class GSettingsSystemSettings : public SystemSettings {
public:
    explicit GSettingsSystemSettings(CommandRunner runner = {});
    std::optional<int> Get(SystemSetting setting) override;
    bool Set(SystemSetting setting, int value) override;
    bool SetWallpaper(const std::string& file) override;

private:
    CommandResult Run(const std::vector<std::string>& args);
    CommandRunner m_runner;
};

// A backend for a system without a settings service: every setting is not available.
class NoSystemSettings : public SystemSettings {
public:
    std::optional<int> Get(SystemSetting) override { return std::nullopt; }
    bool Set(SystemSetting, int) override { return false; }
    bool SetWallpaper(const std::string&) override { return false; }
};

// The desktop's settings when `gsettings` and the desktop schemas are there, else none.
std::unique_ptr<SystemSettings> MakeDesktopSettings();

// --- Conversions (exposed for tests) ---
int KeyboardDelayToMs(int index);       // 0..3 -> 250..1000 ms
int KeyboardDelayFromMs(int ms);        // nearest index, 0..3
int KeyboardSpeedToIntervalMs(int speed);  // 0..31 -> ms between repeats (about 2.5..30 per second)
int KeyboardSpeedFromIntervalMs(int ms);   // nearest speed, 0..31
// A text as a GVariant string literal: single quotes, with \ ' and control bytes escaped.
std::string GVariantString(std::string_view text);
// The number, Boolean or string of one `gsettings get` output line ("uint32 500",
// "true", "'rgba'"); nothing when it is not one of those.
std::optional<std::string> GVariantScalar(std::string_view output);

}  // namespace platform
