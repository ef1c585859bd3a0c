/*
 * Reads and writes GNOME desktop settings by running `gsettings get` and `gsettings set` with
 * argument lists through a replaceable command runner, which is QProcess by default. KeyOf maps
 * each setting to a schema and key. Get parses the printed GVariant with GVariantScalar and
 * converts its units back to the dialog's scales; Set converts the other way and formats the value
 * for the command line. MakeDesktopSettings picks this backend only when the program exists and
 * the interface schema lists its keys; otherwise it uses NoSystemSettings.
 */
#include "SystemSettings.h"

#include "StrictNumbers.h"
#include "Text.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <cmath>

namespace platform {

namespace {

struct Key {
    const char* schema;
    const char* key;
};

// Where each setting lives in the desktop's settings; no schema: not on this desktop.
Key KeyOf(SystemSetting s)
{
    switch (s) {
    case SystemSetting::KeyboardDelay: return {"org.gnome.desktop.peripherals.keyboard", "delay"};
    case SystemSetting::KeyboardSpeed: return {"org.gnome.desktop.peripherals.keyboard", "repeat-interval"};
    case SystemSetting::AnimateWindows: return {"org.gnome.desktop.interface", "enable-animations"};
    case SystemSetting::FontSmoothing: return {"org.gnome.desktop.interface", "font-antialiasing"};
    case SystemSetting::ScreenSaverActive: return {"org.gnome.desktop.screensaver", "idle-activation-enabled"};
    case SystemSetting::ScreenSaverTimeout: return {"org.gnome.desktop.session", "idle-delay"};
    case SystemSetting::WarningBeep: return {"org.gnome.desktop.wm.preferences", "audible-bell"};
    // Settings without a schema make Get return nothing and Set return false.
    case SystemSetting::SnapToDefaultButton: break;
    }
    return {nullptr, nullptr};
}

constexpr const char* kBackground = "org.gnome.desktop.background";

CommandResult RunWithQProcess(const std::string& program, const std::vector<std::string>& args)
{
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QString::fromStdString(program), list);
    // A program that cannot start, or one that runs longer than 5 s, returns the default result
    // with exit code -1. A hung process is killed and reaped before returning.
    if (!process.waitForStarted(5000))
        return {};
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    CommandResult result;
    // A crashed process reports -1, so callers need only check for 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput().toStdString();
    return result;
}

}  // namespace

int KeyboardDelayToMs(int index)
{
    if (index < 0)
        index = 0;
    if (index > 3)
        index = 3;
    // This clamps to 0..3 and then maps to 250, 500, 750 or 1000 ms.
    return 250 * (index + 1);
}

int KeyboardDelayFromMs(int ms)
{
    // This rounds to the nearest step: 600 ms becomes 2.4, which rounds to 2, minus 1 gives index
    // 1.
    const int index = int(std::lround(ms / 250.0)) - 1;
    return index < 0 ? 0 : index > 3 ? 3 : index;
}

int KeyboardSpeedToIntervalMs(int speed)
{
    if (speed < 0)
        speed = 0;
    if (speed > 31)
        speed = 31;
    // Repeats per second rise linearly from 2.5 at speed 0 to 30 at speed 31, giving intervals of
    // 400 ms and 33 ms.
    const double perSecond = 2.5 + speed * 27.5 / 31.0;
    return int(std::lround(1000.0 / perSecond));
}

int KeyboardSpeedFromIntervalMs(int ms)
{
    // A zero or negative interval counts as the fastest speed, which also avoids dividing by zero.
    if (ms <= 0)
        return 31;
    const double perSecond = 1000.0 / ms;
    // This inverts the linear scale: 33 ms is about 30.3 per second, which gives 31.34, rounding
    // to 31.
    const long speed = std::lround((perSecond - 2.5) * 31.0 / 27.5);
    return speed < 0 ? 0 : speed > 31 ? 31 : int(speed);
}

std::string GVariantString(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "'";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Quotes and backslashes are escaped with a backslash, so "it's" becomes 'it\'s'.
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::optional<std::string> GVariantScalar(std::string_view output)
{
    std::string_view v = text::TrimView(output);
    if (v == "true" || v == "false")
        return std::string(v);
    // A backslash is dropped and the character after it is kept, unless that character is the
    // closing quote: 'it\'s' gives it's.
    if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) {
        std::string out;
        for (std::size_t i = 1; i + 1 < v.size(); ++i) {
            if (v[i] == '\\' && i + 2 < v.size())
                ++i;
            out += v[i];
        }
        return out;
    }
    // Only the first matching type prefix is removed: "uint32 500" becomes "500".
    for (const char* prefix : {"byte ", "int16 ", "uint16 ", "int32 ", "uint32 ", "int64 ", "uint64 "}) {
        if (text::StartsWith(v, prefix)) {
            v.remove_prefix(std::string_view(prefix).size());
            break;
        }
    }
    // Anything that is not a strict integer after the prefix is removed, such as a double or an
    // array, gives nothing.
    if (ParseStrictInt(std::string(v)))
        return std::string(v);
    return std::nullopt;
}

// An empty runner falls back to RunWithQProcess, so a test only needs to pass its own runner to
// keep away from the real desktop.
GSettingsSystemSettings::GSettingsSystemSettings(CommandRunner runner)
    : m_runner(runner ? std::move(runner) : CommandRunner(RunWithQProcess))
{
}

CommandResult GSettingsSystemSettings::Run(const std::vector<std::string>& args)
{
    return m_runner("gsettings", args);
}

std::optional<int> GSettingsSystemSettings::Get(SystemSetting setting)
{
    const Key k = KeyOf(setting);
    if (!k.schema)
        return std::nullopt;
    const CommandResult r = Run({"get", k.schema, k.key});
    if (r.exitCode != 0)
        return std::nullopt;
    const auto value = GVariantScalar(r.output);
    if (!value)
        return std::nullopt;
    // Any antialiasing kind other than "none" (such as 'grayscale' or 'rgba') counts as on.
    if (setting == SystemSetting::FontSmoothing)
        return *value == "none" ? 0 : 1;
    if (*value == "true" || *value == "false")
        return *value == "true" ? 1 : 0;
    const auto number = ParseStrictInt(*value);
    if (!number)
        return std::nullopt;
    const int n = int(*number);
    // The keyboard values come in milliseconds and are turned back into the dialog's 0..3 and
    // 0..31 scales. Other numbers, such as the idle-delay seconds, pass through unchanged.
    switch (setting) {
    case SystemSetting::KeyboardDelay: return KeyboardDelayFromMs(n);
    case SystemSetting::KeyboardSpeed: return KeyboardSpeedFromIntervalMs(n);
    default: return n;
    }
}

bool GSettingsSystemSettings::Set(SystemSetting setting, int value)
{
    const Key k = KeyOf(setting);
    if (!k.schema)
        return false;
    std::string text;
    switch (setting) {
    case SystemSetting::KeyboardDelay: text = std::to_string(KeyboardDelayToMs(value)); break;
    case SystemSetting::KeyboardSpeed: text = std::to_string(KeyboardSpeedToIntervalMs(value)); break;
    // A negative timeout is written as 0.
    case SystemSetting::ScreenSaverTimeout: text = std::to_string(value < 0 ? 0 : value); break;
    case SystemSetting::FontSmoothing:
        // When smoothing is already on, nothing is written, so a chosen 'rgba' is not replaced
        // with 'grayscale'.
        if (value && Get(SystemSetting::FontSmoothing).value_or(0))
            return true;  // keep the kind of smoothing the desktop has chosen
        text = value ? "'grayscale'" : "'none'";
        break;
    default: text = value ? "true" : "false"; break;
    }
    return Run({"set", k.schema, k.key, text}).exitCode == 0;
}

bool GSettingsSystemSettings::SetWallpaper(const std::string& file)
{
    std::string uri;
    // A relative path is made absolute before becoming a percent-encoded file URI. An empty name
    // writes '' as the picture.
    if (!file.empty()) {
        const QString path = QFileInfo(QString::fromStdString(file)).absoluteFilePath();
        uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toStdString();
    }
    const std::string value = GVariantString(uri);
    // Only the result for picture-uri is returned. The result for the dark key is ignored, because
    // a missing key there is expected.
    const bool ok = Run({"set", kBackground, "picture-uri", value}).exitCode == 0;
    // Desktops with a dark style keep a second picture; older ones have no such key.
    Run({"set", kBackground, "picture-uri-dark", value});
    return ok;
}

std::unique_ptr<SystemSettings> MakeDesktopSettings()
{
    if (QStandardPaths::findExecutable("gsettings").isEmpty())
        return std::make_unique<NoSystemSettings>();
    // This confirms that the GNOME interface schema is installed, not only that the program
    // exists.
    if (RunWithQProcess("gsettings", {"list-keys", "org.gnome.desktop.interface"}).exitCode != 0)
        return std::make_unique<NoSystemSettings>();
    return std::make_unique<GSettingsSystemSettings>();
}

}  // namespace platform
