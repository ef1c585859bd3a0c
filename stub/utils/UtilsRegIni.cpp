/*
 * Reads registry values from the platform store and reads and writes INI files, turning both into
 * text. SplitRegPath splits a path such as "HKLM\Software\X" into a root key and a subkey, and the
 * store is then asked. A few Windows folder values absent from the store are answered by
 * WellKnownValue from XDG locations. INI reads clamp their length and turn exceptions into the
 * default. The registered owner and organization are read under the current-version key chosen by
 * IsWinNT.
 */
#include "UtilsRegIni.h"

#include "KDebug.h"
#include "UtilsPaths.h"
#include "UtilsText.h"
#include "UtilsVersion.h"

#include "platform/IniFile.h"
#include "platform/RegistryStore.h"
#include "platform/Text.h"

#include <cstdlib>

namespace Utils {

using namespace platform::registry;
using platform::text::UpperCase;

HKEY GetRootKey(const std::string& name)
{
    static const struct {
        const char* longName;
        const char* shortName;
        HKEY key;
    } kRoots[] = {
        {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},     {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},   {"HKEY_USERS", "HKU", HKEY_USERS},
        {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG}, {"HKEY_DYN_DATA", "HKDD", HKEY_DYN_DATA},
    };
    // Matching ignores case and accepts long or short names, so "hklm" gives HKEY_LOCAL_MACHINE.
    // Any unknown name falls back to HKEY_CURRENT_USER.
    const std::string upper = UpperCase(name);
    for (const auto& r : kRoots)
        if (upper == r.longName || upper == r.shortName)
            return r.key;
    return HKEY_CURRENT_USER;
}

void SplitRegPath(const std::string& path, HKEY& root, std::string& subKey)
{
    const std::string p = platform::text::Trim(path);
    root = HKEY_CURRENT_USER;
    subKey = p;
    // A path not starting with "HK" is taken whole as a subkey of HKEY_CURRENT_USER.
    if (!StartsWithText("HK", p, true))
        return;
    const size_t slash = p.find('\\');
    // "HKLM" alone names the root with an empty subkey; "HKLM\Software\X" gives HKEY_LOCAL_MACHINE
    // and "Software\X".
    if (slash == std::string::npos) {
        root = GetRootKey(p);
        subKey.clear();
    } else {
        root = GetRootKey(p.substr(0, slash));
        subKey = p.substr(slash + 1);
    }
}

bool UseRegistry64() { return false; }

namespace {
std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    // An empty variable counts as unset.
    return v && *v ? std::string(v) : fallback;
}

// Read-only values computed, never stored: Windows folders that setups ask for by name.
std::optional<std::string> WellKnownValue(HKEY root, const std::string& subKey, const std::string& name)
{
    const std::string key = UpperCase(subKey), value = UpperCase(name);
    // With neither XDG_DATA_HOME nor HOME set, this is "/.local/share".
    const std::string dataHome = EnvOr("XDG_DATA_HOME", EnvOr("HOME", "") + "/.local/share");
    if (root == HKEY_LOCAL_MACHINE && key == "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION") {
        if (value == "PROGRAMFILESDIR")
            return std::string("/opt");
        if (value == "COMMONFILESDIR")
            return std::string("/usr/local/share");
    }
    if (root == HKEY_CURRENT_USER && key == "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\SHELL FOLDERS") {
        if (value == "START MENU")
            return dataHome + "/applications";
        if (value == "FONTS")
            return dataHome + "/fonts";
    }
    return std::nullopt;
}
}  // namespace

std::string ReadRegString(const std::string& path, const std::string& valueName, const std::string& def,
                          bool /*use64BitView: one view only*/)
{
    HKEY root = HKEY_CURRENT_USER;
    std::string subKey;
    SplitRegPath(path, root, subKey);
    const auto value = DefaultStore().GetValue(root, subKey, valueName);
    // Computed values are used only when the store has none, so a stored value takes precedence.
    if (!value) {
        const auto known = WellKnownValue(root, subKey, valueName);
        return known ? *known : def;
    }
    const std::string& data = value->data;
    // Data longer than kRegValueBufferSize gives def, whatever its type.
    if (data.size() > kRegValueBufferSize)
        return def;
    if (value->type == REG_DWORD && data.size() == 4) {
        uint32_t n = 0;
        // The four bytes are read little-endian: 01 00 00 00 gives "1".
        for (int i = 3; i >= 0; --i)
            n = (n << 8) | static_cast<unsigned char>(data[size_t(i)]);
        return std::to_string(n);
    }
    // Trailing NULs are stripped and inner ones shown as "<0>", so "a\0b\0\0" gives "a<0>b". Data
    // of two bytes or fewer takes the plain-string path below.
    if (value->type == REG_MULTI_SZ && data.size() > 2) {
        std::string s = data;
        while (!s.empty() && s.back() == '\0')
            s.pop_back();
        return ReplaceText(s, std::string(1, '\0'), "<0>");
    }
    // Other types end at the first NUL.
    const size_t nul = data.find('\0');
    return nul == std::string::npos ? data : data.substr(0, nul);
}

std::string ReadIniString(const std::string& fileName, const std::string& section, const std::string& key,
                          const std::string& def)
{
    std::string result = def;
    // An empty section or key returns def without opening the file.
    if (section.empty() || key.empty())
        return result;
    try {
        // Like the profile call: a missing key gives the default (trailing blanks off), and
        // an empty answer leaves the caller's default as it stands.
        const std::string value = platform::ini::ReadProfileString(fileName, section, key, def);
        if (!value.empty())
            result = value.substr(0, kIniValueLimit);
    } catch (const std::exception&) {
        KDebug::DebugWriteLn("EXCEPTION --- Utils.ReadIniString()  " + GetLastErrorText());
        result = def;
    }
    return result;
}

int64_t ReadIniInt64(const std::string& fileName, const std::string& section, const std::string& key, int64_t def)
{
    int64_t value = 0;
    // The default goes in as text, so a missing key parses back to def; a non-numeric value also
    // yields def.
    return TryStrToInt64(ReadIniString(fileName, section, key, std::to_string(def)), value) ? value : def;
}

bool WriteIniString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value)
{
    // An empty file, section or key is refused without writing.
    if (fileName.empty() || section.empty() || key.empty())
        return false;
    return platform::ini::WriteProfileString(fileName, section, key, value);
}

bool WriteIniInt64(const std::string& fileName, const std::string& section, const std::string& key, int64_t value)
{
    return WriteIniString(fileName, section, key, std::to_string(value));
}

std::string GetCurrentVersionKey()
{
    return std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\") + (IsWinNT() ? "Windows NT" : "Windows")
        + "\\CurrentVersion";
}

std::string GetRegisteredOwner()
{
    // The current user's name is the default when no owner is stored.
    return platform::text::Trim(ReadRegString(GetCurrentVersionKey(), "RegisteredOwner", GetCurrentUserName(), IsWin64()));
}

std::string GetRegisteredOrganization()
{
    return platform::text::Trim(ReadRegString(GetCurrentVersionKey(), "RegisteredOrganization", "", IsWin64()));
}

}  // namespace Utils
