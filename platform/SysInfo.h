#pragma once
// Facts about this machine and the signed-in user, read from Linux (/proc, /sys, uname,
// Qt's system, screen, font, locale and printer information). A fact Linux does not
// have is given as kNotAvailable, never made up. The dialog that shows them reads them
// through the SysInfo interface so that tests can count and fake the reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QDateTime;
class QTimeZone;
struct _XDisplay;

namespace platform::sysinfo {

inline constexpr const char* kNotAvailable = "not available";

// One memory figure in kBytes; Percent() is the available part of the total, 0 when
// the total is 0 (no swap, say).
struct MemoryFigure {
    std::uint64_t availableKB = 0;
    std::uint64_t totalKB = 0;
    int Percent() const;
};

struct MemoryStatus {
    MemoryFigure physical;      // MemAvailable / MemTotal
    MemoryFigure virtualSpace;  // the process's address space left / its limit
    MemoryFigure page;          // SwapFree / SwapTotal
};

struct LockKeys {
    bool numLock = false;
    bool capsLock = false;
    bool scrollLock = false;
    bool operator==(const LockKeys&) const = default;
};

struct SystemFacts {
    std::string computerName, currentUser, processors, processorType, operatingSystem, version,
        buildNumber;
    bool plusInstalled = false;
    std::string registeredCompany, registeredOwner;
};

struct AdditionalFacts {
    std::string screenWidth, screenHeight, colorDepth;  // numbers only
    std::string defaultLanguage, timezone;
    std::string utcBiasMinutes;  // UTC minus local standard time, in minutes
    std::string windowsDirectory, systemDirectory, temporaryDirectory;
};

using LocaleFacts = std::vector<std::pair<std::string, std::string>>;  // caption, value

// The source of every fact the system information dialog shows.
class SysInfo {
public:
    virtual ~SysInfo() = default;
    virtual SystemFacts System() = 0;
    virtual AdditionalFacts Additional() = 0;
    virtual MemoryStatus Memory() = 0;
    virtual LockKeys Locks() = 0;
    virtual std::vector<std::string> Fonts() = 0;
    virtual std::vector<std::string> Printers() = 0;
    virtual std::vector<std::string> Environment() = 0;  // NAME=VALUE, secrets masked
    virtual LocaleFacts Locale() = 0;
};

// The facts of this machine. The printer list is asked for once per object, since a
// print system with network printers can take seconds to answer.
class LinuxSysInfo : public SysInfo {
public:
    SystemFacts System() override;
    AdditionalFacts Additional() override;
    MemoryStatus Memory() override;
    LockKeys Locks() override;
    std::vector<std::string> Fonts() override;
    std::vector<std::string> Printers() override;
    std::vector<std::string> Environment() override;
    LocaleFacts Locale() override;

private:
    bool m_printersRead = false;
    std::vector<std::string> m_printers;
};

// --- Readers of the texts the facts come from (exposed for tests) ---

// The value of one "Name:   1234 kB" line of /proc/meminfo or /proc/self/status, in kB.
bool ProcValueKB(std::string_view text, std::string_view name, std::uint64_t& kb);
MemoryFigure PhysicalFromMeminfo(std::string_view meminfo);
MemoryFigure PageFromMeminfo(std::string_view meminfo);
// Address space: limitBytes is RLIMIT_AS, or the user address space when unlimited.
MemoryFigure VirtualFromStatus(std::string_view status, std::uint64_t limitBytes);
// "model name" of /proc/cpuinfo (first processor); empty when there is none.
std::string CpuModelFromCpuinfo(std::string_view cpuinfo);
// The build counter "#N" at the start of uname's version text, low 16 bits; -1 when absent.
int BuildNumberFromKernelVersion(std::string_view version);
// Lock-key LEDs under a /sys/class/leds tree: any "<dev>::numlock" etc. with a brightness
// above 0 counts as on; a missing tree reads as all off.
LockKeys ReadLockKeys(const std::string& ledsRoot);
// The lock keys as an X display shows them: its keyboard's indicators named "Num Lock",
// "Caps Lock" and "Scroll Lock" (one the keymap does not name reads as off). Nothing when
// `display` is null, the server has no keyboard extension or its keymap names none of them.
std::optional<LockKeys> DisplayLockKeys(_XDisplay* display);
// The X display the program is shown on, from Qt; null on any other platform (offscreen,
// Wayland) and before the application object exists.
_XDisplay* ShownOnDisplay();
// The lock keys of the display the program is shown on when there is one; otherwise the
// kernel's keyboard LEDs under ledsRoot, which virtual and remote displays do not drive.
LockKeys ChooseLockKeys(const std::optional<LockKeys>& display, const std::string& ledsRoot);
// UTC minus local standard time in minutes, at the given moment.
int TimeZoneBiasMinutes(const QTimeZone& zone, const QDateTime& at);
// "NAME=VALUE" with the value masked when the name suggests a secret.
std::string MaskSecret(std::string_view entry);
// A C-library grouping string ("\3\3", "\3\2", "\3\177") as the "3;0" notation.
std::string GroupingText(std::string_view grouping);
// The position of a negative amount of money (sign, symbol and space) as one of the 16
// classic format numbers; -1 when the locale does not say.
int NegativeCurrencyFormat(int csPrecedes, int sepBySpace, int signPosn);
// The first character of a date or time format that is no format letter or quote.
std::string FormatSeparator(std::string_view format);

}  // namespace platform::sysinfo
